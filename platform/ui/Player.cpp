#include "platform/ui/Player.h"

#include <QPainter>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base/Console.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"

namespace korvane {

namespace {

constexpr std::size_t kFramesAhead = 6;
constexpr int kTickMilliseconds = 8;

struct DecodedFrame {
    QImage image;
    double time = 0;
};

// A BGRA picture as an image that keeps the buffer alive instead of copying it.
QImage imageOf(const PixelBufferPtr& buffer) {
    auto* keeper = new PixelBufferPtr(buffer);
    return QImage(
        buffer->baseAddress(), buffer->width(), buffer->height(),
        static_cast<qsizetype>(buffer->bytesPerRow()), QImage::Format_ARGB32,
        [](void* held) { delete static_cast<PixelBufferPtr*>(held); }, keeper);
}

}  // namespace

// Decodes one item on its own thread into a small queue; stops when told or when the item ends.
struct Player::Decoder {
    std::mutex mutex;
    std::condition_variable room;
    std::deque<DecodedFrame> frames;
    bool finished = false;  // no more frames will come
    bool failed = false;
    bool stopping = false;
    std::thread thread;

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
        while (SampleBufferPtr sample = output->copyNextSampleBuffer()) {
            if (!sample->imageBuffer()) {
                continue;
            }
            const double time = sample->presentationTimeStamp().seconds();
            if (time + 1e-6 >= endSeconds) {
                (*reader)->cancelReading();
                return finish(false);
            }
            std::unique_lock lock(mutex);
            if (time + 1e-6 < startSeconds && !stopping) {
                continue;
            }
            room.wait(lock, [this] { return stopping || frames.size() < kFramesAhead; });
            if (stopping) {
                (*reader)->cancelReading();
                break;
            }
            frames.push_back({imageOf(sample->imageBuffer()), time});
        }
        finish((*reader)->status() == AssetReader::Status::Failed);
    }

    void finish(bool withFailure) {
        std::lock_guard lock(mutex);
        finished = true;
        failed = withFailure;
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        room.notify_all();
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

void Player::stopDecoding() {
    if (m_decoder) {
        m_decoder->stop();
        m_decoder.reset();
    }
}

void Player::replaceCurrentItem(std::optional<Url> item, double startSeconds, double endSeconds) {
    stopDecoding();
    m_timer->stop();
    m_item = std::move(item);
    m_frame = QImage();
    m_frameTime = 0;
    m_framesShown = 0;
    m_clockRunning = false;
    m_clockOffset = 0;
    m_status = m_item ? Status::paused : Status::idle;
    if (m_item) {
        m_decoder = std::make_shared<Decoder>();
        m_decoder->thread = std::thread([decoder = m_decoder.get(), url = *m_item, startSeconds, endSeconds] {
            decoder->run(url, startSeconds, endSeconds);
        });
    }
    for (const auto& layer : m_layers) {
        if (layer) {
            layer->update();
        }
    }
}

void Player::play() {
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
    }
    m_status = Status::paused;
}

void Player::tick() {
    if (!m_decoder) {
        return;
    }
    std::optional<DecodedFrame> due;
    bool ended = false;
    bool failed = false;
    {
        std::lock_guard lock(m_decoder->mutex);
        if (!m_clockRunning && !m_decoder->frames.empty()) {
            // Time starts with the first frame, so a slow start drops nothing.
            m_clock.start();
            m_clockRunning = true;
            m_clockOffset -= m_decoder->frames.front().time;
        }
        const double now =
            m_clockRunning ? m_clockOffset + static_cast<double>(m_clock.nsecsElapsed()) / 1e9 : 0;
        // Frames whose time has come; when the GUI thread fell behind, only the latest is shown.
        while (!m_decoder->frames.empty() && m_decoder->frames.front().time <= now) {
            due = std::move(m_decoder->frames.front());
            m_decoder->frames.pop_front();
        }
        ended = m_decoder->finished && m_decoder->frames.empty();
        failed = m_decoder->failed;
    }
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
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    painter.drawImage(aspectRect(frame.size(), rect(), m_gravity), frame);
}

}  // namespace korvane
