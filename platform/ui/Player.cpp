/*
 * Plays a movie by showing, on the GUI thread, frames that one worker thread decodes ahead, while
 * a second worker writes the sound to a device. Player starts both workers for each item and joins
 * them before it takes another item or is destroyed. On a timer tick it takes the due frames from
 * the decoder's queue, keeps the latest and asks its layers to repaint; a PlayerLayer paints the
 * frame that Player holds. The first decoded frame starts the clock, which lets the sound thread
 * go on, and pausing holds that thread again. Each worker's shared state is guarded by its own
 * mutex or is atomic.
 */
#include "platform/ui/Player.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base/Console.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/ui/SoundOutput.h"

namespace korvane {

namespace {

// Bounds the memory held by waiting pictures: at 1920 by 1080 with 4 bytes a pixel, one takes
// about 8.3 MB and six take about 50 MB.
constexpr std::size_t kFramesAhead = 6;
// About half the 16.7 ms that a frame lasts at 60 a second, so a due frame does not wait long for
// a tick.
constexpr int kTickMilliseconds = 8;
// Sound goes to the device in pieces this long, so that pausing and stopping take effect quickly.
constexpr int kSoundPiecesPerSecond = 50;

// A BGRA picture as an image that keeps the buffer alive instead of copying it.
QImage imageOf(const PixelBufferPtr& buffer) {
    // A shared_ptr on the heap, owned by the image. Qt calls the cleanup function when the last
    // copy of the image goes, and only then is this hold on the buffer released.
    auto* keeper = new PixelBufferPtr(buffer);
    return QImage(
        buffer->baseAddress(), buffer->width(), buffer->height(),
        static_cast<qsizetype>(buffer->bytesPerRow()), QImage::Format_ARGB32,
        [](void* held) { delete static_cast<PixelBufferPtr*>(held); }, keeper);
}

}  // namespace

// Decodes one item on its own thread into a small queue; stops when told or when the item ends.
struct Player::Decoder {
    struct Frame {
        QImage image;
        double time = 0;
    };

    std::mutex mutex;
    // Only the decoding thread waits on this; tick() signals it after taking frames, and stop()
    // signals it to end the wait.
    std::condition_variable room;
    std::deque<Frame> frames;
    bool finished = false;  // no more frames will come
    bool failed = false;
    bool stopping = false;
    // How the track's pictures are turned for display (no translation); known once reading starts.
    QTransform orientation;
    std::thread thread;

    // The body of the decoding thread. Other than a stop, its ways out pass through finish(),
    // since tick() learns only from `finished` that no frame will follow.
    void run(const Url& url, double startSeconds, double endSeconds) {
        auto reader = AssetReader::make(Asset::make(url));
        AssetReaderTrackOutputPtr output;
        if (reader) {
            const auto tracks = (*reader)->asset()->tracksWithMediaType(MediaType::Video);
            if (!tracks.empty()) {
                output =
                    AssetReaderTrackOutput::make(tracks.front(), ReaderOutputSettings{PixelFormat::BGRA32});
                (*reader)->addOutput(output);
            }
        }
        if (!output || !(*reader)->startReading()) {
            consoleLog("The movie " + url.path() + " cannot be played");
            return finish(true);
        }
        {
            // Published before the first frame is queued, so a tick that takes a frame also finds
            // its orientation. The translation is left out because PlayerLayer turns the picture
            // about its centre.
            const AffineTransform turn = output->track()->preferredTransform();
            std::lock_guard lock(mutex);
            orientation = QTransform(turn.a, turn.b, turn.c, turn.d, 0, 0);
        }
        while (SampleBufferPtr sample = output->copyNextSampleBuffer()) {
            if (!sample->imageBuffer()) {
                continue;
            }
            const double time = sample->presentationTimeStamp().seconds();
            // The end itself is excluded, and the small margin absorbs rounding: with an end of
            // 2.0 at 30 frames a second, the frame at 1.967 is the last one and the frame at 2.0
            // is not shown. Reaching the end is no failure.
            if (time + 1e-6 >= endSeconds) {
                (*reader)->cancelReading();
                return finish(false);
            }
            std::unique_lock lock(mutex);
            // Reading begins at the start of the movie, so earlier frames are decoded and thrown
            // away. When stopping, the frame falls through to the wait, which returns at once, so
            // a long skip can be broken off.
            if (time + 1e-6 < startSeconds && !stopping) {
                continue;
            }
            // Holds the decoder once six frames are waiting. The wait releases the mutex, so
            // tick() can take frames meanwhile.
            room.wait(lock, [this] { return stopping || frames.size() < kFramesAhead; });
            if (stopping) {
                (*reader)->cancelReading();
                break;
            }
            frames.push_back({imageOf(sample->imageBuffer()), time});
        }
        // Frames queued before a read error stay in the queue and are still shown before the
        // player reports the failure.
        finish((*reader)->status() == AssetReader::Status::Failed);
    }

    void finish(bool withFailure) {
        std::lock_guard lock(mutex);
        finished = true;
        failed = withFailure;
    }

    void stop() {
        {
            // Set under the mutex so that the decoder cannot miss the signal between testing its
            // condition and going to sleep. The lock is released before the join, because the
            // thread needs it in order to end.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        room.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// Plays one item's sound on its own thread while the player's clock runs: it starts with the first
// picture and waits while paused. Without a sound track, or without a device, the item plays silent.
struct Player::Sound {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;  // the clock runs
    bool stopping = false;
    std::atomic<float> volume{1};
    // Counts frames handed to the device, which may not have been heard yet.
    std::atomic<std::int64_t> framesPlayed{0};
    std::thread thread;

    void run(const Url& url, double startSeconds, double endSeconds) {
        const LinearPcmFormat format;
        auto reader = AssetReader::make(Asset::make(url));
        if (!reader) {
            return;
        }
        const auto tracks = (*reader)->asset()->tracksWithMediaType(MediaType::Audio);
        // An item without sound is normal, so nothing is logged.
        if (tracks.empty()) {
            return;
        }
        const auto output = AssetReaderTrackOutput::make(tracks.front(), ReaderOutputSettings(format));
        (*reader)->addOutput(output);
        (*reader)->setTimeRange(partOf(startSeconds, endSeconds));
        if (!(*reader)->startReading()) {
            consoleLog("The sound of " + url.path() + " cannot be played");
            return;
        }
        auto device = SoundOutput::open(format);
        if (!device) {
            consoleLog("Playing without sound: " + device.error().localizedDescription());
            return;
        }
        while (const SampleBufferPtr buffer = output->copyNextSampleBuffer()) {
            if (!play(*buffer, **device, format)) {
                break;
            }
        }
        (*reader)->cancelReading();
        waitUntilHeard(**device);
    }

    static TimeRange partOf(double startSeconds, double endSeconds) {
        const Time start = Time::makeWithSeconds(startSeconds, 600);
        // An endless part has no number of seconds to convert, so infinity is mapped to its own
        // value.
        const Time end =
            std::isfinite(endSeconds) ? Time::makeWithSeconds(endSeconds, 600) : Time::positiveInfinity();
        return TimeRange::fromTimeToTime(start, end);
    }

    // False when the player stopped or the device failed.
    bool play(const SampleBuffer& buffer, SoundOutput& device, const LinearPcmFormat& format) {
        // Works on a copy, so that changing the volume does not alter the reader's buffer.
        std::vector<std::int16_t> samples(buffer.data().size() / sizeof(std::int16_t));
        std::memcpy(samples.data(), buffer.data().data(), samples.size() * sizeof(std::int16_t));
        const auto channels = static_cast<std::size_t>(format.channelCount);
        // Whole frames times channels, so a piece never splits a frame: 44100 Hz in stereo gives
        // 882 frames, or 1764 samples, for 20 ms.
        const std::size_t piece =
            static_cast<std::size_t>(format.sampleRate / kSoundPiecesPerSecond) * channels;
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            // Asked before each piece, so a pause or a stop takes hold between two pieces and not
            // only at the end of a buffer.
            if (!waitForClock()) {
                return false;
            }
            const std::size_t count = std::min(piece, samples.size() - at);
            // Scaled just before writing, so a new volume applies from the next piece on.
            scale(samples.data() + at, count);
            const auto frames = static_cast<std::int64_t>(count / channels);
            // The namespace is spelled out because Status alone means the player's own state
            // inside Player.
            const korvane::Status written = device.write(samples.data() + at, frames);
            if (!written) {
                consoleLog("The sound stopped: " + written.error().localizedDescription());
                return false;
            }
            framesPlayed += frames;
        }
        return true;
    }

    // Waits while paused; false when stopping.
    bool waitForClock() {
        std::unique_lock lock(mutex);
        // The clock starts with the first picture, so until then the thread waits here even while
        // the player is playing.
        changed.wait(lock, [this] { return running || stopping; });
        return !stopping;
    }

    void scale(std::int16_t* samples, std::size_t count) const {
        // With the gain kept between 0 and 1 the product stays within 16 bits: -32768 at 0.5
        // becomes -16384.
        const float gain = std::clamp(volume.load(), 0.0f, 1.0f);
        if (gain == 1.0f) {
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            samples[i] = static_cast<std::int16_t>(std::lround(static_cast<float>(samples[i]) * gain));
        }
    }

    // The last pieces play out unless the player stops first (closing the device drops them).
    void waitUntilHeard(const SoundOutput& device) {
        std::unique_lock lock(mutex);
        while (!stopping && device.queuedFrames() > 0) {
            // The device does not signal `changed`, so its queue is looked at every 20 ms; stop()
            // still ends the wait at once.
            changed.wait_for(lock, std::chrono::milliseconds(1000 / kSoundPiecesPerSecond));
        }
    }

    void setRunning(bool value) {
        {
            std::lock_guard lock(mutex);
            running = value;
        }
        changed.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

Player::Player() : m_timer(new QTimer(this)) {
    m_timer->setInterval(kTickMilliseconds);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
}

Player::~Player() {
    stopDecoding();
}

// Joins both threads before their objects are freed, since the threads hold plain pointers to
// them. The caller waits until each thread has finished the call it is in.
void Player::stopDecoding() {
    if (m_decoder) {
        m_decoder->stop();
        m_decoder.reset();
    }
    if (m_sound) {
        m_sound->stop();
        m_sound.reset();
    }
}

void Player::setVolume(float volume) {
    m_volume = volume;
    // The volume is atomic, so the sound thread reads it without the mutex. m_volume keeps it for
    // items set later.
    if (m_sound) {
        m_sound->volume = volume;
    }
}

std::int64_t Player::soundFramesPlayed() const {
    // Starts again from 0 with each item, because each gets a new Sound.
    return m_sound ? m_sound->framesPlayed.load() : 0;
}

void Player::replaceCurrentItem(std::optional<Url> item, double startSeconds, double endSeconds) {
    // Comes first: the old threads must be gone before the state they feed is reset.
    stopDecoding();
    m_timer->stop();
    m_item = std::move(item);
    m_frame = QImage();
    m_orientation = QTransform();
    m_frameTime = 0;
    m_framesShown = 0;
    m_clockRunning = false;
    m_clockOffset = 0;
    m_status = m_item ? Status::paused : Status::idle;
    if (m_item) {
        m_decoder = std::make_shared<Decoder>();
        // Decoding starts right away and not at play(), so frames are usually waiting when
        // playback begins.
        m_decoder->thread = std::thread([decoder = m_decoder.get(), url = *m_item, startSeconds, endSeconds] {
            decoder->run(url, startSeconds, endSeconds);
        });
        // Made for items without a sound track too, so m_sound exists whenever m_decoder does;
        // pause() and tick() use it without a test.
        m_sound = std::make_shared<Sound>();
        // Set before the thread starts, or the first pieces could go out at the default full
        // volume.
        m_sound->volume = m_volume;
        m_sound->thread = std::thread([sound = m_sound.get(), url = *m_item, startSeconds, endSeconds] {
            sound->run(url, startSeconds, endSeconds);
        });
    }
    for (const auto& layer : m_layers) {
        if (layer) {
            // The frame is empty now, so repainting removes the old item's picture.
            layer->update();
        }
    }
}

void Player::play() {
    // Only a paused item can start. After the end or a failure, replaceCurrentItem() has to be
    // called before it can play again.
    if (m_status != Status::paused) {
        return;
    }
    m_status = Status::playing;
    m_timer->start();
}

void Player::pause() {
    if (m_status != Status::playing) {
        return;
    }
    m_timer->stop();
    if (m_clockRunning) {
        m_clockOffset += static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
        m_clockRunning = false;
        m_sound->setRunning(false);
    }
    m_status = Status::paused;
}

void Player::tick() {
    if (!m_decoder) {
        return;
    }
    std::optional<Decoder::Frame> due;
    bool ended = false;
    bool failed = false;
    {
        // The lock covers just the exchange with the decoder; repainting is asked for after it is
        // released.
        std::lock_guard lock(m_decoder->mutex);
        if (!m_clockRunning && !m_decoder->frames.empty()) {
            // Time starts with the first frame, so a slow start drops nothing.
            m_clock.start();
            m_clockRunning = true;
            m_clockOffset -= m_decoder->frames.front().time;
            m_sound->setRunning(true);
        }
        const double now =
            m_clockRunning ? m_clockOffset + static_cast<double>(m_clock.nsecsElapsed()) / 1e9 : 0;
        // Frames whose time has come; when the GUI thread fell behind, only the latest is shown.
        while (!m_decoder->frames.empty() && m_decoder->frames.front().time <= now) {
            // With frames at 1.00, 1.04 and 1.08 waiting and `now` at 1.05, the first is
            // overwritten by the second, which is shown, and the third stays queued. m_framesShown
            // goes up by one.
            due = std::move(m_decoder->frames.front());
            m_decoder->frames.pop_front();
        }
        if (due) {
            m_orientation = m_decoder->orientation;
        }
        // The decoder sets `finished` after its last push, so together with an empty queue it
        // means that nothing more can come. The last frame can be taken and the end noticed in the
        // same tick.
        ended = m_decoder->finished && m_decoder->frames.empty();
        failed = m_decoder->failed;
    }
    // Frames may have been taken, so a decoder waiting on a full queue can go on.
    m_decoder->room.notify_all();
    if (due) {
        m_frame = std::move(due->image);
        m_frameTime = due->time;
        ++m_framesShown;
        for (const auto& layer : m_layers) {
            if (layer) {
                layer->update();
            }
        }
    }
    if (ended) {
        m_timer->stop();
        m_status = failed ? Status::failed : Status::ended;  // the last frame stays on screen
    }
}

void Player::attach(PlayerLayer* layer) {
    m_layers.emplace_back(layer);
}

PlayerLayer::PlayerLayer(std::shared_ptr<Player> player, QWidget* parent)
    : QWidget(parent), m_player(std::move(player)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Registers for repaints, so the player must not be null. The layer shares ownership, which
    // keeps the player alive as long as the layer.
    m_player->attach(this);
}

void PlayerLayer::setVideoGravity(ViewContentMode gravity) {
    m_gravity = gravity;
    update();
}

void PlayerLayer::paintEvent(QPaintEvent* /*event*/) {
    const QImage& frame = m_player->currentFrame();
    if (frame.isNull()) {
        return;
    }
    // The picture turned as the track says, then fitted or filled like any other.
    const QTransform& turn = m_player->orientation();
    const QSizeF picture(frame.size());
    // The size after turning: 1920 by 1080 with a quarter turn is shown as 1080 by 1920, and that
    // is the shape to fit.
    const QSizeF shown = turn.mapRect(QRectF(QPointF(), picture)).size();
    const QRectF target = aspectRect(shown, rect(), m_gravity);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    // The painter applies these to the picture in reverse: turn, then scale, then move to the
    // target's centre. The scale must follow the turn because it compares sizes after turning: a
    // target of 540 by 960 for 1080 by 1920 gives 0.5 both ways.
    painter.translate(target.center());
    painter.scale(target.width() / shown.width(), target.height() / shown.height());
    painter.setWorldTransform(turn, true);
    // Drawn centred on the origin, so the turn leaves its centre in place.
    painter.drawImage(QRectF(QPointF(-picture.width() / 2, -picture.height() / 2), picture), frame);
}

}  // namespace korvane
