/*
 * Lets the user pick a movie, choose a part of it and export that part to a new file. A movie goes
 * from setMovie through loadMovie to movieLoaded, which fills the filmstrip and allows trimming;
 * choose() then exports, and exportEnded hands the new file's URL to the delegate. m_state decides
 * which steps are allowed and setState matches the controls to it. Decoding and exporting report
 * through handlers that post their results to the main queue, where counters drop pictures for an
 * older movie or handle position. The picker tells its delegate how it ended and does not dismiss
 * itself.
 */
#include "platform/ui/ImagePicker.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/base/Directories.h"
#include "platform/base/FileManager.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"
#include "platform/ui/Player.h"
#include "platform/ui/TrimFilmstrip.h"

namespace korvane {

namespace {

constexpr int kColumnWidth = 560;
// One look at the player every 40 ms makes 25 updates of the playhead a second.
constexpr int kPlaybackPollMilliseconds = 40;
constexpr std::int32_t kTimescale = 600;

// A decoded frame (BGRA in memory) as an image of its own, so the buffer can go.
QImage imageOf(const PixelBuffer& buffer) {
    // The row length is passed because a buffer's rows may be longer than their pixels need.
    // Without copy() the QImage would only point into the buffer.
    return QImage(buffer.baseAddress(), buffer.width(), buffer.height(),
                  static_cast<qsizetype>(buffer.bytesPerRow()), QImage::Format_ARGB32)
        .copy();
}

QString secondsText(double seconds) {
    return QString::number(seconds, 'f', 1) + " s";
}

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

}  // namespace

// The movie's picture: the still at the handle last moved, under the player's frames while it plays.
class MoviePreview : public QWidget {
public:
    explicit MoviePreview(QWidget* parent) : QWidget(parent) {
        setAccessibleName("Video preview");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumHeight(120);
    }

    // A null poster clears the picture but keeps the last aspect, so the preview's height limit
    // stays as it was.
    void setPoster(QImage poster) {
        if (!poster.isNull()) {
            // The cast avoids integer division: a poster of 1280 by 720 gives 0.5625, where plain
            // integers would give 0.
            m_aspect = static_cast<double>(poster.height()) / poster.width();
        }
        m_poster = std::move(poster);
        fitHeightToMovie();
        update();
    }
    // The layer is no part of a layout, so it gets its geometry here and again on each resize.
    void setPlayerLayer(QWidget* layer) {
        m_layer = layer;
        m_layer->setGeometry(rect());
    }
    QSize sizeHint() const override { return {kColumnWidth, kColumnWidth * 9 / 16}; }

protected:
    void resizeEvent(QResizeEvent* /*event*/) override {
        if (m_layer) {
            m_layer->setGeometry(rect());
        }
        // The height limit follows from the width, so a new width needs a new limit.
        fitHeightToMovie();
    }
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), 16, 16);
        // Set before the fill and the picture, so both get the rounded corners.
        painter.setClipPath(rounded);
        painter.fillRect(rect(), palette().color(QPalette::Window).darker(115));
        if (!m_poster.isNull()) {
            painter.drawImage(aspectRect(m_poster.size(), QRectF(rect()), ViewContentMode::scaleAspectFit),
                              m_poster);
        }
    }

private:
    // Never taller than the movie at this width: a tall window leaves the room around the step,
    // not bars around the picture.
    void fitHeightToMovie() {
        // At a width of 560 and an aspect of 0.5625 the limit is 315. A very wide, flat movie
        // still gets the minimum height, as a maximum below the minimum would make no sense.
        setMaximumHeight(std::max(minimumHeight(), static_cast<int>(std::lround(width() * m_aspect))));
    }

    QImage m_poster;
    QWidget* m_layer = nullptr;
    double m_aspect = 9.0 / 16.0;
};

const std::vector<std::string>& ImagePickerController::movieFileExtensions() {
    static const std::vector<std::string> extensions{"mov", "mp4", "m4v", "mkv", "webm", "avi", "3gp"};
    return extensions;
}

ImagePickerController::ImagePickerController()
    : m_exportDirectory(Directories::cacheDirectory()), m_player(std::make_shared<Player>()) {
    setTitle("Trim Video");
    // The preview plays without sound.
    m_player->setVolume(0);
}

ImagePickerController::~ImagePickerController() = default;

// weak_from_this() gives a pointer to the base class, so it is locked, cast and made weak again.
// The result is empty when no shared pointer owns the picker.
std::weak_ptr<ImagePickerController> ImagePickerController::weakSelf() {
    return std::static_pointer_cast<ImagePickerController>(weak_from_this().lock());
}

// A movie set before the view exists is only remembered, and viewDidLoad loads it. Once an export
// has started or the picker has finished, a new movie is ignored.
void ImagePickerController::setMovie(Url movie) {
    if (m_state == State::exporting || m_state == State::finished) {
        return;
    }
    m_movie = std::move(movie);
    if (isViewLoaded()) {
        loadMovie();
    }
}

void ImagePickerController::setSelectedRange(double start, double end) {
    // Makes sure loadContent has run, since m_filmstrip is created there.
    view();
    m_filmstrip->setRange(start, end);
}

// Before the view is loaded there is no filmstrip, and both ends of the selection read as 0.
double ImagePickerController::selectionStart() const {
    return m_filmstrip ? m_filmstrip->start() : 0;
}

double ImagePickerController::selectionEnd() const {
    return m_filmstrip ? m_filmstrip->end() : 0;
}

// Builds the widgets that the other methods reach through members. m_chooseButton, m_playButton
// and m_filmstrip stay null until then, and setState, stopPlayback and the selection getters test
// them for that reason.
QWidget* ImagePickerController::loadContent() {
    auto* content = new QWidget();
    content->setAccessibleName("Trim Video");
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* columnWidget = new QWidget(content);
    columnWidget->setMaximumWidth(kColumnWidth);
    outer->addStretch(1);
    // The stretch of 100 against 1 on each side gives the column nearly all the width until it
    // reaches kColumnWidth; beyond that the side stretches share the rest and keep it centred.
    outer->addWidget(columnWidget, 100);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(0);

    auto* title = new QLabel("Trim Video", columnWidget);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAccessibleName("Trim Video");
    column->addWidget(title);

    m_preview = new MoviePreview(columnWidget);
    m_playerLayer = new PlayerLayer(m_player, m_preview);
    m_playerLayer->setVideoGravity(ViewContentMode::scaleAspectFit);
    m_playerLayer->setAccessibleName("Video");
    // Hidden until playback starts, so that the still painted by the preview can be seen.
    m_playerLayer->hide();
    m_preview->setPlayerLayer(m_playerLayer);
    // Only the preview has a stretch factor above 0 here, so it takes the spare height first, up
    // to its own maximum.
    column->addWidget(m_preview, 1);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(8);
    m_playButton = new QToolButton(columnWidget);
    m_playButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_playButton->setAutoRaise(false);
    controls->addWidget(m_playButton);
    controls->addStretch(1);
    m_lengthLabel = new QLabel(columnWidget);
    m_lengthLabel->setAccessibleName("Selected length");
    controls->addWidget(m_lengthLabel);
    column->addLayout(controls);

    m_filmstrip = new TrimFilmstrip(columnWidget);
    column->addWidget(m_filmstrip);
    m_hint = wrappingLabel(
        "Drag the handles to choose the part to keep, or focus one and use the arrow keys "
        "(with Shift for whole seconds).",
        columnWidget);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_hint);

    m_error = wrappingLabel("", columnWidget);
    m_error->setAccessibleName("Error");
    QFont errorFont = m_error->font();
    errorFont.setWeight(QFont::DemiBold);
    m_error->setFont(errorFont);
    m_error->hide();
    column->addWidget(m_error);

    auto* busyRow = new QHBoxLayout();
    busyRow->setSpacing(8);
    m_busy = new QProgressBar(columnWidget);
    m_busy->setRange(0, 0);  // indeterminate: a passthrough export is too quick to measure
    m_busy->setTextVisible(false);
    m_busy->setMaximumWidth(120);
    m_busy->setAccessibleName("Working");
    m_busyText = new QLabel(columnWidget);
    m_busyText->setAccessibleName("Status");
    busyRow->addWidget(m_busy);
    busyRow->addWidget(m_busyText, 1);
    column->addLayout(busyRow);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancelButton = new QPushButton("Cancel", columnWidget);
    m_cancelButton->setAccessibleName("Cancel");
    m_cancelButton->setAutoDefault(false);
    m_chooseButton = new QPushButton("Choose", columnWidget);
    m_chooseButton->setAccessibleName("Choose");
    m_chooseButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_chooseButton);
    column->addLayout(buttons);
    column->addStretch(0);

    m_playbackTimer = new QTimer(this);
    m_playbackTimer->setInterval(kPlaybackPollMilliseconds);
    QObject::connect(m_playbackTimer, &QTimer::timeout, this, [this] { followPlayback(); });
    QObject::connect(m_playButton, &QToolButton::clicked, this, [this] { togglePlayback(); });
    QObject::connect(
        m_filmstrip, &TrimFilmstrip::rangeChanged, this,
        [this](double start, double end, bool startMoved) { rangeChanged(start, end, startMoved); });
    QObject::connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(m_chooseButton, &QPushButton::clicked, this, [this] { choose(); });
    // Each call puts its second widget right after its first, so the calls must follow the chain:
    // play, start handle, end handle, cancel, choose.
    QWidget::setTabOrder(m_playButton, m_filmstrip->startHandle());
    QWidget::setTabOrder(m_filmstrip->startHandle(), m_filmstrip->endHandle());
    QWidget::setTabOrder(m_filmstrip->endHandle(), m_cancelButton);
    QWidget::setTabOrder(m_cancelButton, m_chooseButton);
    return content;
}

// stopPlayback gives the play button its first text and icon, and setState brings the fresh
// widgets in line with the state before a movie set earlier starts to load.
void ImagePickerController::viewDidLoad() {
    stopPlayback();
    setState(State::waitingForFile);
    if (m_movie) {
        loadMovie();
    }
}

void ImagePickerController::viewDidAppear(bool /*animated*/) {
    // m_askedForFile keeps the file dialog from opening again when the view appears a second time.
    if (!m_movie && !m_askedForFile) {
        askForFile();
    }
}

void ImagePickerController::viewWillDisappear(bool /*animated*/) {
    stopPlayback();
}

void ImagePickerController::dismissRequestedByUser() {
    cancel();
}

void ImagePickerController::askForFile() {
    m_askedForFile = true;
    QStringList patterns;
    for (const std::string& extension : movieFileExtensions()) {
        // Each extension becomes a pattern, such as "*.mov", and the patterns are joined by spaces
        // inside the filter's brackets.
        patterns << QString::fromStdString("*." + extension);
    }
    auto* dialog = new QFileDialog(view()->window(), "Choose a Video",
                                   QStandardPaths::writableLocation(QStandardPaths::MoviesLocation),
                                   "Videos (" + patterns.join(' ') + ");;All files (*)");
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, this,
                     [this](const QString& file) { setMovie(Url::fileURLWithPath(file.toStdString())); });
    // Closing the file dialog without a choice cancels the whole picker, not just the dialog.
    QObject::connect(dialog, &QFileDialog::rejected, this, [this] { cancel(); });
    // open() returns at once; the choice arrives later through the signals connected above, and
    // the dialog deletes itself when closed.
    dialog->open();
}

void ImagePickerController::loadMovie() {
    stopPlayback();
    setState(State::loading);
    // Each load takes a new number. If a second movie is set while the first is still opening, the
    // first one's result carries 1, the counter stands at 2, and the result is dropped.
    const unsigned generation = ++m_movieGeneration;
    const AssetPtr asset = Asset::make(*m_movie);
    auto weak = weakSelf();
    // Reading the file's structure and decoding its first picture may take a while on a slow disk;
    // both also tell whether the engine can show this file at all.
    asset->loadTracksWithMediaType(
        MediaType::Video,
        [weak, asset, generation](std::vector<AssetTrackPtr> tracks, std::optional<Error> error) {
            // These two stay at zero and null when the tracks fail to load, there is no video
            // track or the first picture does not decode; the main queue reads that as an
            // unreadable file.
            double duration = 0;
            QImage poster;
            if (!error && !tracks.empty()) {
                auto generator = ImageGenerator::make(asset);
                generator->setAppliesPreferredTrackTransform(true);
                generator->setMaximumSize({1280, 1280});
                if (auto first = generator->copyCGImageAtTime(Time::zero(), nullptr)) {
                    poster = imageOf(**first);
                    duration = asset->duration().seconds();
                }
            }
            DispatchQueue::main()->async([weak, generation, duration, poster = std::move(poster)] {
                auto self = weak.lock();
                if (!self || generation != self->m_movieGeneration) {
                    return;
                }
                // Written as a negation so that a duration that is not a number fails the test
                // too, as every comparison with it is false.
                if (!(duration > 0) || poster.isNull()) {
                    return self->movieUnreadable();
                }
                self->m_preview->setPoster(poster);
                self->movieLoaded(duration);
            });
        });
}

// With the duration at 0 and no poster, nothing of an earlier movie is left on the screen; cancel
// stays enabled as the way out.
void ImagePickerController::movieUnreadable() {
    m_filmstrip->setDuration(0);
    m_preview->setPoster(QImage());
    setState(State::unreadable);
    showError(kUnreadableMessage);
}

// Makes two generators because their needs differ: thumbnails accept a nearby frame, while the
// poster has zero tolerance on both sides to show the exact frame at a handle.
void ImagePickerController::movieLoaded(double duration) {
    const AssetPtr asset = Asset::make(*m_movie);
    m_thumbnailGenerator = ImageGenerator::make(asset);
    m_posterGenerator = ImageGenerator::make(asset);
    m_posterGenerator->setAppliesPreferredTrackTransform(true);
    m_posterGenerator->setMaximumSize({1280, 1280});
    m_posterGenerator->setRequestedTimeToleranceBefore(Time::zero());
    m_posterGenerator->setRequestedTimeToleranceAfter(Time::zero());
    m_playerNeedsRestart = true;
    // Set while the state is still loading: if the strip reports its new range during this call,
    // rangeChanged updates the length label and asks for no poster.
    m_filmstrip->setDuration(duration);
    setState(State::trimming);
    requestThumbnails();
    // Without editing the movie is exported right away. This must follow setState, because
    // choose() returns unless the state is trimming.
    if (!allowsEditing) {
        choose();
    }
}

void ImagePickerController::requestThumbnails() {
    const double duration = m_filmstrip->duration();
    const double part = duration / TrimFilmstrip::kThumbnailCount;
    std::vector<Time> times;
    for (int index = 0; index < TrimFilmstrip::kThumbnailCount; ++index) {
        // Each time is the middle of its part: with parts of 2 s the times are 1 s, 3 s, 5 s and
        // so on, and the tolerance below is 1 s either way.
        times.push_back(Time::makeWithSeconds((index + 0.5) * part, kTimescale));
    }
    m_thumbnailGenerator->setAppliesPreferredTrackTransform(true);
    m_thumbnailGenerator->setMaximumSize({240, 240});
    // Any frame within the thumbnail's own part will do, which spares decoding from far-off key frames.
    m_thumbnailGenerator->setRequestedTimeToleranceBefore(Time::makeWithSeconds(part / 2, kTimescale));
    m_thumbnailGenerator->setRequestedTimeToleranceAfter(Time::makeWithSeconds(part / 2, kTimescale));
    auto weak = weakSelf();
    auto next = std::make_shared<int>(0);  // the handler runs once per time, in order, on one queue
    const unsigned generation = m_movieGeneration;
    m_thumbnailGenerator->generateCGImagesAsynchronouslyForTimes(
        std::move(times), [weak, next, generation](Time, PixelBufferPtr image, Time, ImageGenerator::Result,
                                                   std::optional<Error>) {
            // Counted before the image is tested, so a frame that failed still uses up its place
            // and the later thumbnails land in their own.
            const int index = (*next)++;
            if (!image) {
                return;
            }
            // The pixels are copied here, in the handler, so the main queue gets a finished image.
            // The generation test then keeps pictures of an earlier movie out of the strip.
            DispatchQueue::main()->async([weak, generation, index, thumbnail = imageOf(*image)] {
                auto self = weak.lock();
                if (self && generation == self->m_movieGeneration) {
                    self->m_filmstrip->setThumbnail(index, thumbnail);
                }
            });
        });
}

// Asks for the exact frame at the given time. A frame that cannot be decoded leaves the present
// poster in place, and before a movie has loaded there is no generator and nothing happens.
void ImagePickerController::requestPoster(double seconds) {
    if (!m_posterGenerator) {
        return;
    }
    const unsigned request = ++m_posterRequest;
    auto weak = weakSelf();
    m_posterGenerator->generateCGImagesAsynchronouslyForTimes(
        {Time::makeWithSeconds(seconds, kTimescale)},
        [weak, request](Time, PixelBufferPtr image, Time, ImageGenerator::Result, std::optional<Error>) {
            if (!image) {
                return;
            }
            DispatchQueue::main()->async([weak, request, poster = imageOf(*image)] {
                auto self = weak.lock();
                // Only the latest request counts: a held arrow key asks for many.
                if (self && request == self->m_posterRequest) {
                    self->m_preview->setPoster(poster);
                }
            });
        });
}

// The length text is updated in every state, but the picture changes only while trimming.
void ImagePickerController::rangeChanged(double start, double end, bool startMoved) {
    const QString length = secondsText(end - start) + " selected";
    m_lengthLabel->setText(length);
    // The label's name says what it shows; the value reaches a screen reader as its description, as
    // the handles' times do (a label offers no text of its own once it has a name).
    m_lengthLabel->setAccessibleDescription(length);
    if (m_state != State::trimming) {
        return;
    }
    // The player's item was made for the old range, so this also marks it for a restart; hiding
    // the layer uncovers the still.
    stopPlayback();
    m_playerLayer->hide();
    // The end is the first moment left out: the picture just before it is the last one kept.
    constexpr double kJustBefore = 0.001;
    // With a range from 2 s to 5 s, moving the start shows 2 s and moving the end shows 4.999 s.
    // The maximum keeps the time from falling before the start when the range is shorter than that
    // step.
    requestPoster(startMoved ? start : std::max(start, end - kJustBefore));
}

// One button does three things: it pauses a playing movie, resumes a paused one, or starts the
// selected range from its beginning.
void ImagePickerController::togglePlayback() {
    if (m_state != State::trimming) {
        return;
    }
    if (m_player->status() == Player::Status::playing) {
        m_player->pause();
        m_playbackTimer->stop();
        // The timer no longer runs, so the button and playhead are brought up to date once by
        // hand.
        return followPlayback();
    }
    // Only a paused player whose range is unchanged may go on from where it stands; otherwise a
    // new item is made from the handles' present positions.
    if (m_playerNeedsRestart || m_player->status() != Player::Status::paused) {
        m_player->replaceCurrentItem(m_movie, m_filmstrip->start(), m_filmstrip->end());
        m_playerNeedsRestart = false;
    }
    m_playerLayer->show();
    m_player->play();
    m_playbackTimer->start();
    followPlayback();
}

// Runs on each tick of the timer and after each start, pause or stop, and sets the playhead and
// button from the player's status.
void ImagePickerController::followPlayback() {
    const Player::Status status = m_player->status();
    // Until the player has shown a frame its time is not used, and the playhead stays where it is.
    if (m_player->framesShown() > 0) {
        m_filmstrip->setPlayhead(m_player->currentTime());
    }
    if (status == Player::Status::ended || status == Player::Status::failed) {
        // The next press of play then begins at the start handle again, and polling ends with the
        // playback.
        m_playerNeedsRestart = true;
        m_playbackTimer->stop();
    }
    const bool showsPause = m_player->status() == Player::Status::playing;
    const QString text = showsPause ? "Pause" : "Play";
    m_playButton->setText(text);
    m_playButton->setAccessibleName(text);
    m_playButton->setIcon(
        m_playButton->style()->standardIcon(showsPause ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void ImagePickerController::stopPlayback() {
    if (!m_playButton) {
        return;
    }
    if (m_player->status() == Player::Status::playing) {
        m_player->pause();
    }
    // Unlike the pause in togglePlayback, this one cannot be resumed: the next play makes a new
    // item.
    m_playerNeedsRestart = true;
    m_playbackTimer->stop();
    m_filmstrip->setPlayhead(std::nullopt);
    followPlayback();
}

// Exports the selection to a new file. Failures up to setState(State::exporting) only show an
// error and leave the state at trimming, so the user can try again.
void ImagePickerController::choose() {
    if (m_state != State::trimming || !m_movie) {
        return;
    }
    stopPlayback();
    m_error->hide();
    if (!FileManager::isDirectoryAtPath(m_exportDirectory.path())) {
        if (const Status made = FileManager::createDirectory(m_exportDirectory, true); !made) {
            return showError("The video could not be saved: " +
                             QString::fromStdString(made.error().localizedDescription()));
        }
    }
    const ExportSessionPtr session = ExportSession::make(Asset::make(*m_movie), videoExportPreset);
    if (!session) {
        return showError("The video could not be exported.");
    }
    const Url destination =
        m_exportDirectory.appendingPathComponent("Trimmed-" + Uuid::random().uuidString() + ".mov");
    session->setOutputURL(destination);
    session->setOutputFileType(FileType::QuickTimeMovie);
    // Handles at 0 and 12 s of a 12 s movie select all of it; no time range is set then, and the
    // session exports the movie uncut.
    const bool wholeMovie = m_filmstrip->start() <= 0 && m_filmstrip->end() >= m_filmstrip->duration();
    if (!wholeMovie) {
        session->setTimeRange(
            TimeRange::fromTimeToTime(Time::makeWithSeconds(m_filmstrip->start(), kTimescale),
                                      Time::makeWithSeconds(m_filmstrip->end(), kTimescale)));
    }
    // From here on cancel(), setMovie() and a second choose() return at once, until exportEnded
    // changes the state.
    setState(State::exporting);
    // The picker stays alive until the export it started has ended, whoever lets go of it meanwhile.
    auto self = weakSelf().lock();
    session->exportAsynchronously([self, session, destination] {
        DispatchQueue::main()->async([self, session, destination] {
            if (self) {
                self->exportEnded(session, destination);
            }
        });
    });
}

void ImagePickerController::exportEnded(const ExportSessionPtr& session, const Url& destination) {
    if (session->status() != ExportSession::Status::Completed) {
        // Going back to trimming enables the controls again with the selection untouched, so
        // another range can be tried after the error.
        setState(State::trimming);
        const std::optional<Error> error = session->error();
        return showError("The video could not be exported: " +
                         QString::fromStdString(error ? error->localizedDescription() : "unknown reason"));
    }
    // Set before the delegate is called, so that a cancel() coming from inside that call does
    // nothing.
    setState(State::finished);
    if (auto listener = delegate.lock()) {
        listener->imagePickerControllerDidFinishPickingMediaWithInfo(*this,
                                                                     {{kImagePickerMediaURL, destination}});
    }
}

// Ignored while an export runs or after the picker has finished. As in exportEnded, the state
// changes before the delegate is told, so a dismissal that leads back here has no effect.
void ImagePickerController::cancel() {
    if (m_state == State::exporting || m_state == State::finished) {
        return;
    }
    stopPlayback();
    setState(State::finished);
    if (auto listener = delegate.lock()) {
        listener->imagePickerControllerDidCancel(*this);
    }
}

// Before loadContent has run only the state is recorded; viewDidLoad sets it again once there are
// widgets to change.
void ImagePickerController::setState(State state) {
    m_state = state;
    if (!m_chooseButton) {
        return;
    }
    const bool trimming = state == State::trimming;
    const bool busy = state == State::loading || state == State::exporting;
    m_chooseButton->setEnabled(trimming);
    // The user can leave at any time except during an export, which runs to its end, and after the
    // picker has finished.
    m_cancelButton->setEnabled(state != State::exporting && state != State::finished);
    m_filmstrip->setEnabled(trimming);
    m_playButton->setEnabled(trimming);
    // A file that is no movie leaves nothing to trim: only the reason and the way out stay.
    const bool readable = state != State::unreadable;
    for (QWidget* part : {static_cast<QWidget*>(m_preview), static_cast<QWidget*>(m_playButton),
                          static_cast<QWidget*>(m_filmstrip), static_cast<QWidget*>(m_hint)}) {
        part->setVisible(readable);
    }
    // The length stays readable while the chosen part is saved and afterwards, though the handles
    // can no longer move.
    m_lengthLabel->setVisible(state == State::trimming || state == State::exporting ||
                              state == State::finished);
    m_busy->setVisible(busy);
    m_busyText->setVisible(busy);
    // The text is set in every state, which does no harm: the label is hidden unless the state is
    // loading or exporting.
    m_busyText->setText(state == State::exporting ? "Saving the chosen part…" : "Opening the video…");
    // Only a new load clears the error here; the other states leave it alone, and choose() hides
    // it before a new attempt.
    if (state == State::loading) {
        m_error->hide();
    }
}

void ImagePickerController::showError(const QString& message) {
    m_error->setText(message);
    // The label has a fixed accessible name from loadContent, which would hide the message from a
    // screen reader, so the message replaces it.
    m_error->setAccessibleName(message);
    m_error->show();
}

}  // namespace korvane
