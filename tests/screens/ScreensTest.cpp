// The application's start and its screens, driven as a user would on the offscreen platform:
// the first launch's onboarding, later launches, the menu, the tutorial and the settings.
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/base/Bundle.h"
#include "platform/base/SystemVersion.h"
#include "platform/services/Analytics.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/MailComposer.h"
#include "platform/ui/Switch.h"
#include "screens/MenuViewController.h"
#include "screens/SettingsViewController.h"
#include "screens/TutorialViewController.h"
#include "shell/FileSystem.h"
#include "shell/UserSettings.h"
#include "shell/navigation/MainNavigationController.h"
#include "shell/navigation/Navigation.h"
#include "shell/scene/AppDelegate.h"
#include "shell/scene/SceneDelegate.h"
#include "tests/platform/services/TestHttpsServer.h"
#include "tests/platform/ui/RecordingOpener.h"
#include "tests/support/QtTestMain.h"

namespace korvane {
namespace {

// Milliseconds. This is the longest a wait may take; the QTRY macros go on as soon as their
// condition holds.
constexpr int kTimeout = 10000;

// One launch of the application: the delegate's launch steps, then a window scene connecting.
std::shared_ptr<SceneDelegate> launch() {
    // The application delegate and the window scene are locals, gone once this returns. Tests work
    // with the scene delegate alone, which owns the window.
    AppDelegate application;
    application.didFinishLaunching();
    // The cast is unchecked, so makeSceneDelegate() has to hand back a SceneDelegate.
    auto scene = std::static_pointer_cast<SceneDelegate>(application.makeSceneDelegate());
    WindowScene windowScene;
    scene->willConnect(windowScene);
    return scene;
}

// Gives null when the root screen is of another class, so a test can use it to check which screen
// is up. The scene must have a window, as it is dereferenced without a check.
template <typename T>
std::shared_ptr<T> rootAs(const SceneDelegate& scene) {
    return std::dynamic_pointer_cast<T>(scene.window->rootViewController());
}

// Finds the first button with this accessible name, hidden or not, and gives null when there is
// none. The name is compared whole and with its case.
QPushButton* buttonNamed(QWidget* root, const QString& name) {
    for (auto* button : root->findChildren<QPushButton*>()) {
        if (button->accessibleName() == name) {
            return button;
        }
    }
    return nullptr;
}

// Unlike buttonNamed(), passes over buttons hidden within the bar. Visibility is relative to the
// bar, so the bar itself need not be on the screen.
QToolButton* barButtonNamed(NavigationController& navigation, const QString& name) {
    for (auto* button : navigation.navigationBar().findChildren<QToolButton*>()) {
        if (button->accessibleName() == name && button->isVisibleTo(&navigation.navigationBar())) {
            return button;
        }
    }
    return nullptr;
}

// Reads the same shared store the screens write to, so it shows what a later launch would find.
// After init() has removed a key, the tests expect false here.
bool storedFlag(const std::string& key) {
    return UserSettings::shared().userDefaults.boolForKey(key);
}

}  // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each test and each data row.
// Preferences, URL opener, version override and analytics are shared by the whole process, so
// those two functions keep one test's state out of the next.
class ScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Both services are answered by the local server: uploads get an empty JSON object, and a
        // request for an installation gets a token with an expiry of 3600.
        m_services.server.answer("/analytics", 200, "{}");
        m_services.server.answer("/installations", 200,
                                 R"({"token":"tok-0123456789abcdef","expires_in":3600})");
        // The launch reads where the services are from the environment, as a deployment can set it.
        setenv("KORVANE_ANALYTICS_URL", m_services.server.url("/analytics").c_str(), 1);
        setenv("KORVANE_INSTALLATIONS_URL", m_services.server.url("/installations").c_str(), 1);
        // Names the certificate file of the local test server, which the HTTPS connections to it
        // are to be checked against.
        setenv("KORVANE_SERVICES_CA_FILE", m_services.certificate.certificateFile.c_str(), 1);
        // Two minutes is far beyond the ten-second waits in these tests, so a timed upload does
        // not get in between two calls of sentEvents().
        setenv("KORVANE_ANALYTICS_UPLOAD_DELAY_MS", "120000", 1);  // batches leave when a test flushes
    }

    void init() {
        // The same object becomes the shared opener and stays in m_opener, where tests read the
        // opened addresses and set whether mail can be handled. A new one per test starts with an
        // empty record.
        UrlOpener::setShared(m_opener = std::make_shared<test::RecordingOpener>());
        Preferences& store = UserSettings::shared().userDefaults;
        // Removing the keys, rather than storing false, brings back a fresh installation: the
        // onboarding is due, and the usage switch falls back to its default, which is on.
        for (const char* key : {"SEND_USAGE_DATA", "DID_SHOW_ONBOARDING", SystemVersion::kPreferenceKey}) {
            store.removeObjectForKey(key);
        }
        // Drops the version that a tutorial row may have set; otherwise it would hide the stored
        // choice from later tests.
        SystemVersion::setOverride(std::nullopt);
        sentEvents();  // forget what earlier tests sent
    }

    void cleanup() {
        UrlOpener::setShared(nullptr);
        disconnect();
        // Drains until a pass reports nothing left, so work queued by this test does not run
        // inside the next one.
        QTRY_COMPARE_WITH_TIMEOUT(MainRunLoop::drainPending(), std::size_t{0}, kTimeout);
    }

    // --- Start-up -------------------------------------------------------------------------------

    void theFirstLaunchShowsTheOnboardingAndMarksItShown() {
        QVERIFY(!storedFlag("DID_SHOW_ONBOARDING"));
        m_scene = launch();
        auto onboarding = rootAs<OnboardingViewControllerV2>(*m_scene);
        QVERIFY(onboarding);
        // QCOMPARE wants the same type on both sides, so the scene is cast to the interface the
        // onboarding stores.
        QCOMPARE(onboarding->delegate, std::static_pointer_cast<OnboardingDelegate>(m_scene));
        QVERIFY2(storedFlag("DID_SHOW_ONBOARDING"), "stored as soon as it appeared");
        // The whole list is compared, so a second event or a repeat of this one would fail as
        // well.
        QCOMPARE(sentEvents(), std::vector<std::string>{"started_tutorial"});
    }

    void threeTapsReachTheMenu() {
        m_scene = launch();
        auto onboarding = rootAs<OnboardingViewControllerV2>(*m_scene);
        QPushButton* button = onboarding->continueButton();
        // The title and button text expected on each page, in order. The last page changes the
        // button to Start.
        const std::vector<std::pair<QString, QString>> pages = {{"Welcome to Korvane", "Continue"},
                                                                {"Bring your moments to life", "Continue"},
                                                                {"Live Wallpapers", "Start"}};
        // Each round checks the page before tapping. In round 0 the title is "Welcome to Korvane"
        // and intro0.mp4 is playing; the tap then brings the impact count to 1 and the next page
        // into view.
        for (std::size_t page = 0; page < pages.size(); ++page) {
            QCOMPARE(onboarding->titleLabel()->text(), pages[page].first);
            QCOMPARE(button->text(), pages[page].second);
            // With no current item, an empty Url is compared instead, so the test fails with a
            // readable difference.
            QCOMPARE(onboarding->player()->currentItem().value_or(Url()).lastPathComponent(),
                     "intro" + std::to_string(page) + ".mp4");
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(onboarding->feedbackGenerator().impactCount(), page + 1);
        }
        // The third tap has replaced the root screen, but the local pointer keeps the onboarding
        // and its button alive to be looked at.
        QVERIFY(!button->isEnabled());
        auto navigation = rootAs<MainNavigationController>(*m_scene);
        QVERIFY(navigation);
        QVERIFY(std::dynamic_pointer_cast<MenuViewController>(navigation->topViewController()));
        QVERIFY(navigation->view()->isVisible());
    }

    void withoutADelegateTheLastPageStays() {
        auto onboarding = std::make_shared<OnboardingViewControllerV2>();
        // Asking for the view builds it, and with it the label and button used below.
        onboarding->view();
        // Pages count from 0, so two taps reach page 2, the last. The third has no delegate to
        // tell: the page stays, and the button is disabled all the same.
        for (int tap = 0; tap < 3; ++tap) {
            onboarding->continueTapped();
        }
        QCOMPARE(onboarding->titleLabel()->text(), QString("Live Wallpapers"));
        QVERIFY(!onboarding->continueButton()->isEnabled());
    }

    void aLaterLaunchStartsOnTheMenuEvenIfTheOnboardingWasLeftEarly() {
        m_scene = launch();
        // The onboarding is left on its second page, so its delegate has not been told that it
        // finished.
        rootAs<OnboardingViewControllerV2>(*m_scene)->continueTapped();  // page 1, then the user quits
        // Ends the first run but leaves the preferences alone, since init() does not run between
        // two launches of one test. The stored flag is what sends the second launch to the menu.
        disconnect();
        m_scene = launch();
        QVERIFY(rootAs<MainNavigationController>(*m_scene));
    }

    void aSceneThatIsNotAWindowSceneGetsNoWindow() {
        // A Scene that is not a WindowScene. willConnect() has to tell them apart and leave the
        // window null.
        class OtherScene : public Scene {};
        SceneDelegate delegate;
        OtherScene scene;
        delegate.willConnect(scene);
        QVERIFY(!delegate.window);
    }

    void onboardingDidFinishWithoutAWindowDoesNothing() {
        // This delegate was never connected, so it has no window whose root could be replaced. The
        // call must return without making one.
        SceneDelegate scene;
        scene.onboardingDidFinish();
        QVERIFY(!scene.window);
    }

    void theWorkingFoldersAreEmptiedAtLaunch() {
        // The folders may not exist yet when this test runs alone, and the files below need them.
        FileSystem::shared().createDirectoriesIfNeeded();
        // One file goes into each working folder, so emptying just one of them would be noticed.
        const std::string leftover = FileSystem::shared().tempURL().appendingPathComponent("old.mov").path();
        const std::string still =
            FileSystem::shared().outputsURL().appendingPathComponent("LivePhoto.png").path();
        test::writeFile(leftover, "an earlier run's movie");
        test::writeFile(still, "an earlier run's still");
        m_scene = launch();
        QVERIFY(!std::filesystem::exists(leftover));
        QVERIFY(!std::filesystem::exists(still));
        // The folder has to survive its emptying, as later work writes into it.
        QVERIFY(std::filesystem::is_directory(FileSystem::shared().tempURL().path()));
    }

    // --- Menu and navigation --------------------------------------------------------------------

    void theMenuPushesTheTutorialAndSettingsWithABackControlWithoutText() {
        // Stored before the launch, so the launch goes straight to the menu without the
        // onboarding.
        UserSettings::shared().userDefaults.setBool("DID_SHOW_ONBOARDING", true);
        m_scene = launch();
        auto navigation = rootAs<MainNavigationController>(*m_scene);
        QVERIFY(navigation);
        auto menu = navigation->topViewController();
        QCOMPARE(menu->title(), std::string("Korvane"));
        // Equal looks keep the bar from changing as content scrolls under it.
        QCOMPARE(navigation->navigationBar().standardAppearance,
                 navigation->navigationBar().scrollEdgeAppearance);
        // QColor rounds alpha to a 16-bit step, so one half comes back as about 0.50001 and is
        // compared with a tolerance.
        QVERIFY(qAbs(navigation->navigationBar().standardAppearance.shadowColor.alphaF() - 0.5F) < 0.01F);

        QPushButton* tutorialCard = buttonNamed(menu->view(), "Wallpaper Tutorial");
        QVERIFY(tutorialCard);
        QTest::mouseClick(tutorialCard, Qt::LeftButton);
        QVERIFY(std::dynamic_pointer_cast<TutorialViewController>(navigation->topViewController()));
        QToolButton* back = barButtonNamed(*navigation, "Back");
        QVERIFY(back);
        // The button shows no text, so its accessible name is what the test, and a screen reader,
        // can find it by.
        QCOMPARE(back->text(), QString());
        QTest::mouseClick(back, Qt::LeftButton);
        // The very same menu object must be on top again, not a new one.
        QCOMPARE(navigation->topViewController(), menu);

        QToolButton* settingsButton = barButtonNamed(*navigation, "Settings");
        QVERIFY(settingsButton);
        QTest::mouseClick(settingsButton, Qt::LeftButton);
        QVERIFY(std::dynamic_pointer_cast<SettingsViewController>(navigation->topViewController()));
        QCOMPARE(barButtonNamed(*navigation, "Back")->text(), QString());
    }

    void theKeyboardReachesAndPressesTheMenusControls() {
        UserSettings::shared().userDefaults.setBool("DID_SHOW_ONBOARDING", true);
        m_scene = launch();
        auto navigation = rootAs<MainNavigationController>(*m_scene);
        auto menu = navigation->topViewController();
        QWidget* window = m_scene->window->widget();
        window->activateWindow();
        // Key focus moves only within the active window, so Tab would prove nothing before this.
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Tab goes through every card and the settings button, each once.
        QSet<QString> reached;
        // Twelve presses are more than the four names looked for, and the set drops repeats.
        // Reaching a control is what counts here, not the order.
        for (int step = 0; step < 12; ++step) {
            // Keys go to the widget that has the focus. The window takes the first press if
            // nothing has it yet.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
            if (QWidget* focused = QApplication::focusWidget()) {
                reached.insert(focused->accessibleName());
            }
        }
        for (const char* name : {"From a video", "From photos", "Wallpaper Tutorial", "Settings"}) {
            QVERIFY2(reached.contains(name), name);
        }
        QPushButton* tutorialCard = buttonNamed(menu->view(), "Wallpaper Tutorial");
        tutorialCard->setFocus();
        QTest::keyClick(tutorialCard, Qt::Key_Return);
        QVERIFY(std::dynamic_pointer_cast<TutorialViewController>(navigation->topViewController()));
        // Alt+Left is sent to the window, not to a control, and must work as the back button does.
        QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(navigation->topViewController(), menu);
        QToolButton* settings = barButtonNamed(*navigation, "Settings");
        settings->setFocus();
        QTest::keyClick(settings, Qt::Key_Return);
        QVERIFY(std::dynamic_pointer_cast<SettingsViewController>(navigation->topViewController()));
    }

    void theMenuCardsAreStyled() {
        auto menu = std::make_shared<MenuViewController>();
        // The cards come with the view, so it is built before they are counted.
        menu->view();
        QCOMPARE(menu->cardContainers.size(), std::size_t{3});
        for (QWidget* card : menu->cardContainers) {
            QCOMPARE(card->property("cornerRadius").toReal(), 20.0);
            QVERIFY(card->graphicsEffect());
            // The tests above find cards by this name, and a card without one would be missed by
            // assistive tools.
            QVERIFY(!card->accessibleName().isEmpty());
        }
    }

    // --- Tutorial -------------------------------------------------------------------------------

    void theTutorialTextFollowsTheSystemVersion_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("newText");
        // The limit itself counts as new. 16.4.1 lies below it and also has a third part to parse.
        QTest::newRow("17.0 exactly") << "17.0" << true;
        QTest::newRow("18.1") << "18.1" << true;
        QTest::newRow("16.4.1") << "16.4.1" << false;
        QTest::newRow("15.6") << "15.6" << false;
    }
    void theTutorialTextFollowsTheSystemVersion() {
        QFETCH(QString, version);
        QFETCH(bool, newText);
        // Set before the screen is created, so whenever it picks its pages it sees this version.
        // init() takes the override away again.
        SystemVersion::setOverride(OperatingSystemVersion::parse(version.toStdString()));
        auto tutorial = std::make_shared<TutorialViewController>();
        // 422 less 16 on both sides leaves 390, the cell width checked further down.
        tutorial->view()->resize(390 + 32, 900);  // the collection view has 16 points each side
        tutorial->view()->show();
        QCOMPARE(tutorial->title(), std::string("Wallpaper Tutorial"));
        const auto cells = tutorial->collectionView()->visibleCells();
        QCOMPARE(cells.size(), std::size_t{1});
        auto* cell = dynamic_cast<TutorialCollectionViewCell*>(cells.front());
        QVERIFY(cell);
        // The list is chosen by the row's flag, and the visible cell must show the first page of
        // it.
        const auto expected =
            newText ? TutorialViewController::newSystemPages() : TutorialViewController::olderSystemPages();
        QCOMPARE(cell->tutorialDescription->text().toStdString(), expected.front().pageText);
        QVERIFY(cell->tutorialImageView->image());
        QCOMPARE(cell->size(), QSize(390, 570));
        tutorial->view()->hide();
    }

    void aCellOfAnotherClassStillGivesABlankCell() {
        auto tutorial = std::make_shared<TutorialViewController>();
        tutorial->view();
        CollectionView other;  // nothing registered: it hands back plain cells
        // A plain cell cannot take a tutorial page, so the screen must hand it back blank instead
        // of treating it as its own class.
        CollectionViewCell* cell = tutorial->cellForItemAt(other, {0, 0});
        QVERIFY(cell);
        QVERIFY(!dynamic_cast<TutorialCollectionViewCell*>(cell));
        delete cell;
    }

    // --- Settings -------------------------------------------------------------------------------

    void theUsageSwitchShowsAndStoresTheChoice() {
        auto settings = showSettings();
        // init() removed the stored choice, so this is the default and not an earlier answer.
        QVERIFY2(settings->usageSwitch()->isOn(), "on for a fresh installation");
        QTest::mouseClick(settings->usageSwitch(), Qt::LeftButton);
        QVERIFY(!storedFlag("SEND_USAGE_DATA"));
        // A second screen has just the store to read from, so this shows that the click was saved
        // and not merely drawn.
        auto again = showSettings();
        QVERIFY(!again->usageSwitch()->isOn());
    }

    void theDeveloperRowOpensTheAppsPageAndLogsOnlyWhileUsageDataIsOn_data() {
        QTest::addColumn<bool>("usageOn");
        QTest::newRow("usage data on") << true;
        QTest::newRow("usage data off") << false;
    }
    void theDeveloperRowOpensTheAppsPageAndLogsOnlyWhileUsageDataIsOn() {
        QFETCH(bool, usageOn);
        auto settings = showSettings();
        // The switch starts on, so one click turns it off.
        if (!usageOn) {
            QTest::mouseClick(settings->usageSwitch(), Qt::LeftButton);
        }
        // Forgets the events sent so far, so the comparison below sees the row's tap alone.
        sentEvents();
        QWidget* row = settings->tableView().cellForRow(SettingsViewController::kDeveloperRow);
        QTest::mouseClick(row, Qt::LeftButton);
        // The page opens with the switch in either position; the choice decides about the event
        // alone.
        QCOMPARE(m_opener->opened,
                 std::vector<std::string>{DeploymentAddresses::defaults().developerPageURL});
        QCOMPARE(sentEvents(),
                 usageOn ? std::vector<std::string>{"developer_tapped"} : std::vector<std::string>{});
        QVERIFY2(!settings->tableView().indexPathForSelectedRow(), "deselected again");
    }

    void theContactRowOpensTheComposerOrTheWebSite() {
        auto settings = showSettings();
        QWidget* contact = settings->tableView().cellForRow(SettingsViewController::kContactRow);
        // Without a mail program the row opens the web site and presents nothing. Return is used
        // here and a click below, so both ways of pressing a row are tried.
        m_opener->mailHandler = false;
        QTest::keyClick(contact, Qt::Key_Return);
        QCOMPARE(m_opener->opened, std::vector<std::string>{DeploymentAddresses::defaults().websiteURL});
        QVERIFY(!settings->presentedViewController());

        m_opener->mailHandler = true;
        // The recorder now reports a mail handler, so the same row presents the composer.
        QTest::mouseClick(contact, Qt::LeftButton);
        auto composer =
            std::dynamic_pointer_cast<MailComposeViewController>(settings->presentedViewController());
        QVERIFY(composer);
        // The space in the subject must be written as %20 for the address to be a valid URL.
        QCOMPARE(composer->mailtoUrl().absoluteString(),
                 std::string("mailto:support@korvane.example?subject=Korvane%20Problem"));
    }

    void theComposersResultGivesItsAlert_data() {
        // The result travels as an int, a type the data table already knows, and is cast back in
        // the test. An empty title stands for no alert.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("sent") << int(MailComposeResult::sent) << "Message Sent"
                              << "We will review it and respond shortly";
        QTest::newRow("failed") << int(MailComposeResult::failed) << "Error"
                                << "Failed to send email";
        QTest::newRow("cancelled") << int(MailComposeResult::cancelled) << ""
                                   << "";
        QTest::newRow("saved") << int(MailComposeResult::saved) << ""
                               << "";
    }
    void theComposersResultGivesItsAlert() {
        QFETCH(int, result);
        QFETCH(QString, title);
        QFETCH(QString, message);
        auto settings = showSettings();
        QTest::mouseClick(settings->tableView().cellForRow(SettingsViewController::kContactRow),
                          Qt::LeftButton);
        auto composer =
            std::dynamic_pointer_cast<MailComposeViewController>(settings->presentedViewController());
        QVERIFY(composer);
        // The result is handed straight to the settings screen, so no message has to be sent or
        // fail for real.
        settings->mailComposeControllerDidFinish(*composer, MailComposeResult(result), std::nullopt);
        // Waits for the composer to go. By then either nothing is presented or the alert already
        // is, and both end the wait.
        QTRY_VERIFY_WITH_TIMEOUT(settings->presentedViewController() != composer, kTimeout);
        QTest::qWait(50);  // an alert would come from the dismissal's completion
        MainRunLoop::drainPending();
        auto alert = std::dynamic_pointer_cast<AlertController>(settings->presentedViewController());
        // For cancelled and saved the test must show that nothing came, which is why the wait and
        // the drain precede this check; made at once, it would pass too early.
        if (title.isEmpty()) {
            QVERIFY(!alert);
            return;
        }
        QVERIFY(alert);
        QCOMPARE(QString::fromStdString(alert->title()), title);
        QCOMPARE(QString::fromStdString(alert->message()), message);
        QCOMPARE(alert->actions().size(), std::size_t{1});
        QCOMPARE(alert->actions().front().title, std::string("OK"));
    }

    void theSystemVersionChoiceIsStored() {
        auto settings = showSettings();
        QCOMPARE(settings->systemVersionBox()->currentIndex(), 0);
        // Entry 1 is stored as "16.0". That is below 17, so isAtLeast({17, 0, 0}) turns false at
        // once, without a new launch.
        settings->targetSystemChanged(1);
        QCOMPARE(UserSettings::shared().userDefaults.stringForKey(SystemVersion::kPreferenceKey),
                 std::optional<std::string>("16.0"));
        QVERIFY(!SystemVersion::isAtLeast({17, 0, 0}));
        // A new screen has to find "16.0" in the store and select entry 1 for it.
        QCOMPARE(showSettings()->systemVersionBox()->currentIndex(), 1);
    }

    // --- Resources ------------------------------------------------------------------------------

    void everyInterfaceFileLoadsAndHasTheOutletsItsScreenUses() {
        int files = 0;
        for (const std::string& folder : Bundle::main().searchDirectories()) {
            QDirIterator found(QString::fromStdString(folder), {"*.ui"}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (found.hasNext()) {
                const std::string path = found.next().toStdString();
                auto widget = InterfaceFile::load(Url::fileURLWithPath(path));
                QVERIFY2(widget, path.c_str());
                // load() gives a widget without an owner, so the test deletes it before going on
                // to the next file.
                delete *widget;
                // The class named inside a form must equal the file name without .ui: Example.ui
                // has to declare Example.
                const auto form = InterfaceFile::formClass(Url::fileURLWithPath(path));
                QVERIFY2(form && *form == std::filesystem::path(path).stem().string(), path.c_str());
                ++files;
            }
        }
        // If no folder were found, the loop would check nothing and still pass; this count
        // prevents that.
        QVERIFY(files >= 5);
        // Loading each screen finds every control it uses; a missing one stops the program here.
        std::make_shared<OnboardingViewControllerV2>()->view();
        std::make_shared<MenuViewController>()->view();
        instantiateFromStoryboard<SettingsViewController>()->view();
        auto tutorial = std::make_shared<TutorialViewController>();
        tutorial->view();
        QCOMPARE(tutorial->collectionView()->visibleCells().size(), std::size_t{1});
    }

private:
    // The application ends: the scene lets go of its window (the onboarding holds its delegate).
    void disconnect() {
        // Does nothing without a scene, so cleanup() may call it after a test has already done so.
        // Within this class the name hides QObject::disconnect.
        if (m_scene) {
            // The scene that launch() connected is long gone, so a new one stands in as the
            // argument.
            WindowScene scene;
            std::weak_ptr<SceneDelegate> gone = m_scene;
            m_scene->didDisconnect(scene);
            m_scene.reset();
            // Queued work may still hold the delegate, so the queue is drained until it is empty
            // and the last reference is gone. A delegate and onboarding that kept each other alive
            // would time out here.
            QTRY_VERIFY_WITH_TIMEOUT(MainRunLoop::drainPending() == 0 && gone.expired(), kTimeout);
        }
    }

    std::shared_ptr<SettingsViewController> showSettings() {
        auto settings = instantiateFromStoryboard<SettingsViewController>();
        auto navigation = std::make_shared<MainNavigationController>(settings);
        // Callers receive the settings screen alone. Without this entry the navigation controller
        // around it would lose its owner when the function returns.
        m_keep.push_back(navigation);
        navigation->view()->resize(960, 720);
        // No Window drives this controller, so its appearance calls are made by hand, one before
        // and one after the view is shown.
        navigation->beginAppearanceTransition(true, false);
        navigation->view()->show();
        navigation->endAppearanceTransition();
        return settings;
    }

    // The names of the events that reached the analytics server since the last call.
    std::vector<std::string> sentEvents() {
        // Atomic, so the completion may set it from whichever thread it runs on.
        std::atomic<bool> done = false;
        Analytics::shared().flush([&](Status status) {
            // A failed flush is only reported here. The caller then finds its events missing, and
            // the warning tells why.
            if (!status) {
                qWarning("flush: %s", status.error().localizedDescription().c_str());
            }
            done = true;
        });
        // The lambda takes the bare return inside the macro, which a function returning a vector
        // cannot hold.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, kTimeout); }();
        std::vector<std::string> names;
        const auto requests = m_services.server.requests("/analytics");
        // The server keeps the requests it has received, so reading starts after those already
        // seen. With 2 seen and 3 received, just the one at index 2 is parsed, and the count
        // becomes 3.
        for (std::size_t i = m_requestsSeen; i < requests.size(); ++i) {
            const auto batch = nlohmann::json::parse(requests[i].body);
            // A batch can carry several events; their names are added in the order they were sent
            // in.
            for (const auto& event : batch["events"]) {
                names.push_back(event["name"]);
            }
        }
        m_requestsSeen = requests.size();
        return names;
    }

    // Declared first and so destroyed last: the server outlives the scene and the screens held
    // below.
    test::LocalServices m_services;
    std::shared_ptr<test::RecordingOpener> m_opener;
    std::shared_ptr<SceneDelegate> m_scene;
    // Not emptied between tests, so the controllers from showSettings() live until the test object
    // ends.
    std::vector<ViewControllerPtr> m_keep;
    std::size_t m_requestsSeen = 0;
};

}  // namespace korvane

KORVANE_QTEST_MAIN(korvane::ScreensTest)
#include "ScreensTest.moc"
