// Helpers for the preparation tests: a completion spy that records what a completion got and on
// which thread, ffprobe/ffmpeg judges of the files written, and pictures made in memory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/image/Image.h"
#include "platform/media/core/Geometry.h"

namespace korvane::test {

inline constexpr auto kPreparationTimeout = std::chrono::seconds(180);
// Where the timing operations and still movies answer.
inline constexpr const char* kUserInitiatedQueue = "com.apple.root.user-initiated-qos";

// Records every call of a (success, error) completion; waits on the main run loop.
class CompletionSpy {
public:
    // A completion that records into this spy; it may outlive the spy.
    std::function<void(bool, std::optional<Error>)> completion();
    std::function<void(bool)> flagCompletion();
    // Runs the main run loop until the first call, then until every queue is idle, so a second
    // call would already have been counted. Answers whether a call came and the queues settled.
    bool wait();

    int calls() const;
    bool success() const;
    std::optional<Error> error() const;
    bool calledOnMainThread() const;
    std::string queueLabel() const;

private:
    struct State {
        std::mutex mutex;
        int calls = 0;
        bool success = false;
        std::optional<Error> error;
        bool onMain = false;
        std::string label;
        void record(bool success, std::optional<Error> error);
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct VideoProbe {
    int width = 0;
    int height = 0;
    int frames = 0;       // decoded frames of the first video stream
    std::string codec;    // codec_name
    double duration = 0;  // of the first video stream, seconds
    int videoStreams = 0;
    int audioStreams = 0;
    std::string formatName;  // "mov,mp4,m4a,3gp,3g2,mj2"
    std::string majorBrand;  // "qt  " for QuickTime, "isom"/"mp42" for MPEG-4
    std::string rotation;    // the display matrix rotation ffprobe reports, empty without one
};
VideoProbe probeVideo(const std::string& path);

// The presentation times (seconds) of the first video stream's frames.
std::vector<double> frameTimes(const std::string& path);

struct Colour {
    int r = 0, g = 0, b = 0;
};
// The first picture at or after `seconds`, as ffmpeg decodes it (stored orientation, no rotation
// applied), in RGB; empty when ffmpeg fails.
struct DecodedFrame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    Colour at(int x, int y) const;
    bool empty() const { return rgb.empty(); }
};
DecodedFrame decodeFrame(const std::string& path, double seconds, int width, int height);

// Close enough for colours that went through a lossy encoder.
bool near(const Colour& a, const Colour& b, int tolerance = 40);

// A BGRA picture with four flat quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right white.
Image quadrantImage(int width, int height, int orientation = 1);

// The ffmpeg -f framemd5 hashes of a file's first video stream, one line per frame (timestamps
// left out, so the lists compare whatever the timescale).
std::vector<std::string> frameHashes(const std::string& path);

// The colour-coded frame index (tests/platform/media/MediaFixtures.h) of the first picture at or after
// `seconds`; -1 when unreadable.
int frameIndexAt(const std::string& path, double seconds, int width, int height);

// A grey clip that brightens from 0 at the left edge to 255 at the right in its top half and
// darkens the same way in its bottom half: any scaling, cropping or turn shows in a few pixels,
// and grey survives any colour matrix.
bool makeGradientClip(const std::string& path, int width, int height, int frames,
                      const std::string& extra = {});
// Flat quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
bool makeQuadrantClip(const std::string& path, int width, int height, int frames,
                      const std::string& extra = {});
// Arguments that add a sine tone as an AAC track to makeColourClip and the above, ending a little
// before `seconds` so that the video's length stays the movie's.
std::string withAudio(double seconds);
// A movie with an AAC track and no video.
bool makeAudioOnlyFile(const std::string& path);

}  // namespace korvane::test
