/*
 * Runs the menu screen, where a Live Photo starts from a picked video, from picked photos or from
 * files dropped on the view. Photos are loaded in parallel, joined into a movie and then fed into
 * the video flow, so both routes meet in convertIfShortEnough and end in conversionFinished, which
 * pushes the preview or shows an error. The heavy steps start inside a conversion job, and their
 * answers return to the main queue before they touch the screen. Callbacks hold the screen weakly,
 * and one progress HUD is shared by the stages, each hiding it before the next begins.
 */
#include "screens/MenuViewController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "assembly/LivePhotoManagerV2.h"
#include "generation/LivePhotoManager.h"
#include "platform/base/Console.h"
#include "platform/base/MediaKind.h"
#include "platform/base/SystemVersion.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchJob.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PhotoLibraryAuthorization.h"
#include "platform/ui/PhotoPicker.h"
#include "platform/ui/StoreReview.h"
#include "platform/ui/UrlOpener.h"
#include "screens/PreviewViewController.h"
#include "screens/SettingsViewController.h"
#include "screens/TutorialViewController.h"
#include "shell/FileSystem.h"
#include "shell/UserSettings.h"
#include "shell/navigation/Navigation.h"

namespace korvane {

namespace {

constexpr const char* kKeepTheAppOpen = "Keep the app open";

// One run of the photos flow: the results as they come, and how many are still awaited.
struct PhotoRun {
    // Guards both fields below, because the picture callbacks of one run may arrive on different
    // threads at once.
    std::mutex mutex;
    // Each final picture in its picked place: filling the places is the sort by index.
    std::vector<std::optional<PhotoImage>> results;
    // Counts filled places only. A photo that failed is not counted, so with one failure among
    // four the last fraction shown is 3 / 4 = 0.75.
    std::size_t arrived = 0;
};

}  // namespace

// --- Screen set-up ------------------------------------------------------------------------------

std::weak_ptr<MenuViewController> MenuViewController::weakSelf() {
    // Works only while a shared_ptr owns the screen, since shared_from_this throws otherwise. The
    // strong pointer is given up on return, so a callback holding the result does not keep the
    // screen alive.
    return std::static_pointer_cast<MenuViewController>(shared_from_this());
}

// Has to run before viewDidLoad, which styles the cards collected here; with an empty collection
// its loop would do nothing.
void MenuViewController::connectOutlets() {
    cardContainers = outletCollection("cardContainers");
    QObject::connect(outlet<QPushButton>("fromVideoButton"), &QPushButton::clicked, this,
                     &MenuViewController::fromVideoTapped);
    QObject::connect(outlet<QPushButton>("fromPhotosButton"), &QPushButton::clicked, this,
                     &MenuViewController::fromPhotosTapped);
    QObject::connect(outlet<QPushButton>("tutorialButton"), &QPushButton::clicked, this,
                     &MenuViewController::wallpaperTutorialTapped);
}

void MenuViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle("Korvane");
    auto settings = BarButtonItem::withImage("settingsBtn", BarButtonItem::Style::plain, this,
                                             &MenuViewController::showSettings);
    settings->setAccessibilityLabel("Settings");
    navigationItem().setRightBarButtonItem(settings);
    hideBackButtonTitle(*this);
    for (QWidget* card : cardContainers) {
        Layer::setCornerRadius(card, 20);
        Layer::setShadow(card, {Layer::systemGray(), QPointF(0, 0), 8, 0.7});
    }
    // The two calls belong together: accepting drops makes Qt deliver drag events to the view, and
    // the filter brings them to eventFilter below.
    view()->setAcceptDrops(true);
    view()->installEventFilter(this);
}

void MenuViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    UserSettings& settings = UserSettings::shared();
    // Someone who has answered positively gets a review request at each appearance, and the early
    // return keeps the feedback question away from them.
    if (settings.userDefaults.boolForKey(settings.achievedSuccessKey)) {
        StoreReviewController::requestReview();
        return;
    }
    // Asks only after enough relevant actions. askForFeedback stores didRequestKey before it
    // presents anything, so later appearances fail the second test.
    if (relevantActionThresholdReached(Preferences::standard(), kRelevantActionCountKey) &&
        !settings.userDefaults.boolForKey(settings.didRequestKey)) {
        askForFeedback();
    }
}

void MenuViewController::wallpaperTutorialTapped() {
    if (auto navigation = navigationController()) {
        navigation->pushViewController(std::make_shared<TutorialViewController>(), true);
    }
}

void MenuViewController::showSettings() {
    if (auto navigation = navigationController()) {
        navigation->pushViewController(instantiateFromStoryboard<SettingsViewController>(), true);
    }
}

// --- The video flow -----------------------------------------------------------------------------

void MenuViewController::fromVideoTapped() {
    presentVideoPicker();
}

// Serves both the "from video" button, which passes no movie, and a dropped video, which is handed
// to the picker. Either way the choice comes back through the same delegate method, so a dropped
// video meets the same length check as a picked one.
void MenuViewController::presentVideoPicker(std::optional<Url> movie) {
    auto picker = std::make_shared<ImagePickerController>();
    picker->mediaTypes = {kUTTypeMovie};
    picker->sourceType = ImagePickerController::SourceType::photoLibrary;
    picker->videoExportPreset = ExportPreset::Passthrough;
    picker->allowsEditing = true;
    picker->modalPresentationStyle = ModalPresentationStyle::fullScreen;
    picker->delegate = std::static_pointer_cast<ImagePickerControllerDelegate>(weakSelf().lock());
    picker->setExportDirectory(FileSystem::shared().tempURL());
    if (movie) {
        picker->setMovie(*movie);
    }
    present(picker, true);
}

void MenuViewController::imagePickerControllerDidCancel(ImagePickerController& picker) {
    picker.dismiss(true);
}

void MenuViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    ImagePickerController& picker, const std::map<std::string, Url>& info) {
    // Stays empty when the picker delivers no media URL; the picker is still dismissed, and
    // nothing follows.
    std::optional<Url> media;
    if (const auto found = info.find(kImagePickerMediaURL); found != info.end()) {
        media = found->second;
    }
    // The next step waits for the dismissal to complete, because it may show an alert or a HUD on
    // this screen. `media` is copied into the callback, since `info` is only a reference.
    picker.dismiss(true, [weak = weakSelf(), media] {
        if (!media || !media->isFileURL()) {
            return;
        }
        if (auto self = weak.lock()) {
            self->convertIfShortEnough(*media);
        }
    });
}

// The common gate of both flows: picked videos and movies rendered from photos pass through here.
// The limit itself is allowed: were maxSeconds 5, a video of 5.0 seconds would convert at once and
// one of 5.1 would bring up the warning.
void MenuViewController::convertIfShortEnough(const Url& videoURL) {
    const double seconds = Asset::make(videoURL)->duration().seconds();
    // A duration that is not a number is taken as too long: the warning still lets it convert.
    if (seconds <= static_cast<double>(maxSeconds)) {
        return startConversion(videoURL);
    }
    showVideoLengthAlert(videoURL);
}

void MenuViewController::showVideoLengthAlert(const Url& videoURL) {
    auto alert = std::make_shared<AlertController>(
        "Video Length",
        "The selected video has more than " + std::to_string(maxSeconds) +
            " seconds. This Live Photo may not be compatible with all apps and iOS versions.",
        AlertController::Style::alert);
    // The URL is captured by value because the user may answer long after this method has
    // returned. "Cancel" has no handler, so the flow simply ends there.
    alert->addAction({"Continue anyway", AlertAction::Style::defaultStyle, [weak = weakSelf(), videoURL] {
                          if (auto self = weak.lock()) {
                              self->startConversion(videoURL);
                          }
                      }});
    alert->addAction({"Cancel", AlertAction::Style::cancel, nullptr});
    present(alert, true);
}

// Runs `start` inside a job whose failure handler clears the HUD and reports the error. The
// handler moves to the main queue first, as it touches the screen. Callers pass lambdas that
// capture their parameters by reference, so `start` must be used up before this call returns and
// must not be stored for later.
void MenuViewController::runAsConversionJob(const std::function<void()>& start) {
    auto job = DispatchJob::make([weak = weakSelf()] {
        DispatchQueue::main()->async([weak] {
            consoleLog("FAILED! (out of memory)");
            if (auto self = weak.lock()) {
                self->hideHUD();
                self->showConversionError();
            }
        });
    });
    job->run(start);
}

void MenuViewController::startConversion(const Url& videoURL) {
    // Shown before the job starts, so that the failure handler has this HUD to hide if the job
    // fails early.
    showHUD("Creating Live Photo", ProgressHUD::Mode::indeterminate);
    runAsConversionJob([&] { makeLivePhoto(videoURL); });
}

void MenuViewController::makeLivePhoto(const Url& videoURL) {
    // Destroyed when this method returns, although the answer may arrive later. Work that a
    // handler leaves pending must therefore not depend on the handler object itself.
    std::unique_ptr<LivePhotoManagerHandler> manager;
    if (SystemVersion::isAtLeast({17, 0, 0})) {
        manager = std::make_unique<LivePhotoManagerV2>();
    } else {
        manager = std::make_unique<LivePhotoManager>();
    }
    manager->makeLivePhoto(
        videoURL, [](double value) { consoleLog("Progress: " + std::to_string(value)); },
        [weak = weakSelf()](LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources) {
            // The handlers answer on the main queue already; moving there again keeps the rule
            // whatever a handler does.
            DispatchQueue::main()->async([weak, livePhoto, resources] {
                // With the screen gone, a success is dropped silently, while a failure still
                // leaves its line in the console.
                if (auto self = weak.lock()) {
                    self->conversionFinished(livePhoto, resources);
                } else if (!(livePhoto && resources)) {
                    consoleLog("FAILED!");
                }
            });
        });
}

void MenuViewController::conversionFinished(LivePhotoObjectPtr livePhoto,
                                            std::optional<LivePhotoResources> resources) {
    // The conversion's job ends here: what the preview goes on to do is no part of it.
    DispatchJob::Outside outside;
    hideHUD();
    // Both parts are required: a Live Photo without its resources, or the reverse, is reported as
    // a failure.
    if (livePhoto && resources) {
        auto preview = std::make_shared<PreviewViewController>(livePhoto, *resources);
        if (auto navigation = navigationController()) {
            navigation->pushViewController(preview, true);
        }
        return;
    }
    consoleLog("FAILED!");
    showConversionError();
}

void MenuViewController::showConversionError() {
    showAlert("Error", "It wasn't possible to convert this media into a Live Photo.");
}

// --- The photos flow ----------------------------------------------------------------------------

void MenuViewController::fromPhotosTapped() {
    requestPhotoLibraryAccess([weak = weakSelf()](bool granted) {
        if (auto self = weak.lock(); self && granted) {
            self->presentPhotosPicker();
        }
    });
}

void MenuViewController::requestPhotoLibraryAccess(std::function<void(bool)> onResult) {
    // Shared by the refused paths, both of which run it on the main queue. The caller hears the
    // refusal before the alert is presented.
    const auto denied = [weak = weakSelf(), onResult] {
        onResult(false);
        if (auto self = weak.lock()) {
            self->showPermissionAlert();
        }
    };
    // In each case `onResult` is called from a block queued on the main queue, even when the
    // status is already known. A caller can thus rely on this method returning before its callback
    // runs, provided it is called on the main thread.
    switch (PhotoLibraryAuthorization::authorizationStatus()) {
        case AuthorizationStatus::authorized:
            DispatchQueue::main()->async([onResult] { onResult(true); });
            return;
        case AuthorizationStatus::notDetermined:
            PhotoLibraryAuthorization::requestAuthorization([onResult, denied](AuthorizationStatus status) {
                DispatchQueue::main()->async([onResult, denied, status] {
                    if (status == AuthorizationStatus::authorized) {
                        onResult(true);
                    } else {
                        denied();
                    }
                });
            });
            return;
        // Every status other than the two above ends here, without asking the system again; the
        // alert offers the pictures folder instead.
        default:
            DispatchQueue::main()->async(denied);
    }
}

void MenuViewController::showPermissionAlert() {
    auto alert = std::make_shared<AlertController>(
        "Permission Needed", "Korvane needs permission to access your media library to continue.",
        AlertController::Style::alert);
    // The desktop's "settings page" for the library is the folder the photos are read from.
    alert->addAction({"OK", AlertAction::Style::defaultStyle,
                      [] { UrlOpener::shared().open(PhotoLibraryAuthorization::picturesFolder()); }});
    present(alert, true);
}

void MenuViewController::presentPhotosPicker() {
    auto picker = std::make_shared<PhotoPickerViewController>();
    picker->setMaxNumberOfSelections(maxFrames);
    picker->setDoneButtonTitle("Done");
    // As the video picker: a sheet sized to its content would show barely one photo.
    picker->modalPresentationStyle = ModalPresentationStyle::fullScreen;
    // The finish handler is stored in the picker itself, so capturing the picker strongly would
    // form a cycle that keeps it alive.
    std::weak_ptr<PhotoPickerViewController> weakPicker = picker;
    picker->setFinishHandler([weak = weakSelf(), weakPicker](std::vector<Url> selected) {
        // Dismissed before the selection is examined, so finishing with nothing selected closes
        // the picker too.
        if (auto shown = weakPicker.lock()) {
            shown->dismiss(true);
        }
        auto self = weak.lock();
        if (selected.empty() || !self) {
            return;
        }
        self->loadImages(std::move(selected));
    });
    present(picker, true);
}

void MenuViewController::loadImages(std::vector<Url> assets) {
    runAsConversionJob([&] { requestImages(std::move(assets)); });
}

// Requests the pictures in parallel and continues when the last one is settled. Each enter() must
// be matched by exactly one leave(), made either on an error or on the first final picture; a
// missing one would leave the HUD up for good, as the notify block would never run.
void MenuViewController::requestImages(std::vector<Url> assets) {
    auto run = std::make_shared<PhotoRun>();
    // Sized before any request starts, so callbacks only fill existing places and never move the
    // storage under one another. The size is also the fixed total for the progress.
    run->results.resize(assets.size());
    auto group = DispatchGroup::make();
    showHUD("Loading photos", ProgressHUD::Mode::determinate);
    // A local copy, because naming the member inside the `[=]` blocks would capture a bare `this`,
    // and the screen may be gone when they run. The manager itself has to outlive the requests.
    ImageManager* manager = imageManager;
    for (std::size_t index = 0; index < assets.size(); ++index) {
        group->enter();
        DispatchQueue::global(QualityOfService::UserInitiated)
            ->async([=, weak = weakSelf(), asset = assets[index]] {
                manager->requestImage(
                    asset, kImageManagerMaximumSize, ContentMode::AspectFit, ImageRequestOptions{},
                    [=](std::optional<PhotoImage> image, ImageRequestInfo info) {
                        if (info.error) {
                            // No final picture will come: the photo is left out, and the run goes on.
                            consoleLog("Skipping a photo: " + info.error->localizedDescription());
                            group->leave();
                            return;
                        }
                        // Returns without leaving the group, since this request is not settled
                        // yet.
                        if (!image || info.degraded) {
                            return;  // a preview; the final picture follows
                        }
                        float fraction = 0;
                        {
                            // Check, store and count happen under one lock, so each place is
                            // counted once and the fraction matches the count. The second of four
                            // pictures gives 2 / 4 = 0.5, whichever place it fills. A repeated
                            // final picture returns before leave(), as an extra leave would
                            // unbalance the group.
                            std::lock_guard lock(run->mutex);
                            if (run->results[index]) {
                                return;  // a request answers with one final picture only
                            }
                            run->results[index] = *image;
                            ++run->arrived;
                            fraction =
                                static_cast<float>(run->arrived) / static_cast<float>(run->results.size());
                        }
                        consoleLog("Appending asset");
                        DispatchQueue::main()->async([weak, fraction] {
                            if (auto self = weak.lock(); self && self->progressHUD) {
                                self->progressHUD->setProgress(fraction);
                            }
                        });
                        // Comes after the progress update has been queued, so on a main queue that
                        // runs blocks in order the update precedes the block that hides the HUD.
                        group->leave();
                    });
            });
    }
    group->notify(DispatchQueue::main(), [weak = weakSelf(), run] {
        // Closes the gaps left by failed photos while keeping the picked order: places A, empty, C
        // become A, C.
        std::vector<PhotoImage> images;
        {
            std::lock_guard lock(run->mutex);
            for (const auto& result : run->results) {
                if (result) {
                    images.push_back(*result);
                }
            }
        }
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Hidden on both outcomes: the error alert must not appear under a HUD, and joinImages
        // puts up one of its own with another label.
        self->hideHUD();
        if (images.empty()) {
            return self->showConversionError();  // not one photo could be read
        }
        self->joinImages(std::move(images));
    });
}

void MenuViewController::joinImages(std::vector<PhotoImage> images) {
    runAsConversionJob([&] { renderImages(std::move(images)); });
}

void MenuViewController::renderImages(std::vector<PhotoImage> images) {
    showHUD("Joining images", ProgressHUD::Mode::indeterminate);
    VideoManager::shared().makeVideo(std::move(images), 1, [weak = weakSelf()](VideoManager::Result result) {
        // Moves the result to the main queue, because videoRendered changes the HUD and may
        // present an alert.
        DispatchQueue::main()->async([weak, result] {
            if (auto self = weak.lock()) {
                self->videoRendered(result);
            }
        });
    });
}

void MenuViewController::videoRendered(VideoManager::Result result) {
    hideHUD();
    // The result holds either the movie's URL or something else, which counts as failure. A
    // rendered movie goes through the length check like a picked one, so enough photos can bring
    // up the length warning.
    if (const Url* movie = std::get_if<Url>(&result)) {
        return convertIfShortEnough(*movie);
    }
    showConversionError();
}

// --- Files from outside -------------------------------------------------------------------------

bool MenuViewController::openFiles(const std::vector<Url>& files) {
    // Sorts the files into photos and movies, then accepts only a set that is wholly one or the
    // other. Returns true when a flow was started and false after showing the alert, which is also
    // the outcome for an empty list.
    std::vector<Url> photos;
    std::vector<Url> movies;
    for (const Url& file : files) {
        const Result<MediaKind> kind = sniffMediaKind(file);
        // A file whose kind cannot be determined counts as unknown and enters neither list. The
        // comparisons with files.size() below then refuse the whole set: three photos and a text
        // file give 3 against 4.
        switch (kind ? *kind : MediaKind::unknown) {
            case MediaKind::jpeg:
            case MediaKind::png:
            case MediaKind::heif:
                photos.push_back(file);
                break;
            case MediaKind::quickTimeMovie:
            case MediaKind::otherVideoContainer:
                movies.push_back(file);
                break;
            default:
                break;
        }
    }
    if (movies.size() == 1 && photos.empty() && files.size() == 1) {
        presentVideoPicker(movies.front());
        return true;
    }
    // The limit equals the photo picker's maximum selection, so dropping files cannot exceed what
    // picking allows. These files skip the library permission request and go straight to loading.
    if (!photos.empty() && movies.empty() && photos.size() == files.size() &&
        photos.size() <= static_cast<std::size_t>(maxFrames)) {
        loadImages(photos);
        return true;
    }
    showAlert("Can't Use These Files",
              "Drop one video, or 1 to " + std::to_string(maxFrames) + " photos (JPEG, PNG or HEIC).");
    return false;
}

namespace {

std::vector<Url> droppedFiles(const QMimeData* data) {
    std::vector<Url> files;
    if (!data || !data->hasUrls()) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        // One URL that is not a local file rejects the whole drop, including files already
        // gathered, so the user never gets a partial import.
        if (!url.isLocalFile()) {
            return {};
        }
        files.push_back(Url::fileURLWithPath(url.toLocalFile().toStdString()));
    }
    return files;
}

}  // namespace

// Returning true ends the event here; returning false lets the view handle it as usual. Events of
// other objects are passed on untouched.
bool MenuViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view()) {
        return false;
    }
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            // Only checks that local files are being dragged. Whether their kinds and number fit
            // is decided in openFiles after the drop, so an unsuitable set still gets the
            // highlight and then the alert.
            if (droppedFiles(drag->mimeData()).empty()) {
                return false;
            }
            // Without this acceptance Qt would not go on to deliver the drop to the view.
            drag->acceptProposedAction();
            showDropHighlight(true);
            return true;
        }
        case QEvent::DragLeave:
            showDropHighlight(false);
            return false;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Cleared before the files are examined, so the highlight also disappears when the
            // drop is turned down; no DragLeave follows a drop.
            showDropHighlight(false);
            // Copied out while the event is being handled, because its mime data must not be used
            // from the deferred block below.
            const std::vector<Url> files = droppedFiles(drop->mimeData());
            if (files.empty()) {
                return false;
            }
            drop->acceptProposedAction();
            // After the drop has ended: the flow presents sheets of its own.
            DispatchQueue::main()->async([weak = weakSelf(), files] {
                if (auto self = weak.lock()) {
                    self->openFiles(files);
                }
            });
            return true;
        }
        default:
            return false;
    }
}

void MenuViewController::showDropHighlight(bool shown) {
    // Created at the first use and then reused. The view is its Qt parent and deletes it.
    if (!m_dropHighlight) {
        m_dropHighlight = new QWidget(view());
        m_dropHighlight->setObjectName("dropHighlight");
        // Lets a plain QWidget paint the border and background from its style sheet.
        m_dropHighlight->setAttribute(Qt::WA_StyledBackground);
        // Mouse events pass through the overlay to the widgets beneath it.
        m_dropHighlight->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_dropHighlight->setStyleSheet(
            "#dropHighlight { border: 3px dashed palette(highlight); border-radius: 20px; "
            "background-color: rgba(61, 133, 224, 30); }");
        m_dropHighlight->setAccessibleName("Drop to make a Live Photo");
    }
    // Computed on every call, as the view may have been resized since the last drag. A view of 800
    // by 600 gives a frame of 776 by 576, placed 12 pixels in from the left and top.
    m_dropHighlight->setGeometry(view()->rect().adjusted(12, 12, -12, -12));
    m_dropHighlight->raise();
    m_dropHighlight->setVisible(shown);
}

// --- Helpers ------------------------------------------------------------------------------------

void MenuViewController::showHUD(const std::string& label, ProgressHUD::Mode mode) {
    // An earlier HUD goes at once, without animation, so two never overlap. It may already be
    // hidden, because hideHUD keeps the pointer.
    if (progressHUD) {
        progressHUD->hide(false);
    }
    progressHUD = ProgressHUD::showHUDAddedTo(view(), true);
    progressHUD->setLabelText(label);
    progressHUD->setDetailsLabelText(kKeepTheAppOpen);
    progressHUD->setMode(mode);
}

void MenuViewController::hideHUD() {
    // Does nothing before the first HUD exists. The pointer is not cleared, so a progress update
    // arriving late still finds an object to write to.
    if (progressHUD) {
        progressHUD->hide(true);
    }
}

void MenuViewController::showAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertController>(title, message, AlertController::Style::alert);
    alert->addAction({"OK", AlertAction::Style::defaultStyle, nullptr});
    present(alert, true);
}

}  // namespace korvane
