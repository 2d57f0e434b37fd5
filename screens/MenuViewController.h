// The main screen, root of the navigation stack: the two ways to make a Live Photo (from a video,
// from photos), the wallpaper tutorial and, in the bar, the settings. It runs both flows: picking,
// the duration check, the conversion under a progress overlay, and the preview or the error.
// Screens (Qt).
#pragma once

#include <optional>
#include <vector>

#include "generation/LivePhoto.h"
#include "generation/VideoManager.h"
#include "platform/photos/ImageManager.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ViewController.h"
#include "screens/CanAskAppFeedback.h"

class QPushButton;

namespace korvane {

class MenuViewController : public ViewController,
                           public CanAskAppFeedback,
                           public ImagePickerControllerDelegate {
public:
    // Most photos the photo picker lets the user select, and the longest video converted without
    // the length warning, in seconds.
    int maxFrames = 10;
    int maxSeconds = 30;

    // The card views, styled when the view loads.
    std::vector<QWidget*> cardContainers;
    // The overlay shown at the moment.
    ProgressHUDPtr progressHUD;
    // Where picked photos are read from (the process's manager; tests give their own).
    ImageManager* imageManager = &ImageManager::defaultManager();

    void fromVideoTapped();
    void fromPhotosTapped();
    void wallpaperTutorialTapped();
    void showSettings();

    // The video flow.
    void presentVideoPicker(std::optional<Url> movie = std::nullopt);
    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                            const std::map<std::string, Url>& info) override;
    void imagePickerControllerDidCancel(ImagePickerController& picker) override;

    // The steps both flows share.
    void convertIfShortEnough(const Url& videoURL);
    void showVideoLengthAlert(const Url& videoURL);
    void startConversion(const Url& videoURL);
    void conversionFinished(LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources);
    void showConversionError();

    // The photos flow.
    void requestPhotoLibraryAccess(std::function<void(bool)> onResult);
    void showPermissionAlert();
    void presentPhotosPicker();
    void loadImages(std::vector<Url> assets);
    void joinImages(std::vector<PhotoImage> images);
    void videoRendered(VideoManager::Result result);

    // Files dropped on the window or given on the command line: one video goes to the trim step,
    // one to ten photos straight to loading. Answers false (and shows why) for anything else.
    bool openFiles(const std::vector<Url>& files);

protected:
    void connectOutlets() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    ViewController& askingScreen() override { return *this; }
    // Files dragged over the window: a highlight while they hover, openFiles when dropped.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::weak_ptr<MenuViewController> weakSelf();
    void showHUD(const std::string& label, ProgressHUD::Mode mode);
    void hideHUD();
    // Runs `start` (main thread) as a job of the flow: when it, or any task it leads to, runs out of
    // memory, the flow ends with the usual error alert instead of taking the application down.
    // The steps below are each started so.
    void runAsConversionJob(const std::function<void()>& start);
    void makeLivePhoto(const Url& videoURL);
    void requestImages(std::vector<Url> assets);
    void renderImages(std::vector<PhotoImage> images);
    void showAlert(const std::string& title, const std::string& message);
    void showDropHighlight(bool shown);

    QWidget* m_dropHighlight = nullptr;
};

}  // namespace korvane
