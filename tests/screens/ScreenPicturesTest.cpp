// Pictures of every screen at the window's default, smallest and full-HD sizes, in a light and a
// dark palette, saved as PNG for review (KORVANE_SCREENSHOTS), and checked for text that does not
// fit: every label shows all of its text at every size.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <filesystem>

#include "platform/ui/AlertController.h"
#include "platform/ui/MailComposer.h"
#include "platform/ui/Window.h"
#include "screens/MenuViewController.h"
#include "screens/OnboardingViewControllerV2.h"
#include "screens/SettingsViewController.h"
#include "screens/TutorialViewController.h"
#include "shell/navigation/MainNavigationController.h"
#include "shell/navigation/Navigation.h"
#include "tests/support/QtTestMain.h"

namespace korvane {
namespace {

// Labels that cannot show all of their text at their present size.
QStringList clippedLabels(QWidget* root) {
    QStringList clipped;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // Visibility is asked relative to root, so a label hidden on a page or by its parent is
        // skipped even while root itself is not on the screen. Empty labels and labels without a
        // width have nothing to measure.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->width() <= 0) {
            continue;
        }
        // A wrapped label needs more lines as it gets narrower, so its height is worked out for
        // the width it has now. An unwrapped one has a fixed height, which its size hint gives.
        const int needed =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        // Wrapped text that lacks width shows up as missing height, so width is tested just for
        // unwrapped labels.
        const bool tooNarrow = !label->wordWrap() && label->width() < label->minimumSizeHint().width();
        // One pixel of rounding is allowed: a label 20 high that needs 21 passes, one that needs
        // 22 is reported.
        if (label->height() + 1 < needed || tooNarrow) {
            clipped << QString("%1 (%2x%3, needs %4 high): %5")
                           .arg(label->objectName())
                           .arg(label->width())
                           .arg(label->height())
                           .arg(needed)
                           .arg(label->text().left(40));
        }
    }
    return clipped;
}

// A window size to test. The name ends up in the picture's file name and in the failure message.
struct Shot {
    const char* size;
    QSize pixels;
};
// One window goes through these in order, so the layout has to shrink from the default and then
// grow again from the smallest.
const Shot kSizes[] = {{"default", {960, 720}}, {"smallest", {420, 640}}, {"fullhd", {1920, 1080}}};

}  // namespace

// Each data row builds a new window, shows one screen in one palette and takes it through the
// sizes in kSizes.
class ScreenPicturesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before a row has changed the application's palette, so this is the palette to go
    // back to.
    void initTestCase() { m_lightPalette = QApplication::palette(); }
    // Runs after each row, failed ones included. Without it a dark row would colour the light row
    // that follows.
    void cleanup() { QApplication::setPalette(m_lightPalette); }

    void everyScreenFitsItsTextAtEverySize_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("dark");
        // Six screens in two palettes give twelve rows. show() compares these same names, and a
        // name it does not know would leave the menu on display.
        for (const char* screen : {"onboarding", "menu", "tutorial", "settings", "alert", "composer"}) {
            QTest::newRow(QString("%1 light").arg(screen).toUtf8()) << QString(screen) << false;
            QTest::newRow(QString("%1 dark").arg(screen).toUtf8()) << QString(screen) << true;
        }
    }

    void everyScreenFitsItsTextAtEverySize() {
        QFETCH(QString, screen);
        QFETCH(bool, dark);
        // The palette changes before the window and screen are built, so colours picked during
        // construction are the dark ones too.
        if (dark) {
            QApplication::setPalette(test::darkPalette());
        }
        WindowScene scene;
        Window window(scene);
        // Null unless the row is the alert or the composer, which are pictured through the screen
        // that presents them.
        ViewControllerPtr presenter = show(screen, window);
        for (const Shot& shot : kSizes) {
            window.widget()->resize(shot.pixels);
            // Lets the resize and the layout it causes take effect before anything is measured.
            QApplication::processEvents();
            QWidget* picture = window.widget();
            // A sheet is pictured through the top-level widget holding its view, fitted to its
            // contents. The main window is still resized behind it.
            if (auto presented = presenter ? presenter->presentedViewController() : nullptr) {
                picture = presented->view()->window();
                picture->adjustSize();
            }
            QApplication::processEvents();
            // Saved before the check, so the size that fails leaves a picture to look at. The
            // failed check then returns, and the row's later sizes are not taken.
            save(picture, screen, dark, shot.size);
            const QStringList clipped = clippedLabels(picture);
            QVERIFY2(clipped.isEmpty(),
                     qPrintable(QString("%1 at %2: ").arg(screen, shot.size) + clipped.join("; ")));
        }
    }

private:
    QPalette m_lightPalette;

    // Shows `screen` in `window`; answers the screen that presents a sheet, if any.
    ViewControllerPtr show(const QString& screen, Window& window) {
        if (screen == "onboarding") {
            auto onboarding = std::make_shared<OnboardingViewControllerV2>();
            window.setRootViewController(onboarding);
            window.makeKeyAndVisible();
            // Waits for a first video frame so the picture shows the intro. The macro holds a bare
            // return, which this function's return type does not allow, hence the lambda. A
            // timeout marks the test failed, but show() carries on.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(onboarding->player()->framesShown() > 0, 10000); }();
            return nullptr;
        }
        auto menu = std::make_shared<MenuViewController>();
        auto navigation = std::make_shared<MainNavigationController>(menu);
        window.setRootViewController(navigation);
        window.makeKeyAndVisible();
        if (screen == "tutorial") {
            navigation->pushViewController(std::make_shared<TutorialViewController>(), false);
        }
        // The alert and the composer are presented by the settings screen, so all three rows push
        // it first. The plain settings row then falls through to the null result.
        if (screen == "settings" || screen == "alert" || screen == "composer") {
            auto settings = instantiateFromStoryboard<SettingsViewController>();
            navigation->pushViewController(settings, false);
            if (screen == "alert") {
                auto alert =
                    std::make_shared<AlertController>("Video Length",
                                                      "The selected video has more than 30 seconds. This "
                                                      "Live Photo may not be compatible with all "
                                                      "apps and iOS versions.",
                                                      AlertController::Style::alert);
                alert->addAction({"Continue anyway", AlertAction::Style::defaultStyle, nullptr});
                alert->addAction({"Cancel", AlertAction::Style::cancel, nullptr});
                settings->present(alert, false);
                return settings;
            }
            if (screen == "composer") {
                auto composer = std::make_shared<MailComposeViewController>();
                composer->setSubject(SettingsViewController::kMailSubject);
                composer->setToRecipients({"support@korvane.example"});
                settings->present(composer, false);
                return settings;
            }
        }
        return nullptr;
    }

    static void save(QWidget* widget, const QString& screen, bool dark, const char* size) {
        // With the variable unset or empty no picture is written, and the text checks still run.
        const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
        if (folder.isEmpty()) {
            return;
        }
        QDir().mkpath(folder);
        // The dark menu at 420x640 becomes menu-dark-smallest.png. A full run writes 6 x 2 x 3 =
        // 36 files, and a later run into the same folder writes to the same names.
        widget->grab().save(QString("%1/%2-%3-%4.png").arg(folder, screen, dark ? "dark" : "light", size));
    }
};

}  // namespace korvane

KORVANE_QTEST_MAIN(korvane::ScreenPicturesTest)
#include "ScreenPicturesTest.moc"
