// The onboarding: three pages, each a muted movie behind a title, a message and one button. Each
// tap gives a haptic tick and moves on; the last page's "Start" hands over to the delegate. The
// screen marks itself shown as soon as it first appears. Screens (Qt).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Url.h"
#include "platform/ui/Haptics.h"
#include "platform/ui/Player.h"
#include "platform/ui/ViewController.h"

class QFrame;
class QLabel;
class QPushButton;

namespace korvane {

class ImageView;

struct OnboardingPage {
    std::string title;
    std::string message;
    std::string buttonTitle;
    Url videoURL;  // empty when the movie is missing from the resources: the page shows no movie
};

class OnboardingDelegate {
public:
    virtual ~OnboardingDelegate() = default;
    virtual void onboardingDidFinish() = 0;
};

class OnboardingViewControllerV2 : public ViewController {
public:
    OnboardingViewControllerV2();

    // Held strongly; set before the screen is shown.
    std::shared_ptr<OnboardingDelegate> delegate;

    // The continue button's action.
    void continueTapped();

    const std::vector<OnboardingPage>& pages() const { return m_pages; }
    int currentPage() const { return m_currentPage; }
    const ImpactFeedbackGenerator& feedbackGenerator() const { return m_feedbackGenerator; }
    const std::shared_ptr<Player>& player() const { return m_player; }
    PlayerLayer* playerLayer() const { return m_playerLayer; }
    ImageView* backgroundImageView() const { return m_backgroundImageView; }
    QPushButton* continueButton() const { return m_continueButton; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }

protected:
    void connectOutlets() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void setupPlayer();
    void showPage();

    ImageView* m_backgroundImageView = nullptr;
    QFrame* m_overlayView = nullptr;
    QPushButton* m_continueButton = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    std::shared_ptr<Player> m_player;
    PlayerLayer* m_playerLayer = nullptr;
    int m_currentPage = 0;
    ImpactFeedbackGenerator m_feedbackGenerator{ImpactFeedbackGenerator::Style::medium};
    std::vector<OnboardingPage> m_pages;
};

}  // namespace korvane
