// Sound out through ALSA. The device is the one KORVANE_SOUND_DEVICE names, else "default", which on
// a desktop reaches PulseAudio or PipeWire through their ALSA plugins and elsewhere the first card.
// ALSA's own devices "null" (discards) and "file:'PATH',raw" (records) serve machines without a
// sound card. platform/ui; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Error.h"
#include "platform/media/MediaTypes.h"

namespace korvane {

class SoundOutput {
public:
    // The device for interleaved 16-bit PCM of `format`, with about 100 ms queued at most; an Error
    // naming the device and ALSA's reason when it cannot be opened.
    static Result<std::unique_ptr<SoundOutput>> open(const LinearPcmFormat& format);
    // Stops at once: what is queued and not yet heard is dropped.
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    const std::string& deviceName() const { return m_deviceName; }
    // Queues `frameCount` frames, waiting while the queue is full. A gap in feeding (a pause) is
    // recovered from; a device that went away is an Error.
    Status write(const std::int16_t* samples, std::int64_t frameCount);
    // Frames written but not yet heard.
    std::int64_t queuedFrames() const;

private:
    struct Device;
    SoundOutput(std::unique_ptr<Device> device, std::string deviceName, int channelCount);

    std::unique_ptr<Device> m_device;
    std::string m_deviceName;
    int m_channelCount;
};

}  // namespace korvane
