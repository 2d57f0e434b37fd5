// What korvane prints where: results alone on standard output (lines, or one JSON object with
// --json), the engine's console lines in the log file (and on standard error with -v), and a
// failure as one line on standard error that names the file and the cause.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

// Lines the engine prints while it works; none belongs on standard output.
const char* const kConsoleLines[] = {"start converting", "Video file created", "Appending asset",
                                     "Processing image", "-----video1 url",    "Progress: "};

// Every test here starts from the same two inputs, holiday.mp4 with picture and sound and
// photo.png with a single frame. Expected output names are built from these stems, so renaming an
// input means changing the tables below as well.
class OutputDisciplineTest : public test::CliTest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so a missing tool is
        // reported once here and not as a string of confusing korvane failures.
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "exiftool"}));
        CliTest::SetUp();
        // testsrc produces RGB frames, so yuv420p is asked for explicitly to get the common 4:2:0
        // H.264. The sine input gives the movie a sound track.
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=1 -f lavfi -i sine=duration=1 "
                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest",
                         "holiday.mp4")
                      .exitCode,
                  0);
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1", "photo.png").exitCode, 0);
    }

    // Reads the whole log again at each call, so a test can note its size before a run and then
    // search only what that run appended.
    std::string log() { return test::readFile(dir.file("home/cache/korvane.log")); }
};

// One table serves both the text and the JSON test, so the two output forms are held to the same
// files. The conversion field is compared only in the JSON test.
struct ResultCase {
    std::string arguments;  // without -o
    std::string conversion;
    std::string still;  // the pair's files, in the output folder
    std::string movie;
};

// A pair made from a photo and a video takes the video's name: photo.png with holiday.mp4 gives
// holiday.JPG. The wallpaper conversion is the one row that expects a HEIC still.
const ResultCase kResultCases[] = {
    {"convert holiday.mp4 --classic", "classic", "holiday.JPG", "holiday.MOV"},
    {"convert holiday.mp4 --wallpaper", "wallpaper", "holiday.HEIC", "holiday.MOV"},
    {"pair photo.png holiday.mp4", "classic", "holiday.JPG", "holiday.MOV"},
    {"photos photo.png --classic", "classic", "photo.JPG", "photo.MOV"},
};

TEST_F(OutputDisciplineTest, StandardOutputHoldsOnlyTheResultLines) {
    int n = 0;
    for (const auto& c : kResultCases) {
        // Each case gets its own folder, text1 to text4. Three of the cases make a holiday.MOV,
        // and korvane refuses to replace an existing pair without --force.
        const std::string folder = "text" + std::to_string(++n);
        auto result = korvaneSplit(c.arguments + " -o " + folder);
        ASSERT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.err;
        // The identifier is read back from the movie with exiftool, so the printed one is checked
        // against the file itself. Its 36 characters are a UUID's 32 hex digits and 4 hyphens.
        const std::string identifier = exif("-Keys:ContentIdentifier", folder + "/" + c.movie);
        EXPECT_EQ(identifier.size(), 36u) << c.arguments;
        // Comparing the complete text means that one extra line on standard output, wherever it
        // came from, fails the case.
        EXPECT_EQ(result.out, "Live Photo " + identifier + "\n  still: " + dir.file(folder + "/" + c.still) +
                                  "\n  movie: " + dir.file(folder + "/" + c.movie) + "\n")
            << c.arguments;
        for (const char* line : kConsoleLines)
            EXPECT_EQ(result.err.find(line), std::string::npos) << c.arguments << ": " << line << "\n"
                                                                << result.err;
        // Progress belongs on standard error even without -v; only the engine's own lines are held
        // back.
        EXPECT_NE(result.err.find("progress 100%"), std::string::npos) << c.arguments << "\n" << result.err;
    }
}

TEST_F(OutputDisciplineTest, JsonIsOneObjectWithTheSharedNames) {
    int n = 0;
    for (const auto& c : kResultCases) {
        const std::string folder = "json" + std::to_string(++n);
        // --save also puts each pair in the photo library, which the listing after the loop
        // depends on.
        auto result = korvaneSplit(c.arguments + " --json --save -o " + folder);
        ASSERT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.err;
        // ordered_json keeps the keys as printed, where plain json would sort them and hide a
        // change of order. With exceptions off, bad input gives a discarded value. Text after the
        // object is a parse error too, so success proves there is exactly one object.
        auto parsed = nlohmann::ordered_json::parse(result.out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << c.arguments << "\n" << result.out;
        std::vector<std::string> keys;
        for (const auto& [key, value] : parsed.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"contentIdentifier", "conversion", "inputs", "still",
                                                  "movie", "library"}))
            << c.arguments;
        EXPECT_EQ(parsed["contentIdentifier"], exif("-Keys:ContentIdentifier", folder + "/" + c.movie));
        EXPECT_EQ(parsed["conversion"], c.conversion);
        EXPECT_EQ(parsed["still"], dir.file(folder + "/" + c.still));
        EXPECT_EQ(parsed["movie"], dir.file(folder + "/" + c.movie));
        EXPECT_EQ(parsed["library"], dir.file("home/Pictures/Korvane"));
    }
    // The library's listing speaks the same names.
    auto listed = korvaneSplit("library list --json");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    auto library = nlohmann::json::parse(listed.out);
    // One asset per saved case, four in all. The first and third cases save the same two file
    // names, so the count also shows that equal names do not replace one another.
    ASSERT_EQ(library["assets"].size(), std::size(kResultCases));
    for (const char* key : {"name", "localIdentifier", "created", "contentIdentifier", "resources"})
        EXPECT_TRUE(library["assets"][0].contains(key)) << key;
    EXPECT_TRUE(library["assets"][0]["resources"][0].contains("originalFilename"));
}

// The engine's lines are kept in the log file, and shown on standard error only when asked.
TEST_F(OutputDisciplineTest, ConsoleLinesGoToTheLogAndWithVerboseToStandardError) {
    const struct {
        std::string arguments;
        std::string line;
    } cases[] = {
        {"convert holiday.mp4 --wallpaper", "start converting"},
        {"photos photo.png photo.png --classic", "Appending asset"},
        {"photos photo.png --classic", "Processing image"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The flag carries its own trailing space because it is joined directly to the command.
        // Three cases run quiet and then verbose, filling out1 to out6.
        for (const std::string verbose : {"", "-v "}) {
            const std::string folder = "out" + std::to_string(++n);
            // Earlier runs may have logged the same line, and for a verbose run the quiet one just
            // before it did. Searching from this offset accepts only what the new run wrote, which
            // relies on the log growing from run to run.
            const std::size_t logged = log().size();
            auto result = korvaneSplit(verbose + c.arguments + " -o " + folder);
            ASSERT_EQ(result.exitCode, 0) << verbose << c.arguments << "\n" << result.err;
            EXPECT_EQ(result.out.find(c.line), std::string::npos) << verbose << c.arguments;
            // Comparing two booleans checks both directions: the line must appear with -v and must
            // be absent without it.
            EXPECT_EQ(result.err.find(c.line) != std::string::npos, !verbose.empty())
                << verbose << c.arguments << "\n"
                << result.err;
            EXPECT_NE(log().find(c.line, logged), std::string::npos) << verbose << c.arguments;
        }
    }
}

// The codec libraries' banners and statistics reach the terminal only with -v -v.
TEST_F(OutputDisciplineTest, LibraryChatterOnlyWithTwoVerboseFlags) {
    // A single -v must still keep the codec libraries quiet, and -vv must count as two flags.
    const struct {
        std::string flags;
        bool shown;
    } cases[] = {{"", false}, {"-v ", false}, {"-v -v ", true}, {"-vv ", true}};
    int n = 0;
    for (const auto& c : cases) {
        auto result =
            korvaneSplit(c.flags + "convert holiday.mp4 --classic -o chatter" + std::to_string(++n));
        ASSERT_EQ(result.exitCode, 0) << c.flags << "\n" << result.err;
        // FFmpeg's logger puts this bracketed prefix before messages from the libx264 encoder, so
        // it marks library output and not korvane's own words.
        EXPECT_EQ(result.err.find("[libx264 @") != std::string::npos, c.shown) << c.flags << "\n"
                                                                               << result.err;
        EXPECT_EQ(result.out.find("libx264"), std::string::npos) << c.flags;
    }
}

TEST_F(OutputDisciplineTest, AFailureIsOneLineNamingTheFileAndTheCause) {
    test::writeFile(dir.file("garbage.mov"), "this is not a movie");
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1", "photo.jpg").exitCode, 0);
    const std::string jpeg = test::readFile(dir.file("photo.jpg"));
    // The first half still begins like a JPEG, so the file is recognised as a photo and fails for
    // being truncated, not for being unknown.
    test::writeFile(dir.file("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    // A sound-only file is a readable container, which takes it past the "not a movie" failure to
    // the missing video track.
    ASSERT_EQ(ffmpeg("-f lavfi -i sine=duration=1 -c:a aac", "song.m4a").exitCode, 0);
    makeFolder("a folder.mov");
    // The same movie with its video media header's timescale set to 0 (version 0 mdhd: the
    // timescale follows the version, flags and two dates).
    std::string movie = test::readFile(dir.file("holiday.mp4"));
    // This finds the box's type code, so offsets count from there: 4 bytes of type, 4 of version
    // and flags, and two 4-byte dates put the timescale at 16.
    const std::size_t mdhd = movie.find("mdhd");
    ASSERT_NE(mdhd, std::string::npos);
    // Version 1 has 8-byte dates, which would move the timescale to offset 24, so the patch below
    // is valid only for version 0.
    ASSERT_EQ(movie[mdhd + 4], '\0');
    // Four bytes replace four, so box sizes and sample offsets stay right and the timescale is the
    // only thing wrong with the movie.
    movie.replace(mdhd + 16, 4, std::string(4, '\0'));
    test::writeFile(dir.file("timeless.mp4"), movie);
    const struct {
        std::string arguments;
        std::string prefix;  // run before korvane in the shell
        int exitCode;
        // Entries ending in a newline fix the complete line; the others fix only its beginning.
        std::string line;  // how the one line starts
    } cases[] = {
        {"convert missing.mov -o out", "", 3, "korvane: missing.mov: no such file"},
        {"convert 'a folder.mov' -o out", "", 3, "korvane: a folder.mov: is a folder; give a file"},
        {"convert garbage.mov -o out", "", 3, "korvane: garbage.mov: not a movie we can read: "},
        {"convert song.m4a -o out", "", 3, "korvane: song.m4a: has no video track"},
        {"convert photo.png -o out", "", 3,
         "korvane: photo.png: is a photo, not a video ('korvane photos' makes a Live Photo from photos)\n"},
        {"convert timeless.mp4 -o out", "", 3,
         "korvane: timeless.mp4: the video track's media header declares a timescale of 0, so it has no "
         "timing\n"},
        // The damaged photo is named, not the movie it was paired with.
        {"pair cut.jpg holiday.mp4 -o out", "", 3, "korvane: cut.jpg: the photo is truncated ("},
        {"pair holiday.mp4 holiday.mp4 -o out", "", 3, "korvane: holiday.mp4: not a photo we can read: "},
        {"convert holiday.mp4 -o holiday.mp4", "", 4, "korvane: holiday.mp4: is not a folder"},
        {"convert holiday.mp4 -o holiday.mp4/inside", "", 4,
         "korvane: holiday.mp4/inside: could not create the folder: not a directory"},
        // A disk that fills up while the conversion writes (a file size limit stands in for it).
        {"convert holiday.mp4 --classic -o out", "ulimit -f 8;", 4,
         "korvane: holiday.mp4: the file size limit was reached while writing the working files ("},
        {"convert holiday.mp4 --classic -o out", "ulimit -f 16;", 4,
         "korvane: holiday.mp4: the file size limit was reached while writing the working files ("},
        {"convert holiday.mp4 --wallpaper -o out", "ulimit -f 64;", 4,
         "korvane: holiday.mp4: the file size limit was reached while writing the working files ("},
    };
    for (const auto& c : cases) {
        // The prefix runs in the same shell before korvane, so a ulimit set there is inherited by
        // the run.
        auto result = korvaneSplit(c.arguments, "", c.prefix);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.prefix << c.arguments << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.arguments;
        // Progress lines may come first; the failure is the one line that says korvane.
        const std::size_t at = result.err.find("korvane");
        ASSERT_NE(at, std::string::npos) << c.arguments << "\n" << result.err;
        const std::string failure = result.err.substr(at);
        EXPECT_EQ(failure.rfind(c.line, 0), 0u) << c.prefix << c.arguments << "\n" << result.err;
        // The first newline must be the last character, so nothing follows the failure: "korvane:
        // a\n" has 11 characters and its newline at index 10.
        EXPECT_EQ(failure.find('\n'), failure.size() - 1) << c.arguments << "\n" << result.err;
        EXPECT_EQ(failure.find("Error Domain"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("lines above"), std::string::npos) << failure;
        // A failed run must leave no file in the output folder, which also lets the cases share
        // the name out without tripping over an existing pair.
        EXPECT_EQ(filesUnder("out"), std::vector<std::string>{}) << c.prefix << c.arguments;
        EXPECT_EQ(workingFiles(), std::vector<std::string>{}) << c.prefix << c.arguments;
    }
}

}  // namespace
}  // namespace korvane
