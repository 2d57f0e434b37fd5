/*
 * Shows a finished Live Photo, lays an optional overlay image over it and saves the pair.
 * viewDidLoad builds the bar buttons and both views; each layout pass then has overlayFrame work
 * out where the overlay belongs. Saving answers through a callback that returns to the main queue
 * and ends in one of two alerts. Only the success alert brings the folder button and, after its
 * OK, the feedback request.
 */
#include "screens/PreviewViewController.h"

#include <QVBoxLayout>
#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LivePhotoView.h"
#include "platform/ui/UrlOpener.h"

namespace korvane {

// Fits twice: first the photo into the bounds, then the overlay into the photo as shown. With
// bounds 400x800 and a 200x300 photo, s is min(2.67, 2) = 2, so the photo covers 400x600 from y =
// 100. An 800x200 overlay then gets t = min(3, 0.5) = 0.5 and lands at (0, 100) with size 400x100.
std::optional<QRectF> overlayFrame(const QRectF& bounds, QSizeF photo, QSizeF overlay) {
    // Written as a negated "all above zero" so that a NaN size, for which each comparison is
    // false, is turned away too. It also keeps the divisions below from dividing by zero.
    if (!(overlay.width() > 0 && overlay.height() > 0 && photo.width() > 0 && photo.height() > 0)) {
        return std::nullopt;
    }
    const qreal s = std::min(bounds.height() / photo.height(), bounds.width() / photo.width());
    const QRectF shown(bounds.center().x() - photo.width() * s * 0.5,
                       bounds.center().y() - photo.height() * s * 0.5, photo.width() * s, photo.height() * s);
    const qreal t = std::min(shown.height() / overlay.height(), shown.width() / overlay.width());
    return QRectF(shown.center().x() - overlay.width() * t * 0.5, shown.top(), overlay.width() * t,
                  overlay.height() * t);
}

PreviewViewController::PreviewViewController(LivePhotoObjectPtr shown, LivePhotoResources pair)
    : livePhoto(std::move(shown)), resources(std::move(pair)) {}

void PreviewViewController::connectOutlets() {
    m_containerView = outlet<QWidget>("containerView");
}

void PreviewViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setUpNavigationItems();
    setUpLivePhotoView();
}

void PreviewViewController::setUpNavigationItems() {
    setTitle("Result");
    auto eye = BarButtonItem::withImage("eyeIcon", BarButtonItem::Style::plain, this,
                                        &PreviewViewController::toggleOverlay);
    eye->setAccessibilityLabel("Show overlay");
    auto save =
        BarButtonItem::withTitle("Save", BarButtonItem::Style::done, this, &PreviewViewController::savePhoto);
    navigationItem().setRightBarButtonItems({save, eye});
}

void PreviewViewController::setUpLivePhotoView() {
    auto* layout = new QVBoxLayout(m_containerView);
    layout->setContentsMargins(0, 0, 0, 0);
    m_livePhotoView = new LivePhotoView(m_containerView);
    m_livePhotoView->setContentMode(ViewContentMode::scaleAspectFit);
    layout->addWidget(m_livePhotoView);
    m_livePhotoView->setLivePhoto(livePhoto);

    // The overlay is deliberately left out of the layout, which would stretch it over the whole
    // container; layOutOverlay sets its geometry instead.
    m_overlayImageView = new ImageView(m_containerView);
    // Lets presses pass through to the photo view beneath, so press and hold still works while the
    // overlay is shown.
    m_overlayImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlayImageView->setContentMode(ViewContentMode::scaleAspectFit);
    m_overlayImageView->setImage(NamedImage::named("headerCut"));
    m_overlayImageView->setAccessibleName("Lock screen overlay");
    m_overlayImageView->raise();
    m_overlayImageView->hide();
}

void PreviewViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    layOutOverlay();
}

void PreviewViewController::layOutOverlay() {
    // A layout pass can come before the views are built, and the image or the photo may be absent;
    // the overlay then keeps the geometry it has. Visibility is not checked, so a hidden overlay
    // is already in place when it is switched on.
    if (!m_overlayImageView || !m_overlayImageView->image() || !livePhoto) {
        return;
    }
    const QSize overlay = m_overlayImageView->image()->size();
    const QSizeF photo(livePhoto->size().width, livePhoto->size().height);
    if (const auto frame = overlayFrame(QRectF(m_containerView->rect()), photo, overlay)) {
        m_overlayImageView->setGeometry(frame->toRect());
    }
}

void PreviewViewController::toggleOverlay() {
    if (m_overlayImageView) {
        // isHidden reports the widget's own hidden flag, while isVisible would also be false
        // whenever a parent is not on screen, so this toggles correctly in either case.
        m_overlayImageView->setVisible(m_overlayImageView->isHidden());
        m_overlayImageView->raise();
    }
}

void PreviewViewController::savePhoto() {
    // The save may finish after the user has left the screen, so the callback holds it weakly. The
    // pointer is locked only on the main queue, where the alerts have to be presented, and a
    // screen that is gone is silently skipped.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    LivePhoto::saveToPhotoLibrary(resources, [weakSelf](bool success) {
        DispatchQueue::main()->async([weakSelf, success] {
            auto self = std::static_pointer_cast<PreviewViewController>(weakSelf.lock());
            if (!self) {
                return;
            }
            if (success) {
                self->showSavedAlert();
            } else {
                self->showSaveFailedAlert();
            }
        });
    });
}

void PreviewViewController::showSavedAlert() {
    // The user can save more than once; the flag keeps a second success from adding a second
    // folder button.
    if (!m_offersFolder) {
        // Once saved, the pair can be found in the library's folder.
        m_offersFolder = true;
        auto folder = BarButtonItem::withTitle("Show in Folder", BarButtonItem::Style::plain, this,
                                               &PreviewViewController::showInFolder);
        auto items = navigationItem().rightBarButtonItems();
        items.push_back(folder);
        navigationItem().setRightBarButtonItems(items);
    }
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    auto alert = std::make_shared<AlertController>(
        "Success", "Your Live Photo has been saved to your camera roll", AlertController::Style::alert);
    // The feedback request waits for OK so that it does not compete with this alert. The weak
    // pointer keeps the alert's action from holding the screen alive.
    alert->addAction({"OK", AlertAction::Style::defaultStyle, [weakSelf] {
                          if (auto self = std::static_pointer_cast<PreviewViewController>(weakSelf.lock())) {
                              self->askForFeedback();
                          }
                      }});
    present(alert, true);
}

// The library did not take the pair: said plainly, never as a success, and no feedback prompt.
void PreviewViewController::showSaveFailedAlert() {
    auto alert = std::make_shared<AlertController>(
        "Not Saved", "The Live Photo could not be saved to the library.", AlertController::Style::alert);
    alert->addAction({"OK", AlertAction::Style::defaultStyle, nullptr});
    present(alert, true);
}

void PreviewViewController::showInFolder() {
    UrlOpener::shared().open(PhotoLibrary::defaultFolder());
}

}  // namespace korvane
