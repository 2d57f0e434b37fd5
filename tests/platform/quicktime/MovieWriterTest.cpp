/*
 * Checks the files that MovieWriter produces, both as raw bytes and through the reader, and the
 * calls it must refuse. WrittenMovie writes the fixture movie once per test in either layout, with
 * moov last or first, and its tests look at box sizes, decoded values and exact metadata bytes.
 * The remaining tests drive a writer directly: tracks are added first, samples follow, and finish
 * puts the file at its path. They also cover cancelling, Annex B input and appending from two
 * threads.
 */
#include "platform/quicktime/MovieWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/base/ByteReader.h"
#include "platform/quicktime/Movie.h"
#include "platform/quicktime/PairingMetadata.h"
#include "tests/platform/quicktime/MovieFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane::quicktime {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fileBytes(const std::string& path) {
    const std::string text = test::readFile(path);
    return Bytes(text.begin(), text.end());
}

// Finds `needle` in `haystack`; npos when absent.
std::size_t find(const Bytes& haystack, const Bytes& needle) {
    auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return at == haystack.end() ? std::string::npos : static_cast<std::size_t>(at - haystack.begin());
}

// Lists box types whose children start right after the header. A box with fields of its own before
// its children, such as stsd, must stay out, or those fields would be read as box headers. meta
// fits because the writer uses the QuickTime form without version and flags.
bool isContainer(FourCC type) {
    static const FourCC kContainers[] = {fourCC("moov"), fourCC("trak"), fourCC("mdia"), fourCC("minf"),
                                         fourCC("stbl"), fourCC("dinf"), fourCC("edts"), fourCC("tref"),
                                         fourCC("gmhd"), fourCC("udta"), fourCC("meta"), fourCC("ilst")};
    return std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers);
}

// Every box's declared size must cover exactly its children: no gap, no overrun.
void expectSizesAddUp(ByteReader r, bool insideIlst, const std::string& path) {
    while (r.remaining() > 0) {
        ASSERT_GE(r.remaining(), 8u) << "stray bytes in " << path;
        std::uint64_t size = r.u32();
        const FourCC type = r.fourcc();
        std::size_t header = 8;
        // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes long.
        if (size == 1) {
            size = r.u64();
            header = 16;
        }
        // Has to come before the subtraction below, which would wrap for a size under the header
        // length. It also turns down size 0, the form that runs to the end of the file.
        ASSERT_GE(size, header) << path;
        ASSERT_LE(size - header, r.remaining()) << fourCCString(type) << " overruns " << path;
        // sub takes the body out of r as well, so the loop goes on at the next sibling.
        ByteReader body = r.sub(static_cast<std::size_t>(size - header));
        if (type == fourCC("mdat")) {
            continue;
        }
        if (isContainer(type) || insideIlst) {
            expectSizesAddUp(body, type == fourCC("ilst"), path + "/" + fourCCString(type));
        }
    }
}

// The parameter is the fast-start flag. dir is a member so that the file still exists when a test
// opens path itself; bytes holds the same file for raw comparisons.
class WrittenMovie : public ::testing::TestWithParam<bool> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on path and
    // bytes being filled.
    void SetUp() override {
        path = dir.file("small.mov");
        Status written = fixtures::writeSmallMovie(path, GetParam());
        ASSERT_TRUE(written) << written.error().localizedDescription();
        bytes = fileBytes(path);
    }
    test::TemporaryDirectory dir;
    std::string path;
    Bytes bytes;
};

TEST_P(WrittenMovie, BoxSizesAddUpAndMoovIsPlacedAsAsked) {
    expectSizesAddUp(ByteReader(bytes.data(), bytes.size()), false, "");
    auto movie = Movie::open(path);
    ASSERT_TRUE(movie) << movie.error().localizedDescription();
    std::vector<FourCC> order;
    for (const auto& box : movie->topLevelBoxes()) {
        order.push_back(box.type);
    }
    // wide stays directly in front of mdat in both layouts; moov alone changes its place.
    const std::vector<FourCC> moovLast = {fourCC("ftyp"), fourCC("wide"), fourCC("mdat"), fourCC("moov")};
    const std::vector<FourCC> moovFirst = {fourCC("ftyp"), fourCC("moov"), fourCC("wide"), fourCC("mdat")};
    EXPECT_EQ(order, GetParam() ? moovFirst : moovLast);
    EXPECT_EQ(movie->fileType().majorBrand, fourCC("qt  "));
    EXPECT_EQ(movie->fileType().minorVersion, 0u);
    EXPECT_TRUE(movie->isQuickTime());
}

// Compares with the values given in writeSmallMovie, for both layouts. When moov comes first, the
// chunk offsets must allow for its length, and reading the payloads back shows whether they do.
TEST_P(WrittenMovie, ReadsBackSamplesTimesAndTrackHeaders) {
    auto movie = Movie::open(path);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->header().timescale, 600u);
    // The last frame shown starts at 60 and lasts 20, which gives 80. The next track ID is 3
    // because the two tracks use 1 and 2.
    EXPECT_EQ(movie->header().duration, 80u);
    EXPECT_EQ(movie->header().nextTrackId, 3u);
    ASSERT_EQ(movie->tracks().size(), 2u);

    const Track& video = movie->tracks()[0];
    EXPECT_EQ(video.handlerType, fourCC("vide"));
    EXPECT_EQ(video.flags, 3u);
    EXPECT_EQ(video.transform, (AffineTransform{0, 1, -1, 0, 240, 0}));
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(video.height, 240);
    EXPECT_EQ(video.mediaTimescale, 600u);
    EXPECT_EQ(video.mediaDuration, 80u);
    EXPECT_EQ(video.duration, 80u);
    EXPECT_EQ(video.mediaHeaderType, fourCC("vmhd"));
    // Media time starts at 0, but the first frame is decoded at -20, so times are stored 20
    // higher. Presentation time 0 then lies at media time 20, and the edit starts there and covers
    // 80.
    EXPECT_EQ(video.editList, (std::vector<EditListEntry>{{80, 20, 1.0}}));
    ASSERT_EQ(video.sampleEntries.size(), 1u);
    EXPECT_EQ(video.sampleEntries[0].format, fourCC("avc1"));
    EXPECT_EQ(video.sampleEntries[0].width, 320);
    EXPECT_EQ(video.sampleEntries[0].configurationType, fourCC("avcC"));
    EXPECT_EQ(video.sampleEntries[0].configuration, fixtures::avcRecord());

    auto samples = movie->samples(video);
    ASSERT_TRUE(samples) << samples.error().localizedDescription();
    ASSERT_EQ(samples->size(), 4u);
    // Samples are listed in decode order, and the edit list is already applied to both times.
    // Frame 1 is stored with decode time 20 and presentation time 80, and comes back as 0 and 60.
    for (int i = 0; i < 4; ++i) {
        const SampleInfo& s = (*samples)[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.presentationTime, fixtures::kPresentationTimes[i]) << i;
        EXPECT_EQ(s.presentationDecodeTime, fixtures::kDecodeTimes[i]) << i;
        EXPECT_EQ(s.duration, 20u);
        EXPECT_EQ(s.sync, i == 0);
        auto data = movie->readSample(s);
        ASSERT_TRUE(data);
        EXPECT_EQ(*data, fixtures::framePayload(i));
    }

    const Track& meta = movie->tracks()[1];
    EXPECT_EQ(meta.handlerType, fourCC("meta"));
    EXPECT_EQ(meta.handlerName, "Core Media Metadata");
    EXPECT_EQ(meta.mediaHeaderType, fourCC("gmhd"));
    // The group starts at 30, so an empty edit, marked by media time -1, fills the first 30 units.
    // The second edit plays 20 units from media time 0.
    EXPECT_EQ(meta.editList, (std::vector<EditListEntry>{{30, -1, 1.0}, {20, 0, 1.0}}));
    ASSERT_EQ(meta.references.size(), 1u);
    EXPECT_EQ(meta.references[0].type, fourCC("cdsc"));
    // The video track was added first and has ID 1; the reference goes from the metadata track to
    // it.
    EXPECT_EQ(meta.references[0].trackIds, std::vector<std::uint32_t>{1});
    auto groups = movie->timedMetadataGroups(meta);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].timeRange, TimeRange::make(Time::make(30, 600), Time::make(20, 600)));
    EXPECT_EQ(readStillImageTime(*groups), Time::make(30, 600));
    EXPECT_EQ(readContentIdentifier(movie->metadata()), fixtures::kIdentifier);
}

// The exact bytes that every reader we checked accepts: QuickTime-style moov/meta with the
// identifier, and the mebx sample description of the still-image-time track.
TEST_P(WrittenMovie, MetadataBoxesHaveTheReferenceBytes) {
    const Bytes meta = {
        0x00, 0x00, 0x00, 0xab, 0x6d, 0x65, 0x74, 0x61, 0x00, 0x00, 0x00, 0x21, 0x68, 0x64, 0x6c, 0x72,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6d, 0x64, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3e, 0x6b, 0x65, 0x79,
        0x73, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2e, 0x6d, 0x64, 0x74,
        0x61, 0x63, 0x6f, 0x6d, 0x2e, 0x61, 0x70, 0x70, 0x6c, 0x65, 0x2e, 0x71, 0x75, 0x69, 0x63, 0x6b,
        0x74, 0x69, 0x6d, 0x65, 0x2e, 0x63, 0x6f, 0x6e, 0x74, 0x65, 0x6e, 0x74, 0x2e, 0x69, 0x64, 0x65,
        0x6e, 0x74, 0x69, 0x66, 0x69, 0x65, 0x72, 0x00, 0x00, 0x00, 0x44, 0x69, 0x6c, 0x73, 0x74, 0x00,
        0x00, 0x00, 0x3c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x34, 0x64, 0x61, 0x74, 0x61, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x33, 0x46, 0x32, 0x35, 0x30, 0x34, 0x45, 0x30, 0x2d,
        0x34, 0x46, 0x38, 0x39, 0x2d, 0x31, 0x31, 0x44, 0x33, 0x2d, 0x39, 0x41, 0x30, 0x43, 0x2d, 0x30,
        0x33, 0x30, 0x35, 0x45, 0x38, 0x32, 0x43, 0x33, 0x33, 0x30, 0x31};
    // Searches for size and type together, because the characters 'meta' also occur as the handler
    // type of the metadata track. Comparing the full range afterwards makes a mismatch print both
    // byte lists.
    const std::size_t metaAt = find(bytes, Bytes(meta.begin(), meta.begin() + 8));
    ASSERT_NE(metaAt, std::string::npos);
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(metaAt),
                    bytes.begin() + static_cast<long>(metaAt + meta.size())),
              meta);

    const std::string key = "com.apple.quicktime.still-image-time";
    // The sizes nest around the 36-character key: keyd is 12 + 36 = 48 (0x30), the entry holding
    // it and the 16-byte dtyp is 8 + 48 + 16 = 72 (0x48), keys is 80 (0x50), mebx 96 (0x60) and
    // stsd 112 (0x70). A key of another length would change all five.
    Bytes stsd = {0x00, 0x00, 0x00, 0x70, 's',  't',  's',  'd', 0,   0,   0,   0,   0,   0,    0,
                  1,    0x00, 0x00, 0x00, 0x60, 'm',  'e',  'b', 'x', 0,   0,   0,   0,   0,    0,
                  0,    1,    0x00, 0x00, 0x00, 0x50, 'k',  'e', 'y', 's', 0,   0,   0,   0x48, 0,
                  0,    0,    1,    0x00, 0x00, 0x00, 0x30, 'k', 'e', 'y', 'd', 'm', 'd', 't',  'a'};
    stsd.insert(stsd.end(), key.begin(), key.end());
    const Bytes dtyp = {0, 0, 0, 0x10, 'd', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0, 0x41};
    stsd.insert(stsd.end(), dtyp.begin(), dtyp.end());
    EXPECT_NE(find(bytes, stsd), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WrittenMovie, ::testing::Values(false, true),
                         [](const auto& layout) { return layout.param ? "MoovFirst" : "MoovLast"; });

// Directory iteration has no fixed order, so compare the names themselves when one file is
// expected and the count otherwise.
std::vector<std::string> entries(const test::TemporaryDirectory& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The old file must survive both ways of giving up: an explicit cancel, and destroying a writer
// that was not finished. The inner scopes end each writer before the directory is looked at again.
TEST(MovieWriter, CancelOrAbandonLeavesNoFileAndKeepsTheOldOne) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("out.mov");
    test::writeFile(path, "previous");
    {
        auto writer = MovieWriter::create(path, MovieFileType::QuickTime);
        ASSERT_TRUE(writer);
        EXPECT_EQ(entries(dir).size(), 2u);  // the temporary file beside the old one
        (*writer)->cancel();
        // A cancelled writer has nothing left to put in place, so finish must report failure.
        EXPECT_FALSE((*writer)->finish());
    }
    {
        auto writer = MovieWriter::create(path, MovieFileType::MPEG4);
        ASSERT_TRUE(writer);
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.mov"});
    EXPECT_EQ(test::readFile(path), "previous");
    // The parent directory does not exist, and create must report that itself instead of leaving
    // it to finish.
    EXPECT_FALSE(MovieWriter::create(dir.file("missing/out.mov"), MovieFileType::QuickTime));
}

// One writer takes all these calls in turn, so the test also shows that a refused call leaves it
// usable: a valid track and sample are still accepted, and finish succeeds.
TEST(MovieWriter, RejectsMisuse) {
    test::TemporaryDirectory dir;
    auto created = MovieWriter::create(dir.file("out.mov"), MovieFileType::QuickTime);
    ASSERT_TRUE(created);
    MovieWriter& writer = **created;
    VideoTrackSettings video;
    video.width = 16;
    video.height = 16;
    EXPECT_FALSE(writer.addVideoTrack(video));  // no configuration
    video.decoderConfiguration = {0x02, 0x03};
    EXPECT_FALSE(writer.addVideoTrack(video));
    video.decoderConfiguration = fixtures::avcRecord();
    auto track = writer.addVideoTrack(video);
    ASSERT_TRUE(track);
    // The writer has no track 9 to refer to.
    EXPECT_FALSE(writer.addTrackReference(*track, fourCC("cdsc"), 9));
    EXPECT_FALSE(writer.setMovieTimescale(0));
    // 300 does not fit the signed 8-bit type given for it, whose largest value is 127.
    EXPECT_FALSE(writer.setMetadata({MetadataItem{"k", "mdta", std::int64_t{300}, kMetadataDataTypeInt8}}));
    // A video track takes no metadata groups, even when the group itself is well formed.
    EXPECT_FALSE(writer.appendTimedMetadataGroup(*track, {{makeStillImageTimeItem()}, TimeRange::zero()}));

    const auto payload = fixtures::framePayload(0);
    // Decode time and duration are left invalid. The presentation time then serves as decode time,
    // which is why going from 10 to 5 below counts as a step backwards.
    SampleInput input{payload.data(),  payload.size(),  Time::make(10, 600),
                      Time::invalid(), Time::invalid(), true};
    ASSERT_TRUE(writer.appendSample(*track, input));
    input.presentationTime = Time::make(5, 600);
    EXPECT_FALSE(writer.appendSample(*track, input));  // decode time goes backwards
    // The ID after the one track there is belongs to no track.
    EXPECT_FALSE(writer.appendSample(*track + 1, input));
    EXPECT_FALSE(writer.addVideoTrack(video));  // tracks come before samples
    input.size = 0;
    EXPECT_FALSE(writer.appendSample(*track, input));
    EXPECT_TRUE(writer.finish());
    // A writer can be finished once; the second call must fail.
    EXPECT_FALSE(writer.finish());
}

// Annex B separates units by start codes of three or four bytes, while the file needs a
// configuration record and a length before each unit. Both inputs mix the two start code forms.
TEST(MovieWriter, AnnexBParameterSetsBecomeARecordAndSamplesGetLengths) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("annexb.mp4");
    auto created = MovieWriter::create(path, MovieFileType::MPEG4);
    ASSERT_TRUE(created);
    VideoTrackSettings video;
    video.decoderConfiguration = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0d, 0xac, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
    video.width = 64;
    video.height = 48;
    auto track = (*created)->addVideoTrack(video);
    ASSERT_TRUE(track) << track.error().localizedDescription();
    // Three units: a repeated parameter set (0x67), a picture slice (0x65) and a third one (0x06).
    const Bytes accessUnit = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x06, 0x05};
    SampleInput input{accessUnit.data(), accessUnit.size(),   Time::make(0, 600),
                      Time::invalid(),   Time::make(20, 600), true};
    ASSERT_TRUE((*created)->appendSample(*track, input));
    ASSERT_TRUE((*created)->finish());

    auto movie = Movie::open(path);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->fileType().majorBrand, fourCC("isom"));
    EXPECT_FALSE(movie->isQuickTime());
    const Track& t = movie->tracks().at(0);
    // ISO handler: no component type, NUL-terminated name.
    EXPECT_EQ(t.handlerName, "Core Media Video");
    // The two parameter sets reappear behind their lengths, 5 and 4, without start codes. The
    // profile and level bytes 0x64, 0x00, 0x0d are those that follow 0x67 in the first set.
    const Bytes record = {1,    0x64, 0x00, 0x0d, 0xff, 0xe1, 0,    5,    0x67, 0x64, 0x00, 0x0d,
                          0xac, 1,    0,    4,    0x68, 0xee, 0x3c, 0x80, 0xfd, 0xf8, 0xf8, 0};
    ASSERT_EQ(t.sampleEntries.size(), 1u);
    EXPECT_EQ(t.sampleEntries[0].configuration, record);
    auto samples = movie->samples(t);
    ASSERT_TRUE(samples);
    auto data = movie->readSample(samples->at(0));
    ASSERT_TRUE(data);
    // The parameter set is gone from the sample because the record carries it. The other units
    // have 3 and 2 bytes behind four-byte lengths, so 18 bytes of input become 13.
    EXPECT_EQ(*data, (Bytes{0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x06, 0x05}));
}

// Tracks fed from two threads at once, as per-track queues do: every sample lands intact, and
// chunks of the two tracks alternate in the file.
TEST(MovieWriter, TracksAppendedFromTwoThreadsStayIntact) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("threads.mov");
    auto created = MovieWriter::create(path, MovieFileType::QuickTime);
    ASSERT_TRUE(created);
    MovieWriter& writer = **created;
    VideoTrackSettings video;
    video.decoderConfiguration = fixtures::avcRecord();
    video.width = 16;
    video.height = 16;
    // Both tracks are added before a thread starts, since a track is refused once samples have
    // been appended.
    auto first = writer.addVideoTrack(video);
    PassthroughTrackSettings sound;
    sound.handlerType = fourCC("soun");
    // A passthrough track takes its sample entry as a complete box, so the leading size, 16, must
    // equal the length of this vector.
    sound.sampleEntry = {0, 0, 0, 16, 'l', 'p', 'c', 'm', 0, 0, 0, 0, 0, 0, 0, 1};
    sound.timescale = 1000;
    auto second = writer.addPassthroughTrack(sound);
    ASSERT_TRUE(first && second);
    constexpr int kCount = 300;
    // Runs in both threads and shares nothing but the writer. The tag reveals bytes from the other
    // track. The first byte repeats after 256 samples, but the length tells those apart: sample 0
    // has 100 bytes, sample 256 has 104.
    auto feed = [&writer](TrackId track, std::int32_t timescale, std::uint8_t tag) {
        for (int i = 0; i < kCount; ++i) {
            Bytes payload(100 + static_cast<std::size_t>(i % 7), tag);
            payload[0] = static_cast<std::uint8_t>(i);
            // Integer division keeps the times rising: steps of 20 at timescale 600, and 0, 33,
            // 66, 100 at timescale 1000.
            SampleInput input{payload.data(),  payload.size(),  Time::make(i * timescale / 30, timescale),
                              Time::invalid(), Time::invalid(), true};
            EXPECT_TRUE(writer.appendSample(track, input));
        }
    };
    std::thread a(feed, *first, 600, 0xAA);
    std::thread b(feed, *second, 1000, 0xBB);
    // Both threads must be done before finish, or samples could arrive while the file is being
    // completed.
    a.join();
    b.join();
    ASSERT_TRUE(writer.finish());

    auto movie = Movie::open(path);
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->tracks().size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
        const Track& track = movie->tracks()[t];
        // 300 samples at 30 per second last ten seconds, which makes about 20 chunks of half a
        // second. A single chunk per track would mean that the tracks were not interleaved.
        EXPECT_GT(track.sampleTable.chunkOffsets.size(), 10u);  // half-second chunks
        auto samples = movie->samples(track);
        ASSERT_TRUE(samples);
        ASSERT_EQ(samples->size(), static_cast<std::size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            auto data = movie->readSample((*samples)[static_cast<std::size_t>(i)]);
            ASSERT_TRUE(data);
            ASSERT_EQ(data->size(), 100 + static_cast<std::size_t>(i % 7));
            EXPECT_EQ((*data)[0], static_cast<std::uint8_t>(i));
            // Tracks come back in the order they were added, so index 0 is the video track with
            // tag 0xAA. The last byte is checked because the first one holds the counter.
            EXPECT_EQ(data->back(), t == 0 ? 0xAA : 0xBB);
        }
    }
}

}  // namespace
}  // namespace korvane::quicktime
