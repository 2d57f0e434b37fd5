/*
 * Walks a new user through the pages that makePages builds once, in the constructor. A single
 * player and its layer serve all of them: viewDidLoad creates both, then showPage swaps the movie
 * and fades in the texts for m_currentPage. A click on the button moves the index on, and once it
 * runs past the last page the delegate takes over. setupPlayer must run before showPage, which
 * uses the player unchecked.
 */
#include "screens/OnboardingViewControllerV2.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "analytics/UsageAnalytics.h"
#include "platform/base/Bundle.h"
#include "platform/base/Console.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Transitions.h"
#include "shell/UserSettings.h"

namespace korvane {

namespace {

// A missing movie is logged and becomes an empty Url rather than an error, so the page still
// appears with its texts; showPage turns the empty Url into no player item.
Url introMovie(const std::string& name) {
    if (auto url = Bundle::main().urlForResource(name, "mp4")) {
        return *url;
    }
    consoleLog("The onboarding movie " + name + ".mp4 is missing");
    return Url();
}

std::vector<OnboardingPage> makePages() {
    return {
        {"Welcome to Korvane", "The easiest way to create\nLive Photos!", "Continue", introMovie("intro0")},
        {"Bring your moments to life", "Turn your favorite videos or photos into vibrant Live Photos",
         "Continue", introMovie("intro1")},
        {"Live Wallpapers", "Set your new Live Photos as wallpapers or share them with friends!", "Start",
         introMovie("intro2")},
    };
}

}  // namespace

OnboardingViewControllerV2::OnboardingViewControllerV2() : m_pages(makePages()) {}

void OnboardingViewControllerV2::connectOutlets() {
    m_backgroundImageView = outlet<ImageView>("backgroundImageView");
    m_overlayView = outlet<QFrame>("overlayView");
    m_continueButton = outlet<QPushButton>("continueButton");
    m_descriptionLabel = outlet<QLabel>("descriptionLabel");
    m_titleLabel = outlet<QLabel>("titleLabel");
    QObject::connect(m_continueButton, &QPushButton::clicked, this,
                     &OnboardingViewControllerV2::continueTapped);
}

void OnboardingViewControllerV2::viewDidLoad() {
    ViewController::viewDidLoad();
    m_feedbackGenerator.prepare();
    setupPlayer();
    showPage();
    m_continueButton->setFocus();
}

void OnboardingViewControllerV2::setupPlayer() {
    m_player = std::make_shared<Player>();
    m_player->setVolume(0);  // the movies always play silent
    m_playerLayer = new PlayerLayer(m_player, m_backgroundImageView);
    m_playerLayer->setVideoGravity(ViewContentMode::scaleAspectFill);
    m_playerLayer->setGeometry(m_backgroundImageView->rect());
    m_playerLayer->show();
}

void OnboardingViewControllerV2::viewWillLayoutSubviews() {
    ViewController::viewWillLayoutSubviews();
    // The layer's geometry is set by hand, so it has to follow the image view on each layout pass.
    // The check skips passes that come before setupPlayer has made the layer.
    if (m_playerLayer) {
        m_playerLayer->setGeometry(m_backgroundImageView->rect());
    }
}

void OnboardingViewControllerV2::showPage() {
    const OnboardingPage& page = m_pages[static_cast<std::size_t>(m_currentPage)];
    m_player->replaceCurrentItem(page.videoURL.isEmpty() ? std::nullopt : std::optional<Url>(page.videoURL));
    m_player->play();
    Transitions::crossDissolve(m_titleLabel, Transitions::kCrossDissolve,
                               [&] { m_titleLabel->setText(QString::fromStdString(page.title)); });
    Transitions::crossDissolve(m_descriptionLabel, Transitions::kCrossDissolve,
                               [&] { m_descriptionLabel->setText(QString::fromStdString(page.message)); });
    Transitions::crossDissolve(m_continueButton, Transitions::kCrossDissolve, [&] {
        m_continueButton->setText(QString::fromStdString(page.buttonTitle));
        m_continueButton->setAccessibleName(m_continueButton->text());
    });
}

void OnboardingViewControllerV2::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    UsageAnalytics::shared().log(UsageEvent::startedTutorial);  // only while usage data is on
    UserSettings& settings = UserSettings::shared();
    // Stored on appearance, not at the end: a user who quits on the first page already counts as
    // having been shown the onboarding.
    settings.userDefaults.setBool(settings.didShowOnboardingKey, true);
}

void OnboardingViewControllerV2::continueTapped() {
    // Counts first, then checks: with three pages the first two taps give 1 and 2, which are
    // shown, and the third gives 3, which equals the size and ends the onboarding without indexing
    // m_pages.
    ++m_currentPage;
    m_feedbackGenerator.impactOccurred();
    if (m_currentPage < static_cast<int>(m_pages.size())) {
        showPage();
        return;
    }
    // Keeps another click from reaching the delegate a second time while this screen is still
    // visible.
    m_continueButton->setEnabled(false);
    if (delegate) {
        delegate->onboardingDidFinish();
    }
}

}  // namespace korvane
