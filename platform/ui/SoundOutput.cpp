/*
 * Plays interleaved 16-bit sound through a blocking ALSA device. open picks the device, sets its
 * format and hands it to a new SoundOutput, which owns it until destruction; write then feeds it
 * and queuedFrames tells how much is still waiting. ALSA reports failures as negative codes, which
 * become Errors carrying the device name and ALSA's text.
 */
#include "platform/ui/SoundOutput.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace korvane {

namespace {

constexpr const char* kSoundErrorDomain = "KorvaneSoundErrorDomain";
// At 48000 Hz this is a queue of 4800 frames.
constexpr unsigned kLatencyMicroseconds = 100'000;

// An empty variable counts as unset.
std::string deviceFromEnvironment() {
    const char* named = std::getenv("KORVANE_SOUND_DEVICE");
    return named != nullptr && *named != '\0' ? named : "default";
}

Error soundError(const std::string& device, int code, const std::string& what) {
    return Error(kSoundErrorDomain, code,
                 "sound device \"" + device + "\": " + what + ": " + snd_strerror(code));
}

}  // namespace

// Owns the ALSA handle, so each early return in open closes what was opened. Dropping before
// closing discards the queued sound instead of playing it out.
struct SoundOutput::Device {
    snd_pcm_t* pcm = nullptr;
    ~Device() {
        if (pcm != nullptr) {
            snd_pcm_drop(pcm);
            snd_pcm_close(pcm);
        }
    }
};

// ALSA prints its own complaints on standard error; ours carry the same reason to whoever asked.
void quietAlsa(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
               const char* /*format*/, ...) {}

Result<std::unique_ptr<SoundOutput>> SoundOutput::open(const LinearPcmFormat& format) {
    // A static initialiser runs once, so the handler, which holds for the whole process, is set by
    // the first open alone.
    static const int quieted = snd_lib_error_set_handler(quietAlsa);
    (void)quieted;
    const std::string name = deviceFromEnvironment();
    auto device = std::make_unique<Device>();
    // Mode 0 opens the device blocking, which is what makes write wait while the queue is full.
    int result = snd_pcm_open(&device->pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (result < 0) {
        device->pcm = nullptr;
        return soundError(name, result, "cannot open it");
    }
    // ALSA converts rate and channels itself where the hardware cannot take ours.
    result = snd_pcm_set_params(device->pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                                static_cast<unsigned>(format.channelCount),
                                static_cast<unsigned>(format.sampleRate), 1, kLatencyMicroseconds);
    if (result < 0) {
        return soundError(name, result,
                          "cannot play 16-bit sound at " + std::to_string(format.sampleRate) + " Hz");
    }
    // The constructor is private, out of reach of make_unique.
    return std::unique_ptr<SoundOutput>(new SoundOutput(std::move(device), name, format.channelCount));
}

SoundOutput::SoundOutput(std::unique_ptr<Device> device, std::string deviceName, int channelCount)
    : m_device(std::move(device)), m_deviceName(std::move(deviceName)), m_channelCount(channelCount) {}

// Defined here because Device is an incomplete type in the header.
SoundOutput::~SoundOutput() = default;

Status SoundOutput::write(const std::int16_t* samples, std::int64_t frameCount) {
    while (frameCount > 0) {
        const snd_pcm_sframes_t written =
            snd_pcm_writei(m_device->pcm, samples, static_cast<snd_pcm_uframes_t>(frameCount));
        // Nothing was taken on a negative result, so after a recovery the same samples are offered
        // again.
        if (written < 0) {
            // An underrun (we paused feeding) or a suspend: prepare the device again and go on.
            const int recovered = snd_pcm_recover(m_device->pcm, static_cast<int>(written), 1);
            if (recovered < 0) {
                return soundError(m_deviceName, recovered, "cannot play");
            }
            continue;
        }
        // ALSA may take fewer frames than offered and counts frames, not samples: 1000 stereo
        // frames move the pointer by 2000.
        samples += written * m_channelCount;
        frameCount -= written;
    }
    return {};
}

std::int64_t SoundOutput::queuedFrames() const {
    snd_pcm_sframes_t delay = 0;
    // A device that cannot tell its delay, as after an underrun, counts as having nothing queued.
    if (snd_pcm_delay(m_device->pcm, &delay) < 0) {
        return 0;
    }
    return delay;
}

}  // namespace korvane
