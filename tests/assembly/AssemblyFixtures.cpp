/*
 * Builds the movies the assembly tests feed to the converters and the probes they use to judge the
 * results. Template movies and metadata copies go through the platform's own AssetWriter: all
 * inputs are added before startWriting(), the session starts at zero, each input is marked
 * finished after its last sample, and finish() waits for the file. Timed clips come from the
 * ffmpeg command line, and timedFrameIndex() reads back the pattern makeTimedClip() draws, so the
 * two must change together.
 */
#include "tests/assembly/AssemblyFixtures.h"

#include <algorithm>
#include <thread>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane::test {

namespace {

// Turns the asynchronous finishWriting into a blocking call. The answer is false when two minutes
// pass or when the writer ends in any status but Completed. The callback holds the group by shared
// pointer, so a late completion still finds it alive.
bool finish(const AssetWriterPtr& writer) {
    auto group = DispatchGroup::make();
    group->enter();
    writer->finishWriting([group] { group->leave(); });
    return group->wait(std::chrono::minutes(2)) && writer->status() == AssetWriter::Status::Completed;
}

// An input may refuse data while the writer is busy, so each sample is appended only once the
// input reports that it is ready.
void waitUntilReady(const AssetWriterInputPtr& input) {
    while (!input->isReadyForMoreMediaData()) {
        std::this_thread::yield();
    }
}

}  // namespace

bool writeTemplateMovie(const std::string& path, const Time& videoDuration,
                        const std::vector<TemplateTrack>& tracks) {
    auto writer = AssetWriter::make(Url::fileURLWithPath(path), FileType::QuickTimeMovie);
    if (!writer) {
        return false;
    }
    AssetWriterInputPtr video;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> pictures;
    // With a zero duration both pointers stay null and the frame loop below is skipped, which
    // leaves a movie of metadata tracks only.
    if (videoDuration > Time::zero()) {
        video = AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 64});
        pictures = AssetWriterInputPixelBufferAdaptor::make(video);
        (*writer)->addInput(video);
    }
    // Kept in the order of the tracks, so that adaptors[i] belongs to tracks[i] when the groups
    // are appended.
    std::vector<std::shared_ptr<AssetWriterInputMetadataAdaptor>> adaptors;
    for (const TemplateTrack& track : tracks) {
        auto hint = makeMetadataFormatDescription({{track.identifier, kMetadataDataTypeInt8}});
        if (!hint) {
            return false;
        }
        auto input = AssetWriterInput::make(MediaType::Metadata, std::nullopt, *hint);
        (*writer)->addInput(input);
        adaptors.push_back(AssetWriterInputMetadataAdaptor::make(input));
    }
    if (!(*writer)->startWriting()) {
        return false;
    }
    (*writer)->startSessionAtSourceTime(Time::zero());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TemplateTrack& track = tracks[i];
        MetadataItem item;
        // Splits the identifier at its slash: "mdta/app.test" gives the key space "mdta" from the
        // first four characters and the key "app.test" from the sixth on. The key space must
        // therefore be exactly four characters long.
        item.keySpace = track.identifier.substr(0, 4);
        item.key = track.identifier.substr(5);
        item.value = track.value;
        item.dataType = kMetadataDataTypeInt8;
        if (!adaptors[i]->appendTimedMetadataGroup({{item}, TimeRange::make(track.start, track.duration)})) {
            return false;
        }
        adaptors[i]->assetWriterInput()->markAsFinished();
    }
    if (video) {
        // Frames of 1/30 s, the last one shortened so that the track ends exactly at videoDuration.
        const Time frame = Time::make(1, 30);
        // A duration of one second gives thirty frames, at 0/30 to 29/30; the end itself gets no
        // frame.
        for (Time at = Time::zero(); at < videoDuration; at = at + frame) {
            auto picture = pictures->pixelBufferPool()->createPixelBuffer();
            if (!picture) {
                return false;
            }
            waitUntilReady(video);
            if (!pictures->appendPixelBuffer(*picture, at)) {
                return false;
            }
        }
        video->markAsFinished();
    }
    return finish(*writer);
}

bool writeMovieWithMetadata(const std::string& source, const std::string& path,
                            const std::vector<MetadataItem>& items) {
    auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(source)));
    auto writer = AssetWriter::make(Url::fileURLWithPath(path), FileType::QuickTimeMovie);
    if (!reader || !writer) {
        return false;
    }
    const auto tracks = (*reader)->asset()->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) {
        return false;
    }
    // Without output settings the reader hands out the samples as stored, and the input below,
    // also without settings, takes them without encoding.
    auto output = AssetReaderTrackOutput::make(tracks.front(), std::nullopt);
    (*reader)->addOutput(output);
    auto input = AssetWriterInput::make(MediaType::Video, std::nullopt);
    (*writer)->addInput(input);
    (*writer)->setMetadata(items);
    if (!(*writer)->startWriting() || !(*reader)->startReading()) {
        return false;
    }
    (*writer)->startSessionAtSourceTime(Time::zero());
    while (auto sample = output->copyNextSampleBuffer()) {
        waitUntilReady(input);
        if (!input->appendSampleBuffer(sample)) {
            return false;
        }
    }
    input->markAsFinished();
    return finish(*writer);
}

// The picture is drawn at a twentieth of the size, but at least 16x32, so that each of the sixteen
// bands has two rows or more. Band b shows floor(N / 2^(b-1)) mod 2: in frame 5 bands 1 and 3 are
// white and band 2 is black. The commas inside the expressions are escaped because a bare comma
// separates filters in ffmpeg.
bool makeTimedClip(const std::string& path, int width, int height, int fps, double seconds) {
    const std::string band = "floor(Y*16/H)";
    const std::string bit = "mod(floor(N/pow(2\\," + band + "-1))\\,2)";
    const std::string filter = "color=c=black:s=" + std::to_string(std::max(16, width / 20)) + "x" +
                               std::to_string(std::max(32, height / 20)) + ":r=" + std::to_string(fps) +
                               ",format=gray,geq=lum='if(eq(" + band + "\\,0)\\,255\\,if(between(" + band +
                               "\\,1\\,7)\\,255*" + bit + "\\,0))',scale=" + std::to_string(width) + ":" +
                               std::to_string(height) + ":flags=neighbor,format=yuv420p";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i " + shellQuote(filter) + " -t " + std::to_string(seconds) +
        " -c:v libx264 -preset ultrafast -g 30 -movie_timescale 600 " + shellQuote(path);
    return runCommand(command).exitCode == 0;
}

int timedFrameIndex(const PixelBuffer& picture) {
    const auto lightness = [&](int band) {
        // Samples the middle of a band, away from edges that scaling or coding may blur: at height
        // 320 a band has 20 rows, so band 0 is read at row 10 and band 15 at row 310.
        const Rgb pixel = pixelAt(picture, picture.width() / 2, (2 * band + 1) * picture.height() / 32);
        return (pixel.r + pixel.g + pixel.b) / 3;
    };
    // The fixed white top and black bottom tell the orientation; a picture turned upside down
    // fails here instead of giving a wrong number.
    if (lightness(0) < 200 || lightness(15) > 55) {
        return -1;
    }
    int index = 0;
    for (int band = 1; band <= 7; ++band) {
        const int value = lightness(band);
        if (value > 55 && value < 200) {
            return -1;
        }
        // Bands 1 and 3 white give 1 | 4 = 5. Seven bits reach 127, so frame 128 of a longer clip
        // reads as 0 again.
        index |= (value >= 200 ? 1 : 0) << (band - 1);
    }
    return index;
}

std::string probeStreams(const std::string& path) {
    return runCommand(
               "ffprobe -v error -show_entries stream=codec_type,codec_tag_string,width,height,start_time,"
               "duration,nb_frames -of compact=p=0 " +
               shellQuote(path))
        .output;
}

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    // The search goes on behind each hit, so overlapping occurrences are not counted: "aa" occurs
    // once in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Decodes the whole movie and throws the pictures away. ffmpeg prints its messages to the error
// stream, hence the redirection into the captured output.
std::string decodeComplaints(const std::string& path) {
    const auto result = runCommand("ffmpeg -v error -i " + shellQuote(path) + " -f null - 2>&1");
    if (result.exitCode != 0) {
        // The note keeps the result from being empty when ffmpeg fails without printing anything,
        // so a comparison with "" cannot pass by accident.
        return "ffmpeg exited with " + std::to_string(result.exitCode) + ": " + result.output;
    }
    return result.output;
}

}  // namespace korvane::test
