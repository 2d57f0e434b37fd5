// Movies from the ffmpeg CLI read by our reader and rewritten by our writer, judged by ffprobe,
// ffmpeg's framemd5, exiftool and mediainfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "platform/quicktime/Movie.h"
#include "platform/quicktime/MovieWriter.h"
#include "platform/quicktime/PairingMetadata.h"
#include "tests/support/TestSupport.h"

namespace korvane::quicktime {
namespace {

using test::runCommand;
using test::shellQuote;

// Written by our writer or by ffmpeg and compared letter for letter with what the readers report.
// It goes into an ffmpeg command below without quotes, so it must hold nothing the shell would
// interpret.
constexpr const char* kIdentifier = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

::testing::AssertionResult judgesInstalled() {
    // The tests assert on this, so a machine without one of the tools fails them instead of
    // skipping them.
    return test::toolsInstalled({"ffmpeg", "ffprobe", "exiftool", "mediainfo"});
}

// Two seconds of 320x240 H.264 with B-frames plus AAC, as ffmpeg writes a .mov.
std::string makeSourceMovie(const test::TemporaryDirectory& dir) {
    const std::string path = dir.file("source.mov");
    // Two seconds at 30 frames a second give 60 pictures; -bf 2 lets B-frames reorder them and -g
    // 15 places a key frame at least every 15, so the movie has both composition offsets and
    // several sync samples.
    auto made = runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -bf 2 -g 15 -pix_fmt yuv420p "
        "-c:a aac " +
        shellQuote(path));
    // A function that returns a value cannot use ASSERT, so a failed run is recorded and the path
    // is returned all the same.
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
}

// A sample waiting for its turn in the output. It carries the writer's track id and the source
// track's timescale, because times of different tracks compare only as seconds.
struct Pending {
    TrackId track;
    SampleInfo sample;
    std::int32_t timescale;
    std::size_t sourceTrack;
};

// Rewrites every track of `source`: video through addVideoTrack, the others passed through, then
// the content identifier and a still-image-time track at half the movie.
Status remux(const std::string& from, const std::string& to, Time stillTime, bool fastStart) {
    // The movie stays open to the end, since the queue holds only sample descriptions and the
    // bytes are read one sample at a time while writing.
    auto movie = Movie::open(from);
    if (!movie) {
        return movie.error();
    }
    auto created = MovieWriter::create(to, MovieFileType::QuickTime);
    if (!created) {
        return created.error();
    }
    MovieWriter& writer = **created;
    writer.setFastStart(fastStart);
    if (Status s = writer.setMovieTimescale(static_cast<std::int32_t>(movie->header().timescale)); !s) {
        return s;
    }
    std::vector<Pending> queue;
    // Zero stands for no video track found yet; QuickTime track ids start at 1.
    TrackId videoTrack = 0;
    for (std::size_t i = 0; i < movie->tracks().size(); ++i) {
        const Track& track = movie->tracks()[i];
        // Only the first sample entry is carried over, and a track without one makes at() throw.
        const SampleEntry& entry = track.sampleEntries.at(0);
        Result<TrackId> added = TrackId{0};
        if (track.handlerType == fourCC("vide")) {
            VideoTrackSettings video;
            video.codec = entry.format == fourCC("hvc1") ? VideoCodec::HEVC : VideoCodec::H264;
            video.decoderConfiguration = entry.configuration;
            video.width = entry.width;
            video.height = entry.height;
            video.timescale = static_cast<std::int32_t>(track.mediaTimescale);
            video.transform = track.transform;
            added = writer.addVideoTrack(video);
        } else {
            PassthroughTrackSettings settings;
            settings.handlerType = track.handlerType;
            // The whole sample entry goes through as raw bytes, so the AAC details need no
            // interpretation here.
            settings.sampleEntry = entry.bytes;
            settings.timescale = static_cast<std::int32_t>(track.mediaTimescale);
            settings.alternateGroup = track.alternateGroup;
            added = writer.addPassthroughTrack(settings);
        }
        if (!added) {
            return added.error();
        }
        if (track.handlerType == fourCC("vide") && videoTrack == 0) {
            videoTrack = *added;
        }
        auto samples = movie->samples(track);
        if (!samples) {
            return samples.error();
        }
        for (const auto& sample : *samples) {
            queue.push_back(Pending{*added, sample, static_cast<std::int32_t>(track.mediaTimescale), i});
        }
    }
    auto format = MetadataFormatDescription::makeWithSpecifications({stillImageTimeSpecification()});
    // At 600 ticks a second the group below, 20 ticks long, lasts 1/30 s, one frame of the source.
    auto metaTrack = writer.addTimedMetadataTrack(*format, 600);
    if (!metaTrack) {
        return metaTrack.error();
    }
    // The reference points from the metadata track to the video it describes, so the video track
    // has to be added first to have an id.
    if (Status s = writer.addTrackReference(*metaTrack, fourCC("cdsc"), videoTrack); !s) {
        return s;
    }
    if (Status s = writer.setMetadata({makeContentIdentifierItem(kIdentifier)}); !s) {
        return s;
    }
    TimedMetadataGroup group{{makeStillImageTimeItem()}, TimeRange::make(stillTime, Time::make(20, 600))};
    if (Status s = writer.appendTimedMetadataGroup(*metaTrack, group); !s) {
        return s;
    }
    // Puts all tracks into one decoding order, so the media data is interleaved by time. Ticks
    // alone would mislead: a video sample at 512 of 15360 is at 0.033 s, an AAC sample at 1024 of
    // 44100 at 0.023 s, so the audio goes first. Stable sorting leaves samples with equal times in
    // track order.
    std::stable_sort(queue.begin(), queue.end(), [](const Pending& a, const Pending& b) {
        return static_cast<double>(a.sample.presentationDecodeTime) / a.timescale <
               static_cast<double>(b.sample.presentationDecodeTime) / b.timescale;
    });
    for (const auto& pending : queue) {
        auto bytes = movie->readSample(pending.sample);
        if (!bytes) {
            return bytes.error();
        }
        SampleInput input;
        // `input` points into `bytes`, which therefore has to stay alive until appendSample
        // returns.
        input.data = bytes->data();
        input.size = bytes->size();
        // The times stay in the source track's ticks, the timescale the new track was added with,
        // so no conversion rounds them.
        input.presentationTime = Time::make(pending.sample.presentationTime, pending.timescale);
        input.decodeTime = Time::make(pending.sample.presentationDecodeTime, pending.timescale);
        input.duration = Time::make(pending.sample.duration, pending.timescale);
        input.sync = pending.sample.sync;
        if (Status s = writer.appendSample(pending.track, input); !s) {
            return s;
        }
    }
    return writer.finish();
}

std::string framemd5(const std::string& path, const char* stream) {
    // The list holds a checksum of each decoded frame together with its timestamps, so equal texts
    // mean equal content and equal timing.
    auto result = runCommand(std::string("ffmpeg -v error -i ") + shellQuote(path) + " -map 0:" + stream +
                             " -f framemd5 -");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// The parameter is handed to remux as fastStart, so each test runs with the movie header behind
// and ahead of the media data.
class RemuxJudge : public ::testing::TestWithParam<bool> {};

TEST_P(RemuxJudge, RewrittenMovieKeepsStreamsAndGainsPairingMetadata) {
    ASSERT_TRUE(judgesInstalled());
    test::TemporaryDirectory dir;
    const std::string source = makeSourceMovie(dir);
    const std::string output = dir.file("paired.mov");
    // 600 ticks of 600 are one second, half of the two-second source; the start time and our own
    // reader are checked against the same moment below.
    Status status = remux(source, output, Time::make(600, 600), GetParam());
    ASSERT_TRUE(status) << status.error().localizedDescription();

    auto probe = runCommand(
        "ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,sample_rate,"
        "channels,nb_frames -of compact " +
        shellQuote(output));
    EXPECT_EQ(probe.exitCode, 0);
    // Both probes must ask for the same fields, because their outputs are compared as text. The
    // comparison covers only the length of the source's output, so the copied tracks have to come
    // first and in their old order.
    auto sourceProbe = runCommand(
        "ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,"
        "sample_rate,channels,nb_frames -of compact " +
        shellQuote(source));
    EXPECT_EQ(probe.output.find("error"), std::string::npos) << probe.output;
    // Same video and audio streams, then the metadata stream we added.
    EXPECT_EQ(probe.output.substr(0, sourceProbe.output.size()), sourceProbe.output) << probe.output;
    EXPECT_NE(probe.output.find("codec_type=data"), std::string::npos) << probe.output;

    EXPECT_EQ(framemd5(output, "v"), framemd5(source, "v"));
    EXPECT_EQ(framemd5(output, "a"), framemd5(source, "a"));

    auto identifier = runCommand("exiftool -s3 -Keys:ContentIdentifier " + shellQuote(output));
    EXPECT_EQ(identifier.output, std::string(kIdentifier) + "\n");
    // -ee makes exiftool look into the samples of timed metadata tracks. With -s the tag name is
    // padded to a column, so the spaces in the searched text matter.
    auto still = runCommand("exiftool -ee -s -StillImageTime " + shellQuote(output));
    EXPECT_NE(still.output.find("StillImageTime                  : 0"), std::string::npos) << still.output;
    auto start = runCommand(
        "ffprobe -v error -select_streams d:0 -show_entries stream=start_time,codec_tag_string "
        "-of default=nw=1 " +
        shellQuote(output));
    // The metadata stream must begin at its one-second mark and not at zero, which shows that the
    // delay before its only group was stored.
    EXPECT_NE(start.output.find("start_time=1.000000"), std::string::npos) << start.output;
    EXPECT_NE(start.output.find("codec_tag_string=mebx"), std::string::npos) << start.output;

    // The quotes keep the shell from ending the command at the semicolon.
    auto info = runCommand("mediainfo --Inform=\"General;%com.apple.quicktime.content.identifier%\" " +
                           shellQuote(output));
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.output, std::string(kIdentifier) + "\n");

    // And our own reader sees what it wrote.
    auto movie = Movie::open(output);
    ASSERT_TRUE(movie) << movie.error().localizedDescription();
    EXPECT_EQ(readContentIdentifier(movie->metadata()), kIdentifier);
    const Track* meta = movie->firstTrackWithHandler(fourCC("meta"));
    ASSERT_NE(meta, nullptr);
    auto groups = movie->timedMetadataGroups(*meta);
    ASSERT_TRUE(groups);
    EXPECT_EQ(readStillImageTime(*groups), Time::make(600, 600));
}

// The video stream's timing as ffprobe lists it: the stream's length in its own ticks, then
// "pts,dts,duration" a line for each packet in decoding order.
std::string videoTiming(const std::string& path) {
    // csv=p=0 drops the section names, so a packet line is three numbers and the stream line a
    // single one; the parsing loop below tells them apart by that count.
    auto result = runCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream=duration_ts:"
        "packet=pts,dts,duration -of csv=p=0 " +
        shellQuote(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// B-frames give the track composition offsets and an edit list past the decoding delay; next to
// them sit the still-image-time track with its own edit list and reference. FFmpeg must read the
// video as it reads its own muxer's file: the same packet times, and a duration for each packet
// (which it takes from the stream's frame rate for reordered pictures, so the sample durations
// we store are judged through the stream's length instead).
TEST_P(RemuxJudge, ReorderedVideoKeepsItsTimesAndDurations) {
    ASSERT_TRUE(judgesInstalled());
    test::TemporaryDirectory dir;
    const std::string source = makeSourceMovie(dir);
    const std::string output = dir.file("paired.mov");
    Status status = remux(source, output, Time::make(600, 600), GetParam());
    ASSERT_TRUE(status) << status.error().localizedDescription();

    const std::string expected = videoTiming(source);
    EXPECT_EQ(videoTiming(output), expected);
    // The reference itself is what we expect: 60 packets of 1/30 s at ffmpeg's 1/15360 timescale,
    // decoding two frames ahead of presentation, which starts at zero.
    std::istringstream lines(expected);
    std::string line;
    int packets = 0;
    // Starts at the largest value so that the first packet replaces it; with no packets the zero
    // check at the end fails.
    long long earliest = std::numeric_limits<long long>::max();
    while (std::getline(lines, line)) {
        long long pts = 0, dts = 0, duration = 0;
        // The stream line has only one number, so the scan stops short of three. Its value is 60
        // packets * 512 ticks = 30720, two seconds at 15360, and it must not count as a packet.
        if (std::sscanf(line.c_str(), "%lld,%lld,%lld", &pts, &dts, &duration) != 3) {
            EXPECT_EQ(line, "30720");  // the stream line
            continue;
        }
        // Packet 0 decodes at -1024, packet 1 at -512 and packet 2 at 0, one frame of 15360 / 30 =
        // 512 ticks apart. `packets` is still the index of this line because it is raised last.
        EXPECT_EQ(dts, (packets - 2) * 512LL) << line;
        EXPECT_EQ(duration, 512) << line;
        EXPECT_GE(pts, dts) << line;
        earliest = std::min(earliest, pts);
        ++packets;
    }
    EXPECT_EQ(packets, 60);
    EXPECT_EQ(earliest, 0);
}

TEST(FfmpegMetadata, ContentIdentifierWrittenByFfmpegReadsBack) {
    ASSERT_TRUE(judgesInstalled());
    test::TemporaryDirectory dir;
    for (const char* extension : {"mov", "mp4"}) {
        const std::string path = dir.file(std::string("tagged.") + extension);
        // use_metadata_tags makes ffmpeg store the key by its full name; without it the muxer
        // leaves out keys it does not know. The extension in the path picks the container.
        auto made = runCommand(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v libx264 "
            "-pix_fmt yuv420p -movflags use_metadata_tags -metadata "
            "com.apple.quicktime.content.identifier=" +
            std::string(kIdentifier) + " " + shellQuote(path));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        auto movie = Movie::open(path);
        ASSERT_TRUE(movie) << movie.error().localizedDescription();
        EXPECT_EQ(readContentIdentifier(movie->metadata()), kIdentifier) << extension;
        const Track* video = movie->firstTrackWithHandler(fourCC("vide"));
        ASSERT_NE(video, nullptr);
        auto samples = movie->samples(*video);
        ASSERT_TRUE(samples);
        // Half a second at 10 frames a second.
        EXPECT_EQ(samples->size(), 5u);
    }
}

// The parameter sets of an avcC / hvcC record as Annex B (start code + NAL unit each).
std::vector<std::uint8_t> recordToAnnexB(const std::vector<std::uint8_t>& record, bool hevc) {
    std::vector<std::uint8_t> out;
    // Skips the fixed fields and stops at the first count: the number of arrays in hvcC, the
    // number of SPS in avcC.
    std::size_t at = hevc ? 22 : 5;
    // Copies one unit behind a start code and moves `pos` past it. For 00 04 67 64 00 0D the
    // length is 4, the four bytes from 67 on are copied and `pos` grows by 6. at() checks the
    // length field only, so the lengths themselves must fit the record.
    auto nal = [&](std::size_t& pos) {
        const std::size_t length = (static_cast<std::size_t>(record.at(pos)) << 8) | record.at(pos + 1);
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), record.begin() + static_cast<long>(pos + 2),
                   record.begin() + static_cast<long>(pos + 2 + length));
        pos += 2 + length;
    };
    if (hevc) {
        const int arrays = record.at(at++);
        // Each array is a type byte, a two-byte count and then that many units, so `at` has to
        // pass the three header bytes before the first unit.
        for (int a = 0; a < arrays; ++a) {
            ++at;  // completeness and NAL type
            const int count = (record.at(at) << 8) | record.at(at + 1);
            at += 2;
            for (int k = 0; k < count; ++k) {
                nal(at);
            }
        }
        return out;
    }
    // The top three bits of this byte are reserved and set, so 0xE1 means one SPS. The PPS count
    // further down uses its whole byte, and whatever follows the last PPS, as in High profile
    // records, is ignored.
    const int sps = record.at(at++) & 0x1F;
    for (int k = 0; k < sps; ++k) {
        nal(at);
    }
    const int pps = record.at(at++);
    for (int k = 0; k < pps; ++k) {
        nal(at);
    }
    return out;
}

// 4-byte NAL lengths replaced by start codes, as an encoder hands out its packets.
std::vector<std::uint8_t> lengthPrefixedToAnnexB(const std::vector<std::uint8_t>& sample) {
    std::vector<std::uint8_t> out;
    // Assumes four-byte lengths that fit the sample. A length and a start code are the same size,
    // so 00 00 00 03 65 88 84 becomes 00 00 00 01 65 88 84 and `at` goes from 0 to 7. Fewer than
    // four bytes at the end are dropped.
    for (std::size_t at = 0; at + 4 <= sample.size();) {
        const std::size_t length = (static_cast<std::size_t>(sample[at]) << 24) |
                                   (static_cast<std::size_t>(sample[at + 1]) << 16) |
                                   (static_cast<std::size_t>(sample[at + 2]) << 8) | sample[at + 3];
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), sample.begin() + static_cast<long>(at + 4),
                   sample.begin() + static_cast<long>(at + 4 + length));
        at += 4 + length;
    }
    return out;
}

class AnnexBJudge : public ::testing::TestWithParam<bool> {};

// Encoder-style input (Annex B extradata, Annex B packets with the parameter sets repeated on the
// key frame) becomes a movie that decodes to the same frames, with the same configuration record
// that ffmpeg builds.
TEST_P(AnnexBJudge, EncoderOutputInAnnexBFormDecodesIdentically) {
    ASSERT_TRUE(judgesInstalled());
    const bool hevc = GetParam();
    test::TemporaryDirectory dir;
    const std::string source = dir.file("source.mov");
    // ffmpeg tags HEVC in a movie as hev1 unless told otherwise. Under hvc1 the parameter sets
    // belong in the sample entry, where recordToAnnexB takes them from.
    const std::string codec = hevc ? "-c:v libx265 -x265-params log-level=error -tag:v hvc1" : "-c:v libx264";
    auto made = runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 1 -bf 2 -pix_fmt "
        "yuv420p " +
        codec + " " + shellQuote(source));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    auto movie = Movie::open(source);
    ASSERT_TRUE(movie);
    const Track& track = *movie->firstTrackWithHandler(fourCC("vide"));
    const SampleEntry& entry = track.sampleEntries.at(0);
    const std::vector<std::uint8_t> parameterSets = recordToAnnexB(entry.configuration, hevc);

    const std::string output = dir.file("annexb.mov");
    {
        // The inner block ends the writer's life before ffmpeg and Movie open the file.
        auto created = MovieWriter::create(output, MovieFileType::QuickTime);
        ASSERT_TRUE(created);
        VideoTrackSettings video;
        video.codec = hevc ? VideoCodec::HEVC : VideoCodec::H264;
        // Start codes instead of a record, so addVideoTrack has to build the avcC or hvcC itself;
        // the comparison at the end judges that.
        video.decoderConfiguration = parameterSets;
        video.width = entry.width;
        video.height = entry.height;
        video.timescale = static_cast<std::int32_t>(track.mediaTimescale);
        auto added = (*created)->addVideoTrack(video);
        ASSERT_TRUE(added) << added.error().localizedDescription();
        auto samples = movie->samples(track);
        ASSERT_TRUE(samples);
        for (const auto& sample : *samples) {
            auto bytes = movie->readSample(sample);
            ASSERT_TRUE(bytes);
            std::vector<std::uint8_t> packet = lengthPrefixedToAnnexB(*bytes);
            if (sample.sync) {
                packet.insert(packet.begin(), parameterSets.begin(), parameterSets.end());
            }
            const auto ts = static_cast<std::int32_t>(track.mediaTimescale);
            // Filled by position: data, size, presentation time, decode time, duration, sync.
            // `packet` owns the bytes and outlives the call.
            SampleInput input{packet.data(),
                              packet.size(),
                              Time::make(sample.presentationTime, ts),
                              Time::make(sample.presentationDecodeTime, ts),
                              Time::make(sample.duration, ts),
                              sample.sync};
            ASSERT_TRUE((*created)->appendSample(*added, input));
        }
        ASSERT_TRUE((*created)->finish());
    }
    EXPECT_EQ(framemd5(output, "v"), framemd5(source, "v"));
    auto written = Movie::open(output);
    ASSERT_TRUE(written);
    const auto& record = written->tracks().at(0).sampleEntries.at(0).configuration;
    const auto& expected = entry.configuration;
    if (hevc) {
        // Frame-rate and segmentation hints (bytes 13-15, 19-21 top bits) are ffmpeg's own guesses.
        ASSERT_EQ(record.size(), expected.size());
        // The size check has to come first, since this form of std::equal never looks at the
        // length of the second range. Compared are bytes 0 to 12, 16 to 18, the low six bits of 21
        // and everything from 22 on.
        EXPECT_TRUE(std::equal(record.begin(), record.begin() + 13, expected.begin()));
        EXPECT_TRUE(std::equal(record.begin() + 16, record.begin() + 19, expected.begin() + 16));
        // The mask keeps the temporal layer count, the nesting flag and the NAL length size.
        EXPECT_EQ(record[21] & 0x3F, expected[21] & 0x3F);
        EXPECT_TRUE(std::equal(record.begin() + 22, record.end(), expected.begin() + 22));
    } else {
        EXPECT_EQ(record, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AnnexBJudge, ::testing::Values(false, true),
                         [](const auto& codec) { return codec.param ? "HEVC" : "H264"; });

// Past 4 GiB of media data the chunk offsets need co64 and the mdat header its 64-bit size. It
// writes (and flushes) 4.1 GiB, about a hundred seconds of disk time here, so it runs when
// KORVANE_LARGE_TESTS=1.
TEST(LargeMovie, OffsetsPastFourGibibytesUseSixtyFourBitFields) {
    const char* large = std::getenv("KORVANE_LARGE_TESTS");
    // The null check comes first because building a std::string from a null pointer is undefined.
    if (!large || std::string(large) != "1") {
        GTEST_SKIP() << "set KORVANE_LARGE_TESTS=1 to write a 4 GiB movie";
    }
    ASSERT_TRUE(judgesInstalled());
    test::TemporaryDirectory dir;
    const std::string path = dir.file("large.mov");
    // 66 samples of 64 MiB are 4224 MiB, above the 4096 MiB that a 32-bit size can state. The last
    // sample starts behind 65 others, at 4160 MiB or later, so its own offset needs 64 bits too.
    constexpr std::size_t kSampleSize = 64u << 20;
    constexpr int kSamples = 66;  // 4.125 GiB
    {
        auto created = MovieWriter::create(path, MovieFileType::QuickTime);
        ASSERT_TRUE(created);
        VideoTrackSettings video;
        // A complete avcC record: one SPS of 4 bytes, one PPS of 2 bytes, then the High profile
        // tail with 4:2:0, 8-bit depths and no SPS extension.
        video.decoderConfiguration = {0x01, 0x64, 0x00, 0x0d, 0xff, 0xe1, 0x00, 0x04, 0x67, 0x64, 0x00,
                                      0x0d, 0x01, 0x00, 0x02, 0x68, 0xee, 0xfd, 0xf8, 0xf8, 0x00};
        video.width = 64;
        video.height = 48;
        auto track = (*created)->addVideoTrack(video);
        ASSERT_TRUE(track);
        ASSERT_TRUE((*created)->setMetadata({makeContentIdentifierItem(kIdentifier)}));
        std::vector<std::uint8_t> payload(kSampleSize);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // One buffer serves all samples. The period 251 shares no factor with powers of two,
            // so a read shifted by such a distance gives other bytes.
            payload[i] = static_cast<std::uint8_t>(i % 251);
        }
        for (int i = 0; i < kSamples; ++i) {
            // Marks each sample with its index, so the last one can be told from its neighbours.
            payload[0] = static_cast<std::uint8_t>(i);
            SampleInput input{payload.data(),  payload.size(),      Time::make(20 * i, 600),
                              Time::invalid(), Time::make(20, 600), i == 0};
            ASSERT_TRUE((*created)->appendSample(*track, input));
        }
        Status finished = (*created)->finish();
        ASSERT_TRUE(finished) << finished.error().localizedDescription();
    }
    auto movie = Movie::open(path);
    ASSERT_TRUE(movie) << movie.error().localizedDescription();
    // Fast start is not asked for, so the media data is expected ahead of the movie header, as the
    // second box.
    const TopLevelBox& mdat = movie->topLevelBoxes().at(1);
    EXPECT_EQ(mdat.type, fourCC("mdat"));
    EXPECT_GT(mdat.size, 0xFFFFFFFFull);
    const Track& track = movie->tracks().at(0);
    EXPECT_TRUE(track.sampleTable.chunkOffsets64);
    auto samples = movie->samples(track);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), static_cast<std::size_t>(kSamples));
    const SampleInfo& last = samples->back();
    EXPECT_GT(last.offset, 0xFFFFFFFFull);
    auto bytes = movie->readSample(last);
    ASSERT_TRUE(bytes);
    // The first byte must be 65, the mark of the last sample, and the final one 67108863 % 251 =
    // 248; together they show that the sample was found at the right offset and read in full.
    EXPECT_EQ((*bytes)[0], kSamples - 1);
    EXPECT_EQ((*bytes)[kSampleSize - 1], (kSampleSize - 1) % 251);

    // The payload is not real H.264, so ffprobe's parser complaints are silenced; packets are listed as
    // size,pos.
    auto packets =
        runCommand("ffprobe -v quiet -select_streams v -show_entries packet=pos,size -of csv=p=0 " +
                   shellQuote(path) + " | tail -n 1");
    EXPECT_EQ(packets.output, std::to_string(last.size) + "," + std::to_string(last.offset) + "\n");
    // The metadata lies behind the large mdat, and LargeFileSupport lets exiftool go that far.
    auto identifier =
        runCommand("exiftool -api LargeFileSupport=1 -s3 -Keys:ContentIdentifier " + shellQuote(path));
    EXPECT_EQ(identifier.output, std::string(kIdentifier) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, RemuxJudge, ::testing::Values(false, true),
                         [](const auto& layout) { return layout.param ? "MoovFirst" : "MoovLast"; });

}  // namespace
}  // namespace korvane::quicktime
