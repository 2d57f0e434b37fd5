/*
 * Records how an asynchronous completion was called, and makes and inspects media files for tests.
 * A spy's callbacks and getters meet in one State behind a mutex, so a callback may run on another
 * thread while the test waits; wait() belongs before the getters. The media helpers run ffmpeg and
 * ffprobe as shell commands with the path quoted, then parse their text or raw bytes. Input that
 * cannot be read shows up as zero, an empty result or -1, so tests assert on values. The clip
 * makers draw known patterns that decodeFrame() and near() can judge after an operation.
 */
#include "tests/preparation/PreparationTestSupport.h"

#include <cstdio>
#include <sstream>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane::test {

// The callback captures m_state and not the spy, so callbacks taken from one spy add to the same
// count, and a second call is noticed whichever of them made it.
std::function<void(bool, std::optional<Error>)> CompletionSpy::completion() {
    return [state = m_state](bool success, std::optional<Error> error) {
        state->record(success, std::move(error));
    };
}

std::function<void(bool)> CompletionSpy::flagCompletion() {
    // A completion without an error is stored with nullopt, so error() stays empty even when
    // success is false.
    return [state = m_state](bool success) { state->record(success, std::nullopt); };
}

// Thread and queue label are read here because they describe the caller; a getter would see the
// test's own thread. A repeated call overwrites the result but still raises the count.
void CompletionSpy::State::record(bool succeeded, std::optional<Error> failure) {
    std::lock_guard lock(mutex);
    ++calls;
    success = succeeded;
    error = std::move(failure);
    onMain = DispatchQueue::isMainThread();
    label = DispatchQueue::currentLabel();
}

bool CompletionSpy::wait() {
    // The condition takes the mutex through calls(), so wait() must not be entered with it held.
    // It accepts more than one call, which is why tests check calls() separately.
    return runUntilCalledAndIdle([this] { return calls() > 0; }, kPreparationTimeout);
}

int CompletionSpy::calls() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}
bool CompletionSpy::success() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->success;
}
std::optional<Error> CompletionSpy::error() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->error;
}
bool CompletionSpy::calledOnMainThread() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->onMain;
}
std::string CompletionSpy::queueLabel() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->label;
}

namespace {

std::string field(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The "=" is part of the prefix, so "width" cannot match a longer key that begins with it.
        // The first match wins, and the value keeps its trailing spaces: a brand of "qt  " stays
        // four characters long.
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

int toInt(const std::string& text) {
    try {
        // stoi throws on empty text and on "N/A", which is how an absent or unknown field arrives;
        // both become 0.
        return std::stoi(text);
    } catch (...) {
        return 0;
    }
}

double toDouble(const std::string& text) {
    try {
        return std::stod(text);
    } catch (...) {
        return 0;
    }
}

int countLines(const std::string& output, const std::string& text) {
    int count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        count += line == text ? 1 : 0;
    }
    return count;
}

}  // namespace

VideoProbe probeVideo(const std::string& path) {
    VideoProbe probe;
    // Restricted to the first video stream because field() takes the first match and would
    // otherwise mix streams. With -count_frames the number comes from decoding, not from what the
    // container declares.
    const auto video = runCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=width,height,nb_read_frames,codec_name,duration:stream_side_data=rotation "
        "-of default=noprint_wrappers=1 " +
        shellQuote(path));
    probe.width = toInt(field(video.output, "width"));
    probe.height = toInt(field(video.output, "height"));
    probe.frames = toInt(field(video.output, "nb_read_frames"));
    probe.codec = field(video.output, "codec_name");
    probe.duration = toDouble(field(video.output, "duration"));
    probe.rotation = field(video.output, "rotation");
    // A second run without a stream selection, since codec_type has to appear once per stream to
    // be counted.
    const auto streams = runCommand(
        "ffprobe -v error -show_entries stream=codec_type:format=format_name:format_tags=major_brand "
        "-of default=noprint_wrappers=1 " +
        shellQuote(path));
    probe.videoStreams = countLines(streams.output, "codec_type=video");
    probe.audioStreams = countLines(streams.output, "codec_type=audio");
    probe.formatName = field(streams.output, "format_name");
    probe.majorBrand = field(streams.output, "TAG:major_brand");
    return probe;
}

std::vector<double> frameTimes(const std::string& path) {
    const auto result = runCommand(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + shellQuote(path));
    std::vector<double> times;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            times.push_back(toDouble(line));
        }
    }
    return times;
}

Colour DecodedFrame::at(int x, int y) const {
    // Rows are packed, three bytes a pixel: in a frame 1080 wide, (2, 1) starts at (1080 + 2) * 3
    // = 3246. The frame must not be empty and the point must lie inside it.
    const auto offset = static_cast<std::size_t>(y * width + x) * 3;
    return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

DecodedFrame decodeFrame(const std::string& path, double seconds, int width, int height) {
    DecodedFrame frame;
    const std::string raw = path + ".frame.rgb";
    // Removed first so that a run that writes nothing cannot pass off an older picture as its own.
    std::remove(raw.c_str());
    // -noautorotate: the stored picture, so geometry checks see what was encoded.
    const auto result =
        runCommand("ffmpeg -v error -y -noautorotate -i " + shellQuote(path) + " -ss " +
                   std::to_string(seconds) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + shellQuote(raw));
    const std::string bytes = result.exitCode == 0 ? readFile(raw) : std::string();
    std::remove(raw.c_str());
    // A time past the end or a different picture size gives another byte count and so an empty
    // frame; 1080 × 1920 needs 6220800 bytes. Swapped sides give the same count, so callers pass
    // the stored width first.
    if (bytes.size() != static_cast<std::size_t>(width * height) * 3) {
        return frame;
    }
    frame.width = width;
    frame.height = height;
    frame.rgb.assign(bytes.begin(), bytes.end());
    return frame;
}

bool near(const Colour& a, const Colour& b, int tolerance) {
    // Each channel is held to the limit on its own, inclusively: with tolerance 10, red 245
    // matches 255 and 244 does not.
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Same layout as makeQuadrantClip(). The orientation is only handed to the image; the pixels stay
// as drawn. With an odd width the middle column counts as right: of 5 columns, 0 and 1 are left.
Image quadrantImage(int width, int height, int orientation) {
    auto buffer = PixelBuffer::create(width, height, PixelFormat::BGRA32).value();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            const Colour c = bottom ? (right ? Colour{255, 255, 255} : Colour{0, 0, 255})
                                    : (right ? Colour{0, 255, 0} : Colour{255, 0, 0});
            std::uint8_t* p = buffer->row(y) + static_cast<std::size_t>(x) * 4;
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
            p[3] = 255;
        }
    }
    return Image::withBitmap(buffer, false, 1, orientation);
}

std::vector<std::string> frameHashes(const std::string& path) {
    const auto result =
        runCommand("ffmpeg -v error -i " + shellQuote(path) + " -map 0:v:0 -c copy -f framemd5 -");
    std::vector<std::string> hashes;
    // Two failed reads would compare equal, so a test should also check the number of hashes.
    if (result.exitCode != 0) {
        return hashes;
    }
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // stream, dts, pts, duration, size, hash: keep size and hash.
        const auto comma = line.rfind(',');
        // Timestamps are left out, so a shift in time alone does not change the result.
        const auto before = line.rfind(',', comma - 1);
        hashes.push_back(line.substr(before + 1));
    }
    return hashes;
}

int frameIndexAt(const std::string& path, double seconds, int width, int height) {
    const DecodedFrame frame = decodeFrame(path, seconds, width, height);
    if (frame.empty()) {
        return -1;
    }
    // frameIndexOf() takes a pixel buffer, so the RGB bytes are reordered to BGRA with full alpha.
    auto picture = PixelBuffer::create(width, height, PixelFormat::BGRA32).value();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Colour c = frame.at(x, y);
            std::uint8_t* p = picture->row(y) + static_cast<std::size_t>(x) * 4;
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
            p[3] = 255;
        }
    }
    return frameIndexOf(*picture);
}

namespace {

bool makePatternClip(const std::string& path, int width, int height, int frames, const std::string& red,
                     const std::string& green, const std::string& blue, const std::string& extra) {
    // Converted and tagged as BT.709, so every reader decodes the colours the pattern was drawn with.
    const std::string filter = "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
                               ":r=30,format=gbrp,geq=r='" + red + "':g='" + green + "':b='" + blue +
                               "',scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
    // The extra arguments stand between the pattern input and the output options, so they can add
    // a second input with its codec. The colour source has no end of its own; -frames:v stops it.
    // Width and height must be even for yuv420p.
    return runCommand("ffmpeg -v error -y -f lavfi -i " + shellQuote(filter) + " " + extra + " -frames:v " +
                      std::to_string(frames) +
                      " -c:v libx264 -preset ultrafast -qp 10 -colorspace bt709 -color_primaries bt709 "
                      "-color_trc bt709 -color_range tv " +
                      shellQuote(path))
               .exitCode == 0;
}

}  // namespace

bool makeGradientClip(const std::string& path, int width, int height, int frames, const std::string& extra) {
    // Dividing by W-1 lets the last column reach 255. At width 1920, column 480 is about 64 in the
    // top half and 191 in the bottom, so a sideways shift and a vertical one both show.
    const std::string grey = "if(lt(Y\\,H/2)\\,X*255/(W-1)\\,255-X*255/(W-1))";
    return makePatternClip(path, width, height, frames, grey, grey, grey, extra);
}

// Red, green, blue and white in reading order: four different corners tell every quarter turn and
// mirroring apart.
bool makeQuadrantClip(const std::string& path, int width, int height, int frames, const std::string& extra) {
    const std::string top = "lt(Y\\,H/2)";
    const std::string left = "lt(X\\,W/2)";
    return makePatternClip(path, width, height, frames,
                           "if(" + top + "\\,if(" + left + "\\,255\\,0)\\,if(" + left + "\\,0\\,255))",
                           "if(" + top + "\\,if(" + left + "\\,0\\,255)\\,if(" + left + "\\,0\\,255))",
                           "if(" + top + "\\,0\\,255)", extra);
}

std::string withAudio(double seconds) {
    // The tone is 0.05 s shorter than asked, 0.15 s for 6 frames at 30 a second, because AAC codes
    // whole blocks of samples and can run past the requested end. The argument must exceed 0.05.
    return "-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds - 0.05) + " -c:a aac";
}

bool makeAudioOnlyFile(const std::string& path) {
    return runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac " +
                      shellQuote(path))
               .exitCode == 0;
}

}  // namespace korvane::test
