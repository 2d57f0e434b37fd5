// A movie player and the view that shows it. The player decodes its item with our own media engine
// on a thread of its own, a few frames ahead, and shows each frame at its time on the GUI thread; at
// the end it stays on the last frame. Its sound plays through the sound output on another thread,
// from the first picture on, and waits while the player is paused. platform/ui; main thread
// (decoding and sound run on their own threads).
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTransform>
#include <QWidget>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Url.h"
#include "platform/ui/ImageView.h"

class QTimer;

namespace korvane {

class PlayerLayer;

class Player : public QObject, public std::enable_shared_from_this<Player> {
public:
    enum class Status { idle, loading, playing, paused, ended, failed };

    Player();
    ~Player() override;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Stops the current item and loads `item` (none: shows nothing), paused at its start. With a
    // part given, it plays the frames from `startSeconds` up to (not including) `endSeconds` and
    // ends there; the frames before the part are decoded and skipped.
    void replaceCurrentItem(std::optional<Url> item, double startSeconds = 0,
                            double endSeconds = std::numeric_limits<double>::infinity());
    const std::optional<Url>& currentItem() const { return m_item; }
    // Plays from where it is: the first frame shows as soon as it is decoded, and time runs from then.
    void play();
    void pause();

    // 0 (silent) to 1 (as recorded).
    void setVolume(float volume);
    float volume() const { return m_volume; }

    Status status() const { return m_status; }
    // The frame on screen now (null before the first), as decoded, and its time in seconds.
    const QImage& currentFrame() const { return m_frame; }
    // How the frames are turned for display: the track's rotation or mirroring.
    const QTransform& orientation() const { return m_orientation; }
    double currentTime() const { return m_frameTime; }
    // Frames shown so far from the current item.
    std::size_t framesShown() const { return m_framesShown; }
    // Sound frames (one sample of each channel) of the current item handed to the sound device.
    std::int64_t soundFramesPlayed() const;

private:
    friend class PlayerLayer;
    struct Decoder;
    struct Sound;

    void tick();
    void attach(PlayerLayer* layer);
    void stopDecoding();

    std::optional<Url> m_item;
    std::shared_ptr<Decoder> m_decoder;
    std::shared_ptr<Sound> m_sound;
    QTimer* m_timer;
    QElapsedTimer m_clock;
    bool m_clockRunning = false;
    double m_clockOffset = 0;  // seconds already played before the clock last started
    Status m_status = Status::idle;
    float m_volume = 1;
    QImage m_frame;
    QTransform m_orientation;
    double m_frameTime = 0;
    std::size_t m_framesShown = 0;
    std::vector<QPointer<PlayerLayer>> m_layers;
};

// Shows a player's frames inside its own bounds: filled and cropped (aspect fill) by default, or
// fitted. Its owner sets its frame.
class PlayerLayer : public QWidget {
    Q_OBJECT

public:
    PlayerLayer(std::shared_ptr<Player> player, QWidget* parent);

    void setVideoGravity(ViewContentMode gravity);
    ViewContentMode videoGravity() const { return m_gravity; }
    const std::shared_ptr<Player>& player() const { return m_player; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<Player> m_player;
    ViewContentMode m_gravity = ViewContentMode::scaleAspectFill;
};

}  // namespace korvane
