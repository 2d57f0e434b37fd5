/*
 * Fills a collection view with tutorial pages and sizes them to suit the window. viewDidLoad picks
 * the text for the chosen system, registers the cell's interface file and makes the screen the
 * view's data source and delegate. The view then asks back for counts, cells and sizes, which all
 * come from m_pages and the view's current width. Pages, registration and data source must be in
 * place before reloadData, which sets off those questions.
 */
#include "screens/TutorialViewController.h"

#include <QFrame>
#include <QLabel>
#include <algorithm>

#include "platform/base/SystemVersion.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Layer.h"

namespace korvane {

namespace {

constexpr qreal kCornerRadius = 16;
// The page's column: at most as wide as the menu's, at least wide enough to read.
constexpr int kWidestPage = 560;
constexpr int kNarrowestPage = 280;
// Space above the collection view that viewWillLayoutSubviews sets aside when it works out the
// height left for a page.
constexpr int kTopMargin = 16;

}  // namespace

// --- The cell -----------------------------------------------------------------------------------

void TutorialCollectionViewCell::awakeFromNib() {
    // The names must match the objects in the cell's interface file; layoutSubviews and
    // cellForItemAt use these pointers without checking them.
    imageFrameView = outlet<QFrame>("imageFrameView");
    tutorialImageView = outlet<ImageView>("tutorialImageView");
    tutorialDescription = outlet<QLabel>("tutorialDescription");
}

void TutorialCollectionViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    Layer::setCornerRadius(tutorialImageView, kCornerRadius);
    // The frame gets the same radius as the picture so that their corners line up, and the zero
    // shadow offset below spreads the shadow evenly on all sides.
    Layer::setCornerRadius(imageFrameView, kCornerRadius);
    Layer::setShadow(imageFrameView, {Layer::systemGray(), QPointF(0, 0), 8, 0.7});
}

// --- The screen ---------------------------------------------------------------------------------

std::vector<TutorialPage> TutorialViewController::newSystemPages() {
    return {
        {"tutImage",
         "On iOS 17.0 or newer, after creating and saving your Live Photo, open the Photos App and select "
         "the "
         "photo. Tap the Share Button and select \"Use as Wallpaper\".\n\niOS will automatically adjust the "
         "animation speed."}};
}

std::vector<TutorialPage> TutorialViewController::olderSystemPages() {
    return {
        {"tutImage",
         "On iPhone 6S or newer, after creating and saving your Live Photo, open the Photos App and select "
         "the "
         "photo. Tap the Share Button and select \"Use as Wallpaper\". Long press or 3D touch on the lock "
         "screen to reveal the animation."}};
}

void TutorialViewController::connectOutlets() {
    m_collectionView = outlet<CollectionView>("collectionView");
}

void TutorialViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle("Wallpaper Tutorial");
    // Chosen once per load: a system version changed in the settings shows up the next time the
    // tutorial is opened, not in one already loaded.
    m_pages = SystemVersion::isAtLeast({17, 0, 0}) ? newSystemPages() : olderSystemPages();
    if (const auto cell = InterfaceFile::named(kReuseIdentifier)) {
        m_collectionView->registerNib<TutorialCollectionViewCell>(*cell, kReuseIdentifier);
    }
    auto self = std::static_pointer_cast<TutorialViewController>(shared_from_this());
    // Both roles are handed over as weak pointers, so the collection view does not keep the screen
    // that shows it alive.
    m_collectionView->setDataSource(std::weak_ptr<CollectionViewDataSource>(self));
    m_collectionView->setDelegate(std::weak_ptr<CollectionViewDelegateFlowLayout>(self));
    m_collectionView->reloadData();
}

// A page is as wide as the collection view and 180 taller; narrowing the view to the height the
// window has keeps the whole page, text included, on screen without scrolling where it can.
void TutorialViewController::viewWillLayoutSubviews() {
    ViewController::viewWillLayoutSubviews();
    // The width that makes a page exactly fill the height. A view 700 high gives 700 - 16 - 180 =
    // 504, and a page of 504 x 684 plus the margin is 700 again. At 900 the result, 704, is cut to
    // 560; at 400 the result, 204, is raised to 280, so the 460-high page has to scroll.
    const int fitsHeight = view()->height() - kTopMargin - static_cast<int>(kTextHeight);
    m_collectionView->setMaximumWidth(std::clamp(fitsHeight, kNarrowestPage, kWidestPage));
}

int TutorialViewController::numberOfSections(CollectionView& /*view*/) {
    return 1;
}

int TutorialViewController::numberOfItemsInSection(CollectionView& /*view*/, int /*section*/) {
    return static_cast<int>(m_pages.size());
}

CollectionViewCell* TutorialViewController::cellForItemAt(CollectionView& view, const IndexPath& indexPath) {
    auto* cell =
        dynamic_cast<TutorialCollectionViewCell*>(view.dequeueReusableCell(kReuseIdentifier, indexPath));
    // Covers a dequeue that yields nothing or another cell type: the view gets a blank cell
    // instead of a null pointer.
    if (!cell) {
        return new CollectionViewCell();
    }
    // The row stays in range because numberOfItemsInSection reports the size of this same list.
    // Cells are reused, so picture and text are both set each time.
    const TutorialPage& page = m_pages[static_cast<std::size_t>(indexPath.row())];
    cell->tutorialImageView->setImage(NamedImage::named(page.assetName));
    cell->tutorialImageView->setAccessibleName("Wallpaper Tutorial illustration");
    cell->tutorialDescription->setText(QString::fromStdString(page.pageText));
    return cell;
}

QSizeF TutorialViewController::sizeForItemAt(CollectionView& view, const IndexPath& /*indexPath*/) {
    // Takes the width the view really has, which in a narrow window is below the maximum set
    // above: 360 gives a page of 360 x 540.
    const qreal width = view.bounds().width();
    return {width, width + kTextHeight};
}

}  // namespace korvane
