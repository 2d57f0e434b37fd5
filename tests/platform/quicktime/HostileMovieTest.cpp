// Tiny movies whose times are chosen to break arithmetic: each must open (the structure is sound)
// and then give a clean error, or a sane value, when its times are computed. Labelled core, so the
// suite also runs under UBSan, which turns any overflow left behind into a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/quicktime/Bytes.h"
#include "platform/quicktime/Movie.h"
#include "platform/quicktime/MovieWriter.h"
#include "tests/support/TestSupport.h"

namespace korvane::quicktime {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();

// The fields of a one-track movie of two 4-byte samples that the cases vary.
struct TinyMovie {
    // The durations agree with the sample table by default: two samples of 20 ticks make 40, and
    // with both timescales at 600 a movie tick is as long as a media tick. A case then changes
    // only what it wants to break.
    std::uint32_t movieTimescale = 600;
    std::uint64_t movieDuration = 40;
    std::uint64_t trackDuration = 40;
    std::uint32_t mediaTimescale = 600;
    std::uint64_t mediaDuration = 40;
    bool wideHeaders = false;  // version 1 mvhd, tkhd, mdhd (64-bit durations)
    bool wideEdits = true;     // version 1 elst
    // When this is empty, editList() writes no edit box at all, rather than one with no entries.
    std::vector<EditListEntry> edits;
    // Runs of (sample count, ticks per sample). The counts should add up to `sampleCount`, as
    // sampleTable() writes both without comparing them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> timeToSample = {{2, 20}};
    std::vector<std::pair<std::uint32_t, std::int32_t>> compositionOffsets;
    // The sample tables' claims: `tracks` alike, each with stsz's count of samples of one size, all
    // in one chunk at the start of a media data box of `mediaBytes` (zeros after the first 8).
    std::uint32_t tracks = 1;
    // Count times size is what each track claims to hold. By default that is 2 * 4 = 8 bytes,
    // exactly the media written.
    std::uint32_t sampleCount = 2;
    std::uint32_t sampleSize = 4;
    // Must be at least 8: tinyMovie() writes eight bytes first and subtracts them from this
    // unsigned value to get the padding.
    std::size_t mediaBytes = 8;
};

// Version 1 headers hold both times in 64 bits and version 0 in 32, so `wide` must match the
// version given to the enclosing full box, or the later fields shift.
void headerTimes(ByteWriter& w, bool wide) {
    w.uint(0, wide ? 8 : 4);  // creation
    w.uint(0, wide ? 8 : 4);  // modification
}

// The identity matrix, row by row. The first two columns are 16.16 fixed point, so 1.0 is 0x10000;
// the last column is 2.30, so its 1.0 is 0x40000000.
void matrix(ByteWriter& w) {
    for (std::uint32_t value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) {
        w.u32(value);
    }
}

// Writes the edit list of one track. Segment durations count in the movie timescale and media
// times in the media timescale, which is why cases with unequal timescales make the reader
// convert.
void editList(ByteWriter& w, const TinyMovie& m) {
    if (m.edits.empty()) {
        return;
    }
    const std::size_t edts = w.beginBox(fourCC("edts"));
    const std::size_t elst = w.beginFullBox(fourCC("elst"), m.wideEdits ? 1 : 0, 0);
    w.u32(m.edits.size());
    for (const auto& edit : m.edits) {
        w.uint(edit.segmentDuration, m.wideEdits ? 8 : 4);
        // The cast keeps the two's complement bits, so the -1 that marks an empty edit is stored
        // as all ones. The box version decides whether the field takes 8 bytes or 4.
        w.uint(static_cast<std::uint64_t>(edit.mediaTime), m.wideEdits ? 8 : 4);
        w.u32(0x10000);
    }
    w.endBox(elst);
    w.endBox(edts);
}

// Writes the smallest table that places the samples: one sample description, one chunk, and one
// size shared by all samples. `mdatBody` is the file offset where the chunk starts, and tracks
// written with the same value share the same media bytes.
void sampleTable(ByteWriter& w, const TinyMovie& m, std::uint64_t mdatBody) {
    const std::size_t stbl = w.beginBox(fourCC("stbl"));
    const std::size_t stsd = w.beginFullBox(fourCC("stsd"), 0, 0);
    w.u32(1);
    const std::size_t entry = w.beginBox(fourCC("twos"));
    w.zeros(6);
    w.u16(1);
    w.endBox(entry);
    w.endBox(stsd);
    const std::size_t stts = w.beginFullBox(fourCC("stts"), 0, 0);
    w.u32(m.timeToSample.size());
    for (const auto& [count, delta] : m.timeToSample) {
        w.u32(count);
        w.u32(delta);
    }
    w.endBox(stts);
    // Without offsets the table is left out, so presentation times equal decode times before edits
    // apply.
    if (!m.compositionOffsets.empty()) {
        const std::size_t ctts = w.beginFullBox(fourCC("ctts"), 0, 0);
        w.u32(m.compositionOffsets.size());
        for (const auto& [count, offset] : m.compositionOffsets) {
            w.u32(count);
            w.s32(offset);
        }
        w.endBox(ctts);
    }
    // One run: from chunk 1 on, each chunk holds `sampleCount` samples that use description 1. As
    // stco lists a single chunk, that chunk holds them all.
    const std::size_t stsc = w.beginFullBox(fourCC("stsc"), 0, 0);
    w.u32(1);
    w.u32(1);
    w.u32(m.sampleCount);
    w.u32(1);
    w.endBox(stsc);
    // A nonzero common size means no list of sizes follows the count. The count can therefore
    // claim millions of samples without making this box any longer.
    const std::size_t stsz = w.beginFullBox(fourCC("stsz"), 0, 0);
    w.u32(m.sampleSize);
    w.u32(m.sampleCount);
    w.endBox(stsz);
    const std::size_t stco = w.beginFullBox(fourCC("stco"), 0, 0);
    w.u32(1);
    w.u32(mdatBody);
    w.endBox(stco);
    w.endBox(stbl);
}

void track(ByteWriter& w, const TinyMovie& m, std::uint32_t id, std::uint64_t mdatBody);

// ftyp, mdat (two samples), moov with its tracks. About 400 bytes a track, plus the media.
Bytes tinyMovie(const TinyMovie& m) {
    Bytes out;
    ByteWriter w(out);
    const std::size_t ftyp = w.beginBox(fourCC("ftyp"));
    w.fourcc(fourCC("qt  "));
    w.u32(0);
    w.fourcc(fourCC("qt  "));
    w.endBox(ftyp);
    const std::size_t mdat = w.beginBox(fourCC("mdat"));
    // Taken right after the box header, so it is the offset of the first media byte: 20 bytes of
    // ftyp and 8 of mdat header give 28. Writing mdat ahead of moov makes this offset known before
    // the sample tables need it.
    const std::uint64_t mdatBody = w.size();
    w.bytes({1, 2, 3, 4, 5, 6, 7, 8});
    w.zeros(m.mediaBytes - 8);
    w.endBox(mdat);

    const std::size_t moov = w.beginBox(fourCC("moov"));
    const std::size_t mvhd = w.beginFullBox(fourCC("mvhd"), m.wideHeaders ? 1 : 0, 0);
    headerTimes(w, m.wideHeaders);
    w.u32(m.movieTimescale);
    w.uint(m.movieDuration, m.wideHeaders ? 8 : 4);
    w.u32(0x10000);
    w.u16(0x100);
    w.zeros(10);
    matrix(w);
    w.zeros(24);
    // The next free track id: the loop below hands out 1 to `tracks`, so this is one more than the
    // last.
    w.u32(m.tracks + 1);
    w.endBox(mvhd);
    for (std::uint32_t id = 1; id <= m.tracks; ++id) {
        track(w, m, id, mdatBody);
    }
    w.endBox(moov);
    return out;
}

// Writes one sound track in the order tkhd, optional edits, mdia. Its three header versions switch
// together with `wideHeaders`, while the edit list has its own switch, so a case can pair 32-bit
// headers with 64-bit edits.
void track(ByteWriter& w, const TinyMovie& m, std::uint32_t id, std::uint64_t mdatBody) {
    const std::size_t trak = w.beginBox(fourCC("trak"));
    const std::size_t tkhd = w.beginFullBox(fourCC("tkhd"), m.wideHeaders ? 1 : 0, 3);
    headerTimes(w, m.wideHeaders);
    w.u32(id);
    w.u32(0);
    w.uint(m.trackDuration, m.wideHeaders ? 8 : 4);
    w.zeros(16);
    matrix(w);
    w.u32(0);
    w.u32(0);
    w.endBox(tkhd);
    editList(w, m);
    const std::size_t mdia = w.beginBox(fourCC("mdia"));
    const std::size_t mdhd = w.beginFullBox(fourCC("mdhd"), m.wideHeaders ? 1 : 0, 0);
    headerTimes(w, m.wideHeaders);
    w.u32(m.mediaTimescale);
    w.uint(m.mediaDuration, m.wideHeaders ? 8 : 4);
    w.u16(0x55C4);
    w.u16(0);
    w.endBox(mdhd);
    const std::size_t hdlr = w.beginFullBox(fourCC("hdlr"), 0, 0);
    w.fourcc(fourCC("mhlr"));
    // A sound handler, not a metadata one, is what makes timedMetadataGroups() fail for this track
    // even when its times are fine.
    w.fourcc(fourCC("soun"));
    w.zeros(13);
    w.endBox(hdlr);
    const std::size_t minf = w.beginBox(fourCC("minf"));
    sampleTable(w, m, mdatBody);
    w.endBox(minf);
    w.endBox(mdia);
    w.endBox(trak);
}

TinyMovie withEdits(std::vector<EditListEntry> edits) {
    TinyMovie m;
    m.edits = std::move(edits);
    return m;
}

// With unequal timescales an empty edit has to be scaled by media / movie before it can shift
// samples. A zero on either side tests the division.
TinyMovie withTimescales(std::uint32_t movie, std::uint32_t media, std::vector<EditListEntry> edits = {}) {
    TinyMovie m = withEdits(std::move(edits));
    m.movieTimescale = movie;
    m.mediaTimescale = media;
    return m;
}

// Switches to version 1 headers, since the 32-bit duration fields of version 0 could not hold the
// values passed here.
TinyMovie withWideDurations(std::uint64_t duration) {
    TinyMovie m;
    m.wideHeaders = true;
    m.movieDuration = duration;
    m.trackDuration = duration;
    m.mediaDuration = duration;
    return m;
}

// Leaves `sampleCount` at 2, so the runs passed in should cover two samples.
TinyMovie withTimes(std::vector<std::pair<std::uint32_t, std::uint32_t>> deltas,
                    std::vector<std::pair<std::uint32_t, std::int32_t>> offsets,
                    std::vector<EditListEntry> edits = {}) {
    TinyMovie m = withEdits(std::move(edits));
    m.timeToSample = std::move(deltas);
    m.compositionOffsets = std::move(offsets);
    return m;
}

struct HostileCase {
    const char* name;
    TinyMovie movie;
    int samplesError;  // 0: samples() succeeds
    int groupsError;   // what timedMetadataGroups() fails with (never a mebx track here)
    // With samples(): the two samples' presentation times.
    std::optional<std::pair<std::int64_t, std::int64_t>> presentation = std::nullopt;
    // Replaced only by the case whose error is expected to speak of the timescale. Errors from
    // samples() are checked for "track 1" whatever this says.
    const char* groupsErrorMentions = "track 1";
};

class HostileTimes : public ::testing::TestWithParam<HostileCase> {};

// Opening must succeed in each case, because only the times are bad and not the boxes. The failure
// is expected later, from samples() and timedMetadataGroups(), as an error with a code and a
// message that names what is wrong.
TEST_P(HostileTimes, GiveACleanErrorOrASaneValue) {
    const HostileCase& c = GetParam();
    auto movie = Movie::openBytes(tinyMovie(c.movie));
    ASSERT_TRUE(movie) << movie.error().localizedDescription();
    ASSERT_EQ(movie->tracks().size(), 1u);
    const Track& track = movie->tracks()[0];
    // With a movie timescale of 0, a plain floating-point division of 40 by 0 would give infinity,
    // which this rejects.
    EXPECT_TRUE(std::isfinite(movie->durationSeconds()));
    EXPECT_GE(movie->durationSeconds(), 0.0);

    auto samples = movie->samples(track);
    if (c.samplesError != 0) {
        ASSERT_FALSE(samples);
        EXPECT_EQ(samples.error().domain(), kQuickTimeErrorDomain);
        EXPECT_EQ(samples.error().code(), c.samplesError) << samples.error().localizedDescription();
        EXPECT_NE(samples.error().localizedDescription().find("track 1"), std::string::npos)
            << samples.error().localizedDescription();
    } else {
        ASSERT_TRUE(samples) << samples.error().localizedDescription();
        ASSERT_EQ(samples->size(), 2u);
        // Cases without expected times check only that two samples come back.
        if (c.presentation) {
            EXPECT_EQ(samples->at(0).presentationTime, c.presentation->first);
            EXPECT_EQ(samples->at(1).presentationTime, c.presentation->second);
        }
    }
    // This fails even in cases where samples() succeeds. The code tells the reasons apart:
    // Unsupported for a track whose times hold up, Malformed for most of those whose times do not.
    auto groups = movie->timedMetadataGroups(track);
    ASSERT_FALSE(groups);
    EXPECT_EQ(groups.error().code(), c.groupsError) << groups.error().localizedDescription();
    EXPECT_NE(groups.error().localizedDescription().find(c.groupsErrorMentions), std::string::npos)
        << groups.error().localizedDescription();
}

constexpr int kMalformed = kQuickTimeErrorMalformed;
constexpr int kUnsupported = kQuickTimeErrorUnsupported;

// A sample's presentation time is its decode time plus composition offset, minus the edit's media
// time, plus the scaled empty edits. The plain case gives 0 + 10 and 20 + 10. Two empty edits of
// 2^62 add up to 2^63, one past the largest int64. Scaling 2^40 by 2^31 gives 2^71. An empty edit
// of kInt64Max - 10 still fits the first sample but puts the second 10 past the end. A zero movie
// timescale does no harm without edits, as nothing is scaled by it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTimes,
    ::testing::Values(
        // The shape every other case bends: an empty edit of 10 movie ticks, then media from 0.
        HostileCase{"plain_empty_edit_then_media", withEdits({{10, -1}, {40, 0}}), 0, kUnsupported,
                    std::pair<std::int64_t, std::int64_t>{10, 30}},
        HostileCase{"elst_media_time_int64_min", withEdits({{40, kInt64Min}}), kMalformed, kMalformed},
        HostileCase{"elst_media_time_int64_min_after_empty_edit", withEdits({{10, -1}, {40, kInt64Min}}),
                    kMalformed, kMalformed},
        HostileCase{"elst_media_time_below_minus_one", withEdits({{40, -2}}), kMalformed, kMalformed},
        HostileCase{"elst_media_time_int64_max", withEdits({{40, kInt64Max}}), 0, kUnsupported,
                    std::pair<std::int64_t, std::int64_t>{-kInt64Max, 20 - kInt64Max}},
        HostileCase{"elst_empty_edits_overflow", withEdits({{1ull << 62, -1}, {1ull << 62, -1}, {40, 0}}),
                    kMalformed, kMalformed},
        HostileCase{"elst_empty_edit_uint64_max", withEdits({{kUint64Max, -1}, {40, 0}}), kMalformed,
                    kMalformed},
        HostileCase{"elst_empty_edit_scaled_past_64_bits",
                    withTimescales(1, 0x80000000u, {{1ull << 40, -1}, {40, 0}}), kMalformed, kUnsupported},
        HostileCase{"elst_empty_edit_shifts_samples_past_64_bits", withEdits({{kInt64Max - 10, -1}, {40, 0}}),
                    kMalformed, kMalformed},
        HostileCase{"elst_empty_edit_with_zero_movie_timescale", withTimescales(0, 600, {{10, -1}, {40, 0}}),
                    kMalformed, kMalformed},
        HostileCase{"elst_version0_media_time_int32_min",
                    [] {
                        // A version 0 entry stores this in 32 bits, so the reader must extend the
                        // sign. Read as unsigned it would be 2147483648, an acceptable media time,
                        // and the expected Malformed error would not come.
                        TinyMovie m = withEdits({{40, std::numeric_limits<std::int32_t>::min()}});
                        m.wideEdits = false;
                        return m;
                    }(),
                    kMalformed, kMalformed},
        HostileCase{"zero_timescale", withTimescales(600, 0), kMalformed, kMalformed},
        HostileCase{"zero_movie_timescale_without_edits", withTimescales(0, 600), 0, kUnsupported,
                    std::pair<std::int64_t, std::int64_t>{0, 20}},
        HostileCase{"media_timescale_beyond_int32", withTimescales(600, 0xFFFFFFFFu), 0, kUnsupported,
                    std::nullopt, "timescale"},
        HostileCase{"durations_uint64_max", withWideDurations(kUint64Max), 0, kUnsupported},
        HostileCase{"stts_delta_uint32_max", withTimes({{2, 0xFFFFFFFFu}}, {}), 0, kUnsupported,
                    std::pair<std::int64_t, std::int64_t>{0, 0xFFFFFFFF}},
        HostileCase{"ctts_offset_int32_min",
                    withTimes({{2, 20}}, {{2, std::numeric_limits<std::int32_t>::min()}}), 0, kUnsupported,
                    std::pair<std::int64_t, std::int64_t>{-2147483648, -2147483628}},
        HostileCase{"ctts_offset_then_empty_edit_past_64_bits",
                    withTimes({{2, 20}}, {{2, std::numeric_limits<std::int32_t>::max()}},
                              {{kInt64Max - 1000, -1}, {40, 0}}),
                    kMalformed, kMalformed}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Sample tables that claim more samples than the file can hold, or than the reader lays out for
// one movie: a constant sample size leaves no table to bound the count, and a caller may lay out
// every track's samples at once. Such a movie is refused when it opens, before anything is
// allocated for its samples.
struct TableCase {
    const char* name;
    TinyMovie movie;
    const char* refusal;  // what the error says; null when the movie opens
};

// Builds tracks that all claim the same `count` samples of `size` bytes from the one shared chunk.
// The claim and `mediaBytes` are independent, so a case can claim far more than the file holds.
TinyMovie withSamples(std::uint32_t tracks, std::uint32_t count, std::uint32_t size, std::size_t mediaBytes) {
    TinyMovie m;
    m.tracks = tracks;
    m.sampleCount = count;
    m.sampleSize = size;
    m.mediaBytes = mediaBytes;
    // A single run covers the whole count, so the time table agrees with stsz and stays one entry
    // long even for 16M samples. The refusal then comes from the sizes and not from a mismatch
    // between tables.
    m.timeToSample = {{count, 20}};
    return m;
}

class HostileSampleTables : public ::testing::TestWithParam<TableCase> {};

// The accepted case lays out the samples of all its tracks, which shows that the limits leave
// ordinary movies alone and that tracks may share media bytes. The others must fail in openBytes()
// itself.
TEST_P(HostileSampleTables, AreRefusedBeforeTheirSamplesAreLaidOut) {
    const TableCase& c = GetParam();
    auto movie = Movie::openBytes(tinyMovie(c.movie));
    if (c.refusal == nullptr) {
        ASSERT_TRUE(movie) << movie.error().localizedDescription();
        ASSERT_EQ(movie->tracks().size(), c.movie.tracks);
        for (const Track& track : movie->tracks()) {
            auto samples = movie->samples(track);
            ASSERT_TRUE(samples) << samples.error().localizedDescription();
            EXPECT_EQ(samples->size(), c.movie.sampleCount);
        }
        return;
    }
    ASSERT_FALSE(movie);
    EXPECT_EQ(movie.error().domain(), kQuickTimeErrorDomain);
    EXPECT_EQ(movie.error().code(), kQuickTimeErrorLimit) << movie.error().localizedDescription();
    // Both limits use the same error code, so only the text shows which one refused the movie.
    EXPECT_NE(movie.error().localizedDescription().find(c.refusal), std::string::npos)
        << movie.error().localizedDescription();
}

// Serves as a sample count and as a media size: 2^24 one-byte samples exactly fill 2^24 bytes of
// media.
constexpr std::uint32_t k16M = 1u << 24;

// In the fourth case each track's claim fits the file, so only the total over the movie, 8 * 2^24
// = 134217728 samples, can refuse it. In the last case two samples of 2^32 - 1 bytes claim
// 8589934590 bytes of a small file.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSampleTables,
    ::testing::Values(TableCase{"eight_tracks_of_two_samples", withSamples(8, 2, 4, 8), nullptr},
                      TableCase{"a_track_of_16M_one_byte_samples_in_a_small_file", withSamples(1, k16M, 1, 8),
                                "more than the file's"},
                      TableCase{"eight_tracks_of_16M_one_byte_samples_in_a_small_file",
                                withSamples(8, k16M, 1, 8), "more than the file's"},
                      TableCase{"eight_tracks_of_16M_one_byte_samples_in_16MB_of_media",
                                withSamples(8, k16M, 1, k16M), "allocation limit"},
                      TableCase{"a_sample_size_past_the_file", withSamples(1, 2, 0xFFFFFFFFu, 8),
                                "more than the file's"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The writer takes sample times from callers that copy them from a source file: times it cannot
// store, or whose sums would leave 64 bits, are refused when appended or when the movie is laid out.
struct WriterCase {
    const char* name;
    std::int32_t trackTimescale;
    std::function<Status(MovieWriter&, TrackId)> append;  // fails, or leaves finish() to fail
};

// Appends one four-byte sample and passes on the writer's status. Decode time and duration stay
// invalid, meaning not given, unless a case sets them.
Status appendAt(MovieWriter& writer, TrackId track, Time presentation, Time decode = Time::invalid(),
                Time duration = Time::invalid()) {
    // Static, so the pointer put in `input` stays valid after this function returns.
    static const std::uint8_t kSample[4] = {1, 2, 3, 4};
    SampleInput input;
    input.data = kSample;
    input.size = sizeof kSample;
    input.presentationTime = presentation;
    input.decodeTime = decode;
    input.duration = duration;
    return writer.appendSample(track, input);
}

std::vector<std::uint8_t> soundEntry() {
    std::vector<std::uint8_t> entry;
    ByteWriter w(entry);
    const std::size_t box = w.beginBox(fourCC("twos"));
    w.zeros(6);
    w.u16(1);
    w.zeros(8);
    w.endBox(box);
    return entry;
}

class HostileWriterTimes : public ::testing::TestWithParam<WriterCase> {};

// Runs the case's appends and then, only if they were accepted, finish(). Either step may refuse
// the times, and the test does not say which, but the error must be an invalid argument and the
// output path must be empty after cancel().
TEST_P(HostileWriterTimes, AreRefusedAndLeaveNoFile) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("out.mov");
    auto writer = MovieWriter::create(path, MovieFileType::QuickTime);
    ASSERT_TRUE(writer);
    PassthroughTrackSettings settings;
    settings.handlerType = fourCC("soun");
    settings.sampleEntry = soundEntry();
    settings.timescale = GetParam().trackTimescale;
    auto track = (*writer)->addPassthroughTrack(settings);
    ASSERT_TRUE(track);
    // Nanosecond movie ticks make the conversion from track to movie time multiply by up to 10^9.
    // Times that fit the track can then still overflow as movie ticks.
    ASSERT_TRUE((*writer)->setMovieTimescale(1'000'000'000));
    Status appended = GetParam().append(**writer, *track);
    Status finished = appended ? (*writer)->finish() : appended;
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().code(), kQuickTimeErrorInvalidArgument)
        << finished.error().localizedDescription();
    (*writer)->cancel();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Half of kInt64Max seconds overflows once multiplied by a track timescale of 10^9. The empty edit
// case starts at 2^59 seconds, which fits a track timescale of 1 but is about 5.8e26 movie ticks.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileWriterTimes,
    ::testing::Values(
        WriterCase{
            "presentation_int64_max_ticks", 600,
            [](MovieWriter& w, TrackId track) { return appendAt(w, track, Time::make(kInt64Max, 600)); }},
        WriterCase{"decode_int64_min_ticks", 600,
                   [](MovieWriter& w, TrackId track) {
                       return appendAt(w, track, Time::zero(), Time::make(kInt64Min, 600));
                   }},
        WriterCase{
            "presentation_overflows_the_track_timescale", 1'000'000'000,
            [](MovieWriter& w, TrackId track) { return appendAt(w, track, Time::make(kInt64Max / 2, 1)); }},
        WriterCase{"duration_overflows_the_track_timescale", 1'000'000'000,
                   [](MovieWriter& w, TrackId track) {
                       return appendAt(w, track, Time::zero(), Time::invalid(), Time::make(kInt64Max / 2, 1));
                   }},
        WriterCase{"decode_times_far_apart", 600,
                   [](MovieWriter& w, TrackId track) {
                       // The two samples lie 2^60 ticks apart, while a time-to-sample delta has 32
                       // bits. An early failure is returned at once, so a refusal of the first
                       // sample also counts.
                       if (Status s = appendAt(w, track, Time::make(-(1ll << 59), 600)); !s) {
                           return s;
                       }
                       return appendAt(w, track, Time::make(1ll << 59, 600));
                   }},
        WriterCase{"composition_offsets_span_past_31_bits", 600,
                   [](MovieWriter& w, TrackId track) {
                       if (Status s = appendAt(w, track, Time::make(0, 600), Time::make(0, 600)); !s) {
                           return s;
                       }
                       // The first sample has an offset of 0. This one is presented at 2^31 + 1
                       // and decoded at 1, an offset of 2^31, one more than a signed 32-bit field
                       // can hold.
                       return appendAt(w, track, Time::make((1ll << 31) + 1, 600), Time::make(1, 600));
                   }},
        WriterCase{
            "empty_edit_past_64_bits_of_movie_ticks", 1,
            [](MovieWriter& w, TrackId track) { return appendAt(w, track, Time::make(1ll << 59, 1)); }},
        WriterCase{"segment_past_64_bits_of_movie_ticks", 1,
                   [](MovieWriter& w, TrackId track) {
                       // Six samples 2^32 - 1 ticks apart: over 2.5e19 nanoseconds of movie time.
                       for (std::int64_t i = 0; i < 6; ++i) {
                           // Each gap is the largest delta that 32 bits can store, so no single
                           // step is out of range and only the sum is.
                           if (Status s = appendAt(w, track, Time::make(i * 0xFFFFFFFFll, 1)); !s) {
                               return s;
                           }
                       }
                       // Success here hands the decision to finish(), which then has to refuse the
                       // movie.
                       return Status{};
                   }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace korvane::quicktime
