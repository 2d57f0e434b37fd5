// `korvane export --motion-photo` and `korvane inspect` on Motion Photos: the file a Live Photo pair
// becomes, judged by exiftool (XMP), ffprobe / ffmpeg (the embedded MP4, sample for sample) and
// djpeg (the still); what inspect says about it; and the command's failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/image/jpeg/JpegSegments.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/platform/image/MotionPhotoFixtures.h"

namespace korvane::test {
namespace {

class MotionPhotoCommand : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_TRUE(toolsInstalled({"ffmpeg", "ffprobe", "exiftool", "djpeg", "heif-enc"}));
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i sine=frequency=440 -t 2 "
                         "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
                         "clip.mp4")
                      .exitCode,
                  0);
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=240x320 -frames:v 1", "photo.png").exitCode, 0);
    }

    // A Live Photo pair from our own pair command: lp/clip.JPG + lp/clip.MOV.
    void makeLivePhoto() {
        auto paired = korvane("pair photo.png clip.mp4 -o lp");
        ASSERT_EQ(paired.exitCode, 0) << paired.output;
    }

    // The last `Item:Length` bytes of `file`, where the XMP says the movie is, as `to`.
    void cutMovie(const std::string& file, const std::string& to) {
        const std::string lengths = tool("exiftool -a -s3 -XMP-Container:DirectoryItemLength " + file);
        const std::string movieLength = lengths.substr(lengths.rfind('\n') + 1);
        ASSERT_FALSE(movieLength.empty()) << lengths;
        tool("tail -c " + movieLength + " " + file + " > " + to);
        tool("head -c -" + movieLength + " " + file + " > " + to + ".jpg");
    }

    // Each video and audio packet's timing, size and checksum (not its duration, which containers
    // may store differently): equal when the samples were copied unchanged.
    std::string samples(const std::string& movie) {
        return tool("ffmpeg -v error -i " + movie +
                    " -map 0:v -map 0:a -c copy -f framemd5 - | grep -v '^#' | cut -d, -f1-3,5-");
    }
};

TEST_F(MotionPhotoCommand, ExportsALivePhotoAsAMotionPhotoGalleriesRead) {
    makeLivePhoto();
    auto result = korvaneSplit("export --motion-photo lp/clip.JPG lp/clip.MOV -o mp --json");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json["motionPhoto"], dir.file("mp/clip.MP.jpg"));
    EXPECT_EQ(filesUnder("mp"), std::vector<std::string>{"clip.MP.jpg"});

    // The still-image time (1 s here, the clip's middle) is the presentation time, on a frame.
    const std::string stillTime = tool(std::string(KORVANE_CLI) + " inspect --json lp/clip.MOV");
    const double seconds = nlohmann::json::parse(stillTime)[0]["stillImageTime"].get<double>();
    EXPECT_EQ(json["presentationTimestampUs"], static_cast<std::int64_t>(seconds * 1e6 + 0.5));
    EXPECT_EQ(tool("exiftool -a -G1 -s -XMP-GCamera:all mp/clip.MP.jpg"),
              "[XMP-GCamera]   MotionPhoto                     : 1\n"
              "[XMP-GCamera]   MotionPhotoVersion              : 1\n"
              "[XMP-GCamera]   MotionPhotoPresentationTimestampUs: " +
                  std::to_string(json["presentationTimestampUs"].get<std::int64_t>()));
    EXPECT_EQ(tool("exiftool -a -s3 -XMP-Container:DirectoryItemSemantic mp/clip.MP.jpg"),
              "Primary\nMotionPhoto");

    cutMovie("mp/clip.MP.jpg", "cut.mp4");
    EXPECT_EQ(tool("exiftool -ee -b -EmbeddedVideo mp/clip.MP.jpg | cmp - cut.mp4 && echo same"), "same");
    // Picture and sound only, copied sample for sample; the metadata track stays behind.
    EXPECT_EQ(tool("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 cut.mp4"),
              "h264,video\naac,audio");
    const std::string brand =
        tool("ffprobe -v error -show_entries format_tags=major_brand -of csv=p=0 cut.mp4");
    EXPECT_TRUE(brand == "isom" || brand == "mp42") << brand;
    EXPECT_EQ(samples("cut.mp4"), samples("lp/clip.MOV"));
    EXPECT_FALSE(samples("cut.mp4").empty());
    // The JPEG keeps its coded picture: it decodes to the very same pixels.
    EXPECT_EQ(tool("djpeg -pnm cut.mp4.jpg | md5sum"), tool("djpeg -pnm lp/clip.JPG | md5sum"));
}

TEST_F(MotionPhotoCommand, KeepsRotationAndReencodesOnlyWhatMp4CannotCarry) {
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mjpeg", "motion-jpeg.mov").exitCode,
              0);
    tool("cp clip.mp4 turned.mp4 && exiftool -q -overwrite_original -Rotation=90 turned.mp4");
    tool("ffmpeg -v error -i photo.png photo.jpg");

    auto turned = korvaneSplit("export --motion-photo photo.jpg turned.mp4");
    ASSERT_EQ(turned.exitCode, 0) << turned.err;
    EXPECT_EQ(turned.err, "");
    cutMovie("turned.MP.jpg", "turned-cut.mp4");
    EXPECT_EQ(
        tool("ffprobe -v error -show_entries stream_side_data=rotation -of csv=p=0 turned-cut.mp4 | head -1"),
        "-90");
    EXPECT_EQ(samples("turned-cut.mp4"), samples("turned.mp4"));

    auto reencoded = korvaneSplit("export --motion-photo photo.jpg motion-jpeg.mov");
    ASSERT_EQ(reencoded.exitCode, 0) << reencoded.err;
    EXPECT_EQ(
        reencoded.err,
        "korvane: motion-jpeg.mov: encoding the video as H.264: a Motion Photo's MP4 cannot carry 'jpeg'\n");
    cutMovie("motion-jpeg.MP.jpg", "reencoded.mp4");
    EXPECT_EQ(
        tool("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "
             "reencoded.mp4"),
        "h264,25");
}

TEST_F(MotionPhotoCommand, AHeicStillBecomesAnUprightJpegWithItsExif) {
    makeLivePhoto();
    // HEIF readers turn pictures by the file's own transforms, not by Exif: the picture stays as
    // it is and the JPEG must not claim a turn either.
    tool(
        "heif-enc -q 80 -o photo.heic photo.png && "
        "exiftool -q -overwrite_original -Artist=Korvane -Orientation#=6 photo.heic");
    auto result = korvaneSplit("export --motion-photo photo.heic lp/clip.MOV");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    cutMovie("clip.MP.jpg", "cut.mp4");
    EXPECT_EQ(tool("exiftool -s3 -FileType -ImageSize -Artist -Orientation# cut.mp4.jpg"),
              "JPEG\n240x320\nKorvane\n1");
    EXPECT_EQ(tool("djpeg -pnm cut.mp4.jpg | head -c 2"), "P6");
    EXPECT_EQ(tool("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 cut.mp4"), "h264\naac");
}

TEST_F(MotionPhotoCommand, RefusesBadInputAndKeepsWhatExists) {
    makeLivePhoto();
    tool("touch clip.MP.jpg");
    struct Case {
        const char* arguments;
        int exitCode;
        const char* err;
    };
    const Case cases[] = {
        {"export lp/clip.JPG lp/clip.MOV", 2, "korvane export: export needs --motion-photo"},
        {"export --motion-photo lp/clip.JPG", 2,
         "korvane export: export --motion-photo needs a photo and a movie"},
        {"export --motion-photo --bogus lp/clip.JPG lp/clip.MOV", 2,
         "korvane export: unknown option --bogus"},
        {"export --motion-photo missing.jpg lp/clip.MOV", 3, "korvane: missing.jpg: no such file"},
        {"export --motion-photo clip.mp4 lp/clip.MOV", 3,
         "korvane: clip.mp4: is not a photo (JPEG, HEIC or PNG)"},
        {"export --motion-photo lp/clip.JPG photo.png", 3, "korvane: photo.png: is a photo, not a movie"},
        {"export --motion-photo lp/clip.JPG lp", 3, "korvane: lp: is a folder; give a file"},
        {"export --motion-photo lp/clip.JPG lp/clip.MOV", 4,
         "korvane: ./clip.MP.jpg: already exists; --force replaces it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto result = korvaneSplit(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0U) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(tool("stat -c %s clip.MP.jpg"), "0");
    auto forced = korvaneSplit("export --motion-photo --force lp/clip.JPG lp/clip.MOV");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(tool("stat -c %s clip.MP.jpg"), "0");
    // The output never replaces an input of the same name.
    tool("cp clip.MP.jpg lp/same.MP.jpg && cp lp/clip.MOV lp/same.MOV");
    auto beside = korvaneSplit("export --motion-photo lp/same.MP.jpg lp/same.MOV -o lp");
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(filesUnder("lp"), (std::vector<std::string>{"clip.JPG", "clip.MOV", "same-live.MP.jpg",
                                                          "same.MOV", "same.MP.jpg"}));
}

TEST_F(MotionPhotoCommand, InspectDescribesAMotionPhotoAndWhyOneIsBroken) {
    makeLivePhoto();
    ASSERT_EQ(korvane("export --motion-photo lp/clip.JPG lp/clip.MOV").exitCode, 0);
    const std::string size = tool("stat -c %s clip.MP.jpg");
    auto result = korvaneSplit("inspect --json clip.MP.jpg lp/clip.JPG");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto all = nlohmann::json::parse(result.out);
    const auto& motion = all[0]["motionPhoto"];
    EXPECT_EQ(motion["kind"], "jpeg-container");
    EXPECT_EQ(motion["version"], 1);
    EXPECT_EQ(motion["movie"]["codecName"], "h264");
    EXPECT_EQ(motion["movie"]["offset"].get<std::uint64_t>() + motion["movie"]["length"].get<std::uint64_t>(),
              std::stoull(size));
    EXPECT_EQ(motion["still"]["length"], motion["movie"]["offset"]);
    EXPECT_EQ(motion["presentationTimestampUs"], 1000000);
    EXPECT_FALSE(all[1].contains("motionPhoto"));  // a plain JPEG inspects as it always did

    // The movie cut off: the still is still described, with the reason there is no movie.
    tool("head -c 12000 clip.MP.jpg > broken.MP.jpg");
    auto broken = korvaneSplit("inspect broken.MP.jpg");
    EXPECT_EQ(broken.exitCode, 0) << broken.err;
    EXPECT_NE(broken.out.find("motionPhotoProblem: XMP says Motion Photo but no movie is in the file"),
              std::string::npos)
        << broken.out;
    // A HEIC Motion Photo: the movie in a top-level mpvd box.
    tool(
        "heif-enc -q 50 -o photo.heic photo.png && python3 -c \"import struct, sys; m = open('clip.mp4', "
        "'rb')"
        ".read(); sys.stdout.buffer.write(open('photo.heic', 'rb').read() + struct.pack('>I', 8 + len(m)) + "
        "b'mpvd' + m)\" > motion.heic");
    auto heic = korvaneSplit("inspect --json motion.heic");
    ASSERT_EQ(heic.exitCode, 0) << heic.err;
    const auto heicMotion = nlohmann::json::parse(heic.out)[0]["motionPhoto"];
    EXPECT_EQ(heicMotion["kind"], "heic-mpvd");
    EXPECT_EQ(heicMotion["movie"]["offset"], std::stoull(tool("stat -c %s photo.heic")) + 8);
    EXPECT_EQ(heicMotion["movie"]["length"], std::stoull(tool("stat -c %s clip.mp4")));
    EXPECT_EQ(heicMotion["movie"]["tracks"], 2);

    auto text = korvaneSplit("inspect clip.MP.jpg");
    for (const char* line : {"  kind: jpeg-container", "  layout: JPEG with a Motion Photo 1.0 directory",
                             "    codec: avc1", "  presentationTimestampUs: 1000000"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
}

// Live Photo -> Motion Photo -> Live Photo: the pair that comes back has a fresh identifier (a Motion
// Photo carries none) on both halves, the still's coded picture without the Motion Photo's XMP,
// every video and sound sample, and the still-image time of the first pair.
TEST_F(MotionPhotoCommand, ARoundTripKeepsThePictureTheSamplesAndTheStillMoment) {
    makeLivePhoto();
    ASSERT_EQ(korvane("export --motion-photo lp/clip.JPG lp/clip.MOV").exitCode, 0);
    auto back = korvaneSplit("convert clip.MP.jpg -o back");
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(filesUnder("back"), (std::vector<std::string>{"clip.JPG", "clip.MOV"}));

    const std::string identifier = exif("-Keys:ContentIdentifier", "back/clip.MOV");
    EXPECT_EQ(identifier.size(), 36u);
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "back/clip.JPG"), identifier);
    EXPECT_NE(identifier, exif("-Keys:ContentIdentifier", "lp/clip.MOV"));
    EXPECT_EQ(tool("exiftool -s3 -XMP-GCamera:all -XMP-Container:all back/clip.JPG"), "");

    const auto decoded = [&](const std::string& still) {
        return tool("ffmpeg -v error -i " + still + " -f md5 -");
    };
    EXPECT_EQ(decoded("back/clip.JPG"), decoded("lp/clip.JPG"));
    EXPECT_EQ(samples("back/clip.MOV"), samples("lp/clip.MOV"));
    const auto stillTime = [&](const std::string& movie) {
        return nlohmann::json::parse(korvaneSplit("inspect --json " + movie).out)[0]["stillImageTime"];
    };
    EXPECT_EQ(stillTime("back/clip.MOV"), stillTime("lp/clip.MOV"));
}

// Every layout phones write becomes a Live Photo, with the still-image time the file names (the
// middle when it names none); a HEIC Motion Photo keeps its HEIC still.
TEST_F(MotionPhotoCommand, EveryLayoutBecomesALivePhoto) {
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1", "photo.jpg").exitCode, 0);
    const std::string jpeg = readFile(dir.file("photo.jpg"));
    const std::string movie = readFile(dir.file("clip.mp4"));
    const std::string microVideoXmp = xmpPacket(
        "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MicroVideo=\"1\" "
        "GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
        std::to_string(movie.size()) + "\" GCamera:MicroVideoPresentationTimestampUs=\"500000\"");
    writeFile(dir.file("MVIMG_1.jpg"),
              *jpeg::withAppSegment(jpeg, jpeg::kApp1, jpeg::kXmpSignature, microVideoXmp) + movie);
    writeFile(dir.file("samsung.jpg"), jpeg + sefTrailer({{0x0A30, {"MotionPhoto_Data", movie}}}));
    tool("heif-enc -q 50 -o photo.heic photo.png");
    writeFile(dir.file("PXL_2.MP.heic"), readFile(dir.file("photo.heic")) + isoBox("mpvd", movie));

    const struct {
        std::string input, pair;
        double stillTime;
    } cases[] = {
        {"MVIMG_1.jpg", "MVIMG_1.JPG", 0.5},
        {"samsung.jpg", "samsung.JPG", 1.0},
        {"PXL_2.MP.heic", "PXL_2.HEIC", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = korvaneSplit("pair " + c.input + " -o out");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string pairMovie = "out/" + c.pair.substr(0, c.pair.find('.')) + ".MOV";
        EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "out/" + c.pair),
                  exif("-Keys:ContentIdentifier", pairMovie));
        auto described = nlohmann::json::parse(korvaneSplit("inspect --json " + pairMovie).out);
        EXPECT_NEAR(described[0]["stillImageTime"].get<double>(), c.stillTime, 0.04);
    }

    // A photo without a movie, and one whose movie was cut off, are named with the reason.
    tool("head -c 9000 MVIMG_1.jpg > cut.jpg");
    const struct {
        std::string arguments;
        int exitCode;
        std::string message;
    } refusals[] = {
        {"pair photo.jpg", 2, "korvane pair: pair needs a photo and a video, or one Motion Photo"},
        {"convert photo.jpg", 3, "korvane: photo.jpg: is a photo, not a video"},
        {"convert cut.jpg", 3, "korvane: cut.jpg: a Motion Photo whose movie cannot be read: "},
    };
    for (const auto& r : refusals) {
        auto refused = korvaneSplit(r.arguments + " -o refused");
        EXPECT_EQ(refused.exitCode, r.exitCode) << r.arguments;
        EXPECT_EQ(refused.err.rfind(r.message, 0), 0u) << r.arguments << "\n" << refused.err;
    }
}

}  // namespace
}  // namespace korvane::test
