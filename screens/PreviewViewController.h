// The preview of a fresh Live Photo: the photo fitted in the window (press and hold plays it), a
// lock-screen header that can be laid over its top edge to judge the framing, and saving the pair
// into the photo library. Screens (Qt).
#pragma once

#include "generation/LivePhoto.h"
#include "platform/ui/ViewController.h"
#include "screens/CanAskAppFeedback.h"

namespace korvane {

class ImageView;
class LivePhotoView;

class PreviewViewController : public ViewController, public CanAskAppFeedback {
public:
    PreviewViewController(LivePhotoObjectPtr shown, LivePhotoResources pair);

    const LivePhotoObjectPtr livePhoto;
    const LivePhotoResources resources;

    // The bar buttons' actions.
    void savePhoto();
    void toggleOverlay();
    void showInFolder();

    // Places the header over the top of the photo as displayed (every layout pass).
    void layOutOverlay();

    QWidget* containerView() const { return m_containerView; }
    ImageView* overlayImageView() const { return m_overlayImageView; }
    LivePhotoView* livePhotoView() const { return m_livePhotoView; }

protected:
    void connectOutlets() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    ViewController& askingScreen() override { return *this; }

private:
    void setUpNavigationItems();
    void setUpLivePhotoView();
    void showSavedAlert();
    void showSaveFailedAlert();

    QWidget* m_containerView = nullptr;
    ImageView* m_overlayImageView = nullptr;
    LivePhotoView* m_livePhotoView = nullptr;
    bool m_offersFolder = false;
};

// The overlay's frame for a photo of `photo` size shown aspect-fit in `bounds`, with an overlay
// image of `overlay` size: as wide as fits the photo, centred on it, on its top edge. Nothing
// when a size is not above zero.
std::optional<QRectF> overlayFrame(const QRectF& bounds, QSizeF photo, QSizeF overlay);

}  // namespace korvane
