// The movie picker. A desktop picks files with a file dialog, so the picker asks for a video file
// (unless it was given one: a dropped file, one from the command line), then shows the trim step:
// the movie in a preview, a filmstrip with handles for the part to keep and the length kept.
// "Choose" exports that part, without re-encoding under the passthrough preset, to a fresh file
// in the export folder and hands it to the delegate; the delegate dismisses the picker.
// platform/ui; main thread (decoding and exporting run on platform threads, and every result
// comes back on the main queue).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Url.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "platform/ui/ViewController.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace korvane {

class Player;
class PlayerLayer;
class TrimFilmstrip;
class MoviePreview;

// The type identifier of movies, the one media type the picker offers.
inline constexpr const char* kUTTypeMovie = "public.movie";
// The key of the picked movie's file in the delegate's info.
inline constexpr const char* kImagePickerMediaURL = "UIImagePickerControllerMediaURL";

class ImagePickerController;

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    // The exported movie is at info[kImagePickerMediaURL]; the picker stays until dismissed.
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(
        ImagePickerController& picker, const std::map<std::string, Url>& info) = 0;
    // The user cancelled (the file dialog or the trim step); nothing was exported.
    virtual void imagePickerControllerDidCancel(ImagePickerController& picker) = 0;
};

class ImagePickerController : public ViewController {
public:
    enum class SourceType { photoLibrary, camera, savedPhotosAlbum };

    // The containers the media engine reads, as the file dialog's filter offers them.
    static const std::vector<std::string>& movieFileExtensions();
    // The message the trim step shows for a file that is not a readable movie with a video track.
    static constexpr const char* kUnreadableMessage = "This file is not a video Korvane can read.";

    ImagePickerController();
    ~ImagePickerController() override;

    // Set before presenting. Only movies are offered whatever the types; the library is the
    // desktop's files whatever the source.
    std::vector<std::string> mediaTypes{kUTTypeMovie};
    SourceType sourceType = SourceType::photoLibrary;
    ExportPreset videoExportPreset = ExportPreset::Passthrough;
    // With editing the trim step chooses a part; without it the whole movie is exported.
    bool allowsEditing = true;
    // Held weakly.
    std::weak_ptr<ImagePickerControllerDelegate> delegate;

    // Where exported movies go (made when missing); the cache folder by default.
    void setExportDirectory(Url folder) { m_exportDirectory = std::move(folder); }
    const Url& exportDirectory() const { return m_exportDirectory; }
    // The movie to trim, instead of asking with the file dialog. Ignored once the picker is saving
    // or has answered.
    void setMovie(Url movie);
    const std::optional<Url>& movie() const { return m_movie; }

    // The part to keep, in seconds from the movie's start (clamped as the handles are).
    void setSelectedRange(double start, double end);
    double selectionStart() const;
    double selectionEnd() const;
    // Whether the movie was read and the trim step can choose.
    bool isReady() const { return m_state == State::trimming; }
    // The preview's player (silent), which plays the chosen part.
    const std::shared_ptr<Player>& player() const { return m_player; }

    // What the two buttons do. choose() starts the export; cancel() reports the cancel once.
    void choose();
    void cancel();

protected:
    QWidget* loadContent() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void dismissRequestedByUser() override;

private:
    enum class State { waitingForFile, loading, trimming, unreadable, exporting, finished };

    void askForFile();
    void loadMovie();
    void movieLoaded(double duration);
    void movieUnreadable();
    void requestThumbnails();
    void requestPoster(double seconds);
    void rangeChanged(double start, double end, bool startMoved);
    void togglePlayback();
    void followPlayback();
    void stopPlayback();
    void exportEnded(const ExportSessionPtr& session, const Url& destination);
    void setState(State state);
    void showError(const QString& message);
    // A weak reference to this picker for work that comes back later.
    std::weak_ptr<ImagePickerController> weakSelf();

    std::optional<Url> m_movie;
    Url m_exportDirectory;
    State m_state = State::waitingForFile;
    bool m_askedForFile = false;
    std::shared_ptr<Player> m_player;
    bool m_playerNeedsRestart = true;
    ImageGeneratorPtr m_thumbnailGenerator;
    ImageGeneratorPtr m_posterGenerator;
    unsigned m_posterRequest = 0;
    unsigned m_movieGeneration = 0;

    MoviePreview* m_preview = nullptr;
    PlayerLayer* m_playerLayer = nullptr;
    QToolButton* m_playButton = nullptr;
    QLabel* m_lengthLabel = nullptr;
    TrimFilmstrip* m_filmstrip = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_error = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_busyText = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QTimer* m_playbackTimer = nullptr;
};

}  // namespace korvane
