// The wallpaper tutorial: how to put a saved Live Photo on the lock screen, as one illustrated
// page whose text follows the system version the Live Photos are for. Screens (Qt).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"

class QLabel;
class QFrame;

namespace korvane {

class ImageView;

struct TutorialPage {
    std::string assetName;
    std::string pageText;
};

class TutorialCollectionViewCell : public CollectionViewCell {
public:
    QFrame* imageFrameView = nullptr;
    ImageView* tutorialImageView = nullptr;
    QLabel* tutorialDescription = nullptr;

    void awakeFromNib() override;
    void layoutSubviews() override;
};

class TutorialViewController : public ViewController,
                               public CollectionViewDataSource,
                               public CollectionViewDelegateFlowLayout {
public:
    static constexpr const char* kReuseIdentifier = "TutorialCollectionViewCell";
    // How much taller than wide each page is: room for the text under the square illustration.
    static constexpr double kTextHeight = 180;

    // The two texts, for systems from 17.0 on and for older ones.
    static std::vector<TutorialPage> newSystemPages();
    static std::vector<TutorialPage> olderSystemPages();

    const std::vector<TutorialPage>& pages() const { return m_pages; }
    CollectionView* collectionView() const { return m_collectionView; }

    int numberOfSections(CollectionView& view) override;
    int numberOfItemsInSection(CollectionView& view, int section) override;
    CollectionViewCell* cellForItemAt(CollectionView& view, const IndexPath& indexPath) override;
    QSizeF sizeForItemAt(CollectionView& view, const IndexPath& indexPath) override;

protected:
    void connectOutlets() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;

private:
    CollectionView* m_collectionView = nullptr;
    std::vector<TutorialPage> m_pages;
};

}  // namespace korvane
