#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/FileManager.h"
#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

class ConvertCommandTest : public test::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=1 -f lavfi -i sine=duration=1 "
                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest",
                         "holiday.mp4")
                      .exitCode,
                  0);
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1", "photo.png").exitCode, 0);
        test::writeFile(dir.file("garbage.mov"), "this is not a movie");
        ASSERT_EQ(ffmpeg("-f lavfi -i sine=duration=1 -c:a aac", "song.m4a").exitCode, 0);
    }
};

TEST_F(ConvertCommandTest, ConvertsCopiesOutAndSaves) {
    auto result = korvane("convert holiday.mp4 --classic -o out --save");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string identifier = exif("-Keys:ContentIdentifier", "out/holiday.MOV");
    EXPECT_EQ(identifier.size(), 36u);
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "out/holiday.JPG"), identifier);
    EXPECT_NE(result.output.find("Live Photo " + identifier), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("progress 100%"), std::string::npos);
    expectBoxTreeRoundTrip("out/holiday.MOV");

    auto verdict = korvane("inspect out/holiday.JPG out/holiday.MOV");
    EXPECT_EQ(verdict.exitCode, 0);
    EXPECT_NE(verdict.output.find("livePhoto: true"), std::string::npos) << verdict.output;

    auto listed = korvane("library list");
    EXPECT_NE(listed.output.find("1 asset"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(identifier), std::string::npos);

    // The pair is never copied over an earlier one.
    auto again = korvane("convert holiday.mp4 --classic -o out");
    EXPECT_EQ(again.exitCode, 4);
    EXPECT_NE(again.output.find("already exists"), std::string::npos);
}

TEST_F(ConvertCommandTest, PairsAnExistingPhotoWithAVideo) {
    auto result = korvane("pair photo.png holiday.mp4 -o out");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "out/holiday.JPG"),
              exif("-Keys:ContentIdentifier", "out/holiday.MOV"));
    EXPECT_EQ(exif("-ImageWidth", "out/holiday.JPG"), "320");

    // A still and a movie of different pairs are no Live Photo.
    ASSERT_EQ(korvane("convert holiday.mp4 --classic").exitCode, 0);
    auto mismatch = korvane("inspect out/holiday.JPG holiday.MOV");
    EXPECT_EQ(mismatch.exitCode, 1);
    EXPECT_NE(mismatch.output.find("identifiers differ"), std::string::npos) << mismatch.output;
}

class PairKeepsCodingTest : public ConvertCommandTest {
protected:
    // The hashes of a stream's packets in order ("v" or "a"): equal lists mean every coded sample
    // was copied unchanged, whatever the container's timescale.
    std::string packets(const std::string& file, const std::string& stream) {
        return tool("ffmpeg -v error -i " + file + " -map 0:" + stream +
                    " -c copy -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'");
    }
    // Whether the last 2000 bytes of the photo's coded picture are in the still: not when it was
    // encoded again.
    bool keepsCodedPicture(const std::string& still, const std::string& photo) {
        const std::string source = test::readFile(dir.file(photo));
        return source.size() > 2000 &&
               test::readFile(dir.file(still)).find(source.substr(source.size() - 2000)) != std::string::npos;
    }
};

// Pairing copies what a Live Photo can carry: every video and sound sample, and the photo's coded
// picture; only a codec it cannot carry, or --reencode, makes it encode (saying why).
TEST_F(PairKeepsCodingTest, CopiesTheCodedPicturesAndSoundWherePossible) {
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i sine=duration=2 "
                     "-c:v libx264 -bf 3 -pix_fmt yuv420p -c:a aac -shortest",
                     "bframes.mp4")
                  .exitCode,
              0);
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=30:duration=1 -c:v libx265 -tag:v hvc1 "
                     "-x265-params log-level=error",
                     "phone.mp4")
                  .exitCode,
              0);
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=30:duration=1 -c:v libx264 -bf 3", "clip.mkv")
                  .exitCode,
              0);
    ASSERT_EQ(
        ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=30:duration=1 -c:v libvpx-vp9", "clip.webm").exitCode,
        0);
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc2=size=320x240 -frames:v 1", "photo.jpg").exitCode, 0);
    ASSERT_EQ(tool("heif-enc -q 80 photo.png -o photo.heic >/dev/null && echo ok"), "ok");

    const struct {
        std::string photo, video, still;
        bool keepsVideo;
        std::string reason;  // the line that says why the video is encoded
        bool reencode;       // --reencode
    } cases[] = {
        {"photo.jpg", "bframes.mp4", "bframes.JPG", true, "", false},
        {"photo.heic", "phone.mp4", "phone.HEIC", true, "", false},
        {"photo.jpg", "clip.mkv", "clip.JPG", true, "", false},
        {"photo.png", "clip.webm", "clip.JPG", false,
         "korvane: clip.webm: its video is vp9, not H.264 or HEVC; encoding the video as H.264", false},
        {"photo.jpg", "bframes.mp4", "bframes.JPG", false, "", true},
    };
    for (const auto& c : cases) {
        const std::string arguments =
            "pair " + c.photo + " " + c.video + " -o out --force" + (c.reencode ? " --reencode" : "");
        SCOPED_TRACE(arguments);
        auto result = korvaneSplit(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err.find("korvane: "), c.reason.empty() ? std::string::npos : 0u) << result.err;
        if (!c.reason.empty()) {
            EXPECT_EQ(result.err.rfind(c.reason, 0), 0u) << result.err;
        }

        const std::string movie = "out/" + c.video.substr(0, c.video.find('.')) + ".MOV";
        const std::string still = "out/" + c.still;
        EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", still), exif("-Keys:ContentIdentifier", movie));
        EXPECT_NE(
            tool("ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 " + movie).find("mebx"),
            std::string::npos)
            << "no still-image-time track";
        EXPECT_EQ(packets(movie, "v") == packets(c.video, "v"), c.keepsVideo);
        if (c.video == "bframes.mp4") {
            EXPECT_EQ(packets(movie, "a"), packets(c.video, "a"));
        }
        const bool keepsStill = !c.reencode && c.photo != "photo.png";
        EXPECT_EQ(keepsCodedPicture(still, c.photo), keepsStill);
    }
}

TEST_F(ConvertCommandTest, BadInputGivesOneLineNamingTheFile) {
    const struct {
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"convert missing.mov", 3, "korvane: missing.mov: no such file"},
        {"convert garbage.mov", 3, "korvane: garbage.mov: not a movie we can read"},
        {"convert song.m4a", 3, "korvane: song.m4a: has no video track"},
        {"convert holiday.mp4 -o holiday.mp4", 4, "korvane: holiday.mp4: is not a folder"},
        {"pair garbage.mov holiday.mp4", 3, "korvane: garbage.mov: not a photo we can read"},
        {"convert", 2, "korvane convert: convert needs one video"},
        {"convert holiday.mp4 --bogus", 2, "korvane convert: unknown option --bogus"},
        {"pair photo.png", 2, "korvane pair: pair needs a photo and a video"},
    };
    for (const auto& c : cases) {
        auto result = korvane(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << "\n" << result.output;
        EXPECT_EQ(result.output.rfind(c.message, 0), 0u) << c.arguments << "\n" << result.output;
    }
}

// A movie cut short (a copy or download that stopped, its movie header whole in front) would make a
// pair that ends early or shows broken pictures. Its samples past the end of the file are found
// before any work, and so is one only partly there; a Matroska file cut between clusters shows it
// only once read, and is refused all the same. One line says how much is missing; no pair is left.
TEST_F(ConvertCommandTest, AMovieCutShortIsABadInputSayingHowMuchIsMissing) {
    ASSERT_EQ(
        ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=3 -f lavfi -i sine=duration=3 "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart",
               "whole.mp4")
            .exitCode,
        0);
    ASSERT_EQ(ffmpeg("-i " + test::shellQuote(dir.file("whole.mp4")) + " -c copy", "whole.mkv").exitCode, 0);
    const std::string mp4 = test::readFile(dir.file("whole.mp4"));
    const std::string mkv = test::readFile(dir.file("whole.mkv"));
    test::writeFile(dir.file("cut.mp4"), mp4.substr(0, mp4.size() * 7 / 10));
    test::writeFile(dir.file("lastbytes.mp4"), mp4.substr(0, mp4.size() - 20));
    test::writeFile(dir.file("cut.mkv"), mkv.substr(0, mkv.size() * 7 / 10));
    const struct {
        std::string arguments;
        std::string file;
        std::string missing;  // empty: any amount
    } cases[] = {
        {"pair photo.png cut.mp4 -o out", "cut.mp4", ""},
        {"convert cut.mp4 --classic -o out", "cut.mp4", ""},
        {"convert cut.mp4 -o out", "cut.mp4", ""},
        {"pair photo.png lastbytes.mp4 -o out", "lastbytes.mp4", "less than 0.1 s"},
        {"pair photo.png cut.mkv -o out", "cut.mkv", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto result = korvaneSplit(c.arguments);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        const std::string last = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind("korvane: " + c.file + ": the movie is cut short: " + c.missing, 0), 0u)
            << result.err;
        EXPECT_NE(last.find(" of its 3.0 s are missing\n"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(filesUnder("out"), std::vector<std::string>{});
        EXPECT_EQ(workingFiles(), std::vector<std::string>{});
    }
}

// A damaged movie fails with its damage said in a user's words, not the readers' internals.
TEST_F(ConvertCommandTest, DamagedMoviesSayWhatIsDamaged) {
    const std::string holiday = test::readFile(dir.file("holiday.mp4"));
    // A copy of holiday.mp4 with the four bytes at `offset` after the first `box` type set to `value`,
    // or with the box's body zeroed when `value` is negative.
    auto damaged = [&](const std::string& name, const std::string& box, std::size_t offset, long value) {
        std::string bytes = holiday;
        const std::size_t type = bytes.find(box);
        if (value < 0) {
            std::size_t size = 0;
            for (std::size_t i = type - 4; i < type; ++i)
                size = size << 8 | static_cast<unsigned char>(bytes[i]);
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(type + 4), size - 8, '\0');
        } else {
            for (std::size_t i = 0; i < 4; ++i)
                bytes[type + offset + i] = static_cast<char>(value >> (24 - 8 * i));
        }
        test::writeFile(dir.file(name), bytes);
    };
    damaged("keys.mp4", "stss", 12, 100000);  // the only key picture is one the movie does not have
    damaged("times.mp4", "stts", 8, 0);       // no sample has a time
    damaged("pictures.mp4", "mdat", 8, -1);   // every sample is zeros
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=1 -c:v libx264 -preset ultrafast "
                     "-movie_timescale 1",
                     "seconds.mov")
                  .exitCode,
              0);
    const struct {
        std::string file;
        int exitCode;
        std::string message;  // after "korvane: FILE: "
    } cases[] = {
        {"keys.mp4", 1,
         "could not make a Live Photo: cannot find a picture to start decoding from: the video's index of "
         "key "
         "pictures is damaged\n"},
        {"times.mp4", 3, "the movie is damaged: its index of pictures and sound does not hold together\n"},
        {"pictures.mp4", 1,
         "could not make a Live Photo: cannot decode any of the video's pictures around 0.50 s: the video is "
         "damaged\n"},
        {"seconds.mov", 1,
         "could not make a Live Photo: Cannot mark where the still lies in seconds.mov: the movie's timing "
         "counts in steps longer than a frame\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto result = korvaneSplit("convert " + c.file + " --classic -o out");
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        const std::string last = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
        EXPECT_EQ(last, "korvane: " + c.file + ": " + c.message);
        EXPECT_EQ(filesUnder("out"), std::vector<std::string>{});
    }
}

// A conversion works in a folder of its own, so without one none starts: a file where the cache
// folder should be makes every converting command stop with one line.
TEST_F(ConvertCommandTest, AWorkingFolderThatCannotBeMadeStopsTheConversion) {
    makeFolder("home");
    test::writeFile(dir.file("home/cache"), "a file where the working folder should be");
    const std::string expected = "korvane: cannot make the working folder: cannot create directory " +
                                 dir.file("home/cache") + "/work: Not a directory\n";
    for (const std::string arguments :
         {"convert holiday.mp4 --classic -o out", "pair photo.png holiday.mp4 -o out"}) {
        auto result = korvane(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments << "\n" << result.output;
        EXPECT_EQ(result.output, expected) << arguments;
        EXPECT_FALSE(FileManager::fileExistsAtPath(dir.file("out/holiday.MOV"))) << arguments;
    }
}

}  // namespace
}  // namespace korvane
