// The interface layer on its own: the navigation stack and its bar, the window's root, alerts and
// their keys, images by name, aspect fitting, the movie player and the mail composer.
#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageAssets.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/MailComposer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Player.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Window.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/platform/ui/RecordingOpener.h"
#include "tests/support/QtTestMain.h"

namespace korvane {
namespace {

// A screen that writes down its appearance calls.
class Recorder : public ViewController {
public:
    // The title is set from m_name because name has already been moved from by the time the body
    // runs. The log is borrowed, so it has to outlive the screen.
    explicit Recorder(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {
        setTitle(m_name);
    }

protected:
    // The inner widget is 3000 high, far taller than the 400-high view the bar test uses, so the
    // scroll area has a real range to move through.
    QWidget* loadContent() override {
        auto* content = new QWidget();
        auto* layout = new QVBoxLayout(content);
        auto* scroll = new QScrollArea(content);
        auto* tall = new QWidget();
        tall->setMinimumHeight(3000);
        scroll->setWidget(tall);
        layout->addWidget(scroll);
        return content;
    }
    // The four overrides write the name and the call as one string, so screens sharing a log leave
    // a single sequence in which the order between them can be compared.
    void viewWillAppear(bool) override { m_log->push_back(m_name + " will appear"); }
    void viewDidAppear(bool) override { m_log->push_back(m_name + " did appear"); }
    void viewWillDisappear(bool) override { m_log->push_back(m_name + " will disappear"); }
    void viewDidDisappear(bool) override { m_log->push_back(m_name + " did disappear"); }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

// Keeps the results in a list rather than just the latest one, so a delegate called twice would
// show up as a second entry.
class ComposerResults : public MailComposeDelegate {
public:
    void mailComposeControllerDidFinish(MailComposeViewController&, MailComposeResult result,
                                        const std::optional<Error>& error) override {
        results.push_back(result);
        failedWithError = error.has_value();
    }
    std::vector<MailComposeResult> results;
    // Reflects the latest call: a later result without an error sets it back to false.
    bool failedWithError = false;
};

// Searches by accessible name because the visible text varies with the previous screen's back item
// and may be empty. Returns null when the bar has no such button, and the tests here use the
// result without checking it first.
QToolButton* backButton(NavigationController& navigation) {
    for (auto* button : navigation.navigationBar().findChildren<QToolButton*>()) {
        if (button->accessibleName() == "Back") {
            return button;
        }
    }
    return nullptr;
}

// Keeps asking the main loop to run its pending work until a pass reports 0, for up to five
// seconds. Work that queues more work is therefore followed to its end.
void drainMainQueue() {
    QTRY_VERIFY_WITH_TIMEOUT(MainRunLoop::drainPending() == 0, 5000);
}

}  // namespace

class PlatformUiTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so the list of opened
    // addresses starts empty every time. The same object is kept in m_opener and installed as the
    // shared opener, which lets a test steer it and read it back.
    void init() { UrlOpener::setShared(m_opener = std::make_shared<test::RecordingOpener>()); }
    void cleanup() { UrlOpener::setShared(nullptr); }

    void pushAndPopCallTheAppearanceOfBothScreensInOrder() {
        // The log is declared before the window and the screens. Locals are destroyed in reverse
        // order, so it is still there if a screen writes to it while the window is torn down.
        std::vector<std::string> log;
        WindowScene scene;
        Window window(scene);
        auto root = std::make_shared<Recorder>("root", &log);
        auto navigation = std::make_shared<NavigationController>(root);
        window.setRootViewController(navigation);
        window.makeKeyAndVisible();
        // The window's root is the navigation controller, which writes nothing itself. The two
        // entries show that it passes its own appearance on to the screen on top.
        QCOMPARE(log, (std::vector<std::string>{"root will appear", "root did appear"}));

        log.clear();
        auto second = std::make_shared<Recorder>("second", &log);
        navigation->pushViewController(second, true);
        // The calls interleave: both "will" calls come before both "did" calls, with the leaving
        // screen first in each pair. Replacing a window's root follows a different order, checked
        // further down.
        QCOMPARE(log, (std::vector<std::string>{"root will disappear", "second will appear",
                                                "root did disappear", "second did appear"}));
        // The cast gives both sides of QCOMPARE the same type, which the macro needs.
        QCOMPARE(navigation->topViewController(), ViewControllerPtr(second));
        QCOMPARE(second->navigationController(), navigation);

        log.clear();
        // The log is compared straight after the click, so the pop and its four calls have to
        // happen within the click even though the push was animated.
        QTest::mouseClick(backButton(*navigation), Qt::LeftButton);
        QCOMPARE(log, (std::vector<std::string>{"second will disappear", "root will appear",
                                                "second did disappear", "root did appear"}));
        QCOMPARE(navigation->viewControllers().size(), std::size_t{1});
        // With one screen left, popping gives back an empty result and leaves the stack as it is.
        QVERIFY2(!navigation->popViewController(true), "the root stays");
    }

    void theBackControlFollowsThePreviousScreensBackItem_data() {
        QTest::addColumn<QString>("backItemTitle");
        QTest::addColumn<bool>("hasBackItem");
        QTest::addColumn<QString>("shown");
        // The first and last rows both carry an empty title. hasBackItem tells them apart: without
        // an item the bar falls back to "root", while an item with an empty title shows no text.
        QTest::newRow("no back item: the previous title") << "" << false << "root";
        QTest::newRow("a titled back item") << "Menu" << true << "Menu";
        QTest::newRow("an empty back item: no text") << "" << true << "";
    }
    void theBackControlFollowsThePreviousScreensBackItem() {
        QFETCH(QString, backItemTitle);
        QFETCH(bool, hasBackItem);
        QFETCH(QString, shown);
        std::vector<std::string> log;
        auto root = std::make_shared<Recorder>("root", &log);
        if (hasBackItem) {
            // The item is set on the root, not on the screen being pushed, because the bar takes
            // its back control from the screen one goes back to.
            root->navigationItem().setBackBarButtonItem(
                BarButtonItem::withTitle(backItemTitle.toStdString(), BarButtonItem::Style::plain));
        }
        auto navigation = std::make_shared<NavigationController>(root);
        navigation->view()->resize(600, 400);
        // The view is not shown in this test, so isVisible would be false for every child.
        // isVisibleTo asks whether the button would be visible if the view were shown.
        QVERIFY2(!backButton(*navigation)->isVisibleTo(navigation->view()), "no back control on the root");
        navigation->pushViewController(std::make_shared<Recorder>("second", &log), false);
        // Looked up again after the push, so the test does not depend on the bar keeping the same
        // button object.
        QToolButton* back = backButton(*navigation);
        QVERIFY(back->isVisibleTo(navigation->view()));
        QCOMPARE(back->text(), shown);
        QCOMPARE(back->accessibleName(), QString("Back"));
    }

    void barButtonsShowTheirImageAndSendTheirAction() {
        std::vector<std::string> log;
        auto root = std::make_shared<Recorder>("root", &log);
        int taps = 0;
        // The title is empty, so the accessibility label set next is what the search below
        // recognises the button by.
        auto item =
            std::make_shared<BarButtonItem>("", "settingsBtn", BarButtonItem::Style::plain, [&] { ++taps; });
        item->setAccessibilityLabel("Settings");
        root->navigationItem().setRightBarButtonItem(item);
        auto navigation = std::make_shared<NavigationController>(root);
        navigation->view();
        QToolButton* button = nullptr;
        for (auto* candidate : navigation->navigationBar().findChildren<QToolButton*>()) {
            if (candidate->accessibleName() == "Settings") {
                button = candidate;
            }
        }
        QVERIFY(button);
        QVERIFY2(!button->icon().isNull(), "the image by name");
        // click() emits its signal directly, so the count is already up to date on the next line
        // without running the event loop.
        button->click();
        QCOMPARE(taps, 1);
    }

    void theBarLooksAsItsAppearanceSaysAtRestAndScrolled() {
        std::vector<std::string> log;
        auto navigation = std::make_shared<NavigationController>(std::make_shared<Recorder>("root", &log));
        NavigationBar& bar = navigation->navigationBar();
        // The two appearances share neither colour nor blur style: red applies at rest and blue
        // once content is scrolled under the bar. Red and blue are told apart below by the red
        // channel alone, 255 against 0.
        bar.scrollEdgeAppearance = {QColor(255, 0, 0), BlurStyle::prominent};
        bar.standardAppearance = {QColor(0, 0, 255), BlurStyle::regular};
        navigation->view()->resize(600, 400);
        navigation->view()->show();
        // The scroll bar gets its range from the layout, so the view has to be on screen before a
        // position can be set. Earlier, setValue(200) could be clamped to 0.
        QVERIFY(QTest::qWaitForWindowExposed(navigation->view()));
        const QImage atRest = bar.grab().toImage();
        auto* scroll = navigation->topViewController()->view()->findChild<QScrollArea*>();
        scroll->verticalScrollBar()->setValue(200);
        QVERIFY(bar.isScrolledUnder());
        const QImage scrolled = bar.grab().toImage();
        QVERIFY2(atRest != scrolled, "two appearances draw differently");
        // Samples the bottom row near the left edge.
        QCOMPARE(QColor(atRest.pixel(10, atRest.height() - 1)).red(), 255);

        // The content is still scrolled to 200 here. With both appearances equal, the picture must
        // match the one at rest exactly, which shows that being scrolled changes nothing but the
        // choice of appearance.
        bar.standardAppearance = bar.scrollEdgeAppearance;
        bar.update();
        QCOMPARE(bar.grab().toImage(), atRest);
        navigation->view()->hide();
    }

    void replacingTheRootShowsTheNewScreenAtOnceAndLetsTheOldOneGo() {
        std::vector<std::string> log;
        WindowScene scene;
        Window window(scene);
        auto first = std::make_shared<Recorder>("first", &log);
        window.setRootViewController(first);
        window.makeKeyAndVisible();
        // A weak pointer watches the old screen without keeping it alive. The test drops its own
        // reference next, so that whatever still holds the screen afterwards is the interface
        // layer.
        std::weak_ptr<ViewController> firstGone = first;
        first.reset();
        log.clear();
        window.setRootViewController(std::make_shared<Recorder>("second", &log));
        // Unlike a push, the old screen finishes disappearing before the new one starts to appear.
        QCOMPARE(log, (std::vector<std::string>{"first will disappear", "first did disappear",
                                                "second will appear", "second did appear"}));
        QVERIFY(window.rootViewController()->view()->isVisible());
        // Work still queued on the main loop may hold the old screen, so it is run before checking
        // that the screen is gone.
        drainMainQueue();
        QVERIFY(firstGone.expired());
    }

    void alertsKeepTheirOrderAndAnswerEnterAndEscape_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("answered");
        QTest::newRow("Enter takes the default action") << int(Qt::Key_Return) << "Continue anyway";
        QTest::newRow("Escape takes the cancel action") << int(Qt::Key_Escape) << "Cancel";
    }
    void alertsKeepTheirOrderAndAnswerEnterAndEscape() {
        QFETCH(int, key);
        QFETCH(QString, answered);
        std::vector<std::string> log;
        WindowScene scene;
        Window window(scene);
        auto screen = std::make_shared<Recorder>("screen", &log);
        window.setRootViewController(screen);
        window.makeKeyAndVisible();
        QString chosen;
        // Recorded inside the default action's handler: the alert must already be dismissed when
        // the handler runs, so that a handler can present something else from the same screen. It
        // is checked just for the Enter row, since the cancel handler does not set it.
        bool goneBeforeHandler = false;
        auto alert =
            std::make_shared<AlertController>("Video Length", "Too long.", AlertController::Style::alert);
        alert->addAction({"Continue anyway", AlertAction::Style::defaultStyle, [&] {
                              chosen = "Continue anyway";
                              goneBeforeHandler = !screen->presentedViewController();
                          }});
        alert->addAction({"Cancel", AlertAction::Style::cancel, [&] { chosen = "Cancel"; }});
        screen->present(alert, true);
        QCOMPARE(screen->presentedViewController(), ViewControllerPtr(alert));
        // findChildren lists sibling widgets in the order they were added to their parent, so this
        // compares the buttons with the order of the addAction calls.
        QStringList order;
        for (auto* button : alert->view()->findChildren<QPushButton*>()) {
            order << button->text();
        }
        QCOMPARE(order, (QStringList{"Continue anyway", "Cancel"}));
        // The key goes to the alert's top-level window rather than to a button, so the alert
        // itself has to map Enter and Escape to an action.
        QWidget* sheet = alert->view()->window();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QTest::keyClick(sheet, Qt::Key(key));
        // Retried while the event loop runs, because the answer may arrive after the key event has
        // returned.
        QTRY_COMPARE(chosen, answered);
        QVERIFY(!screen->presentedViewController());
        if (answered == "Continue anyway") {
            QVERIFY(goneBeforeHandler);
        }
    }

    // The single action has the default style, so there is no cancel action for Escape to take. It
    // falls to the one action there is, and the alert cannot be left without an answer.
    void anAlertWithOneActionTakesItOnEscape() {
        std::vector<std::string> log;
        WindowScene scene;
        Window window(scene);
        auto screen = std::make_shared<Recorder>("screen", &log);
        window.setRootViewController(screen);
        window.makeKeyAndVisible();
        int oks = 0;
        auto alert = std::make_shared<AlertController>("Error", "It failed.", AlertController::Style::alert);
        alert->addAction({"OK", AlertAction::Style::defaultStyle, [&] { ++oks; }});
        screen->present(alert, false);
        QTest::keyClick(alert->view()->window(), Qt::Key_Escape);
        QTRY_COMPARE(oks, 1);
    }

    void imagesByNameAreDrawnSharpAndTinted() {
        const auto image = NamedImage::named("settingsBtn");
        QVERIFY(image);
        const QPixmap doubled = image->pixmap(QSize(24, 24), 2);
        // The size asked for is in logical units: 24 x 24 at scale 2 gives 48 x 48 real pixels.
        // The ratio of 2 checked next makes the pixmap still draw at 24 x 24.
        QCOMPARE(doubled.size(), QSize(48, 48));
        QCOMPARE(doubled.devicePixelRatio(), 2.0);
        const QImage tinted = image->tinted(QSize(24, 24), 1, QColor(10, 200, 30)).toImage();
        bool sawInk = false;
        for (int y = 0; y < tinted.height(); ++y) {
            for (int x = 0; x < tinted.width(); ++x) {
                const QColor pixel = tinted.pixelColor(x, y);
                // Just the fully opaque pixels are compared. Partly transparent ones at the edges
                // can come back with slightly rounded colours.
                if (pixel.alpha() == 255) {
                    sawInk = true;
                    QCOMPARE(pixel.rgb(), QColor(10, 200, 30).rgb());
                }
            }
        }
        // Without this, an image with no opaque pixel at all would pass the loop unchecked.
        QVERIFY(sawInk);
        QVERIFY(!NamedImage::named("no such image"));
    }

    void aspectRectFitsOrFills_data() {
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<bool>("fill");
        QTest::addColumn<QRectF>("expected");
        // The two scales are 400/1280 = 0.3125 and 800/720 = 1.1111. Fitting takes the smaller
        // one: 400 x 225, centred at y = (800 - 225) / 2 = 287.5.
        QTest::newRow("wide into tall, fit")
            << QSizeF(1280, 720) << QRectF(0, 0, 400, 800) << false << QRectF(0, 287.5, 400, 225);
        // Filling takes the larger scale: 1280 x 1.1111 = 1422.2222 wide and 800 high. Centring
        // gives x = (400 - 1422.2222) / 2 = -511.1111, so the overhang is the same on both sides.
        QTest::newRow("wide into tall, fill crops the sides")
            << QSizeF(1280, 720) << QRectF(0, 0, 400, 800) << true << QRectF(-511.1111, 0, 1422.2222, 800);
        // Both scales are 10, so fit and fill agree. The bounds start at 10, 10 to show that their
        // origin is carried into the result.
        QTest::newRow("same shape") << QSizeF(16, 9) << QRectF(10, 10, 160, 90) << true
                                    << QRectF(10, 10, 160, 90);
        // Content without a size has no scale to compute, and the answer is an empty rectangle at
        // the origin.
        QTest::newRow("no content") << QSizeF(0, 0) << QRectF(0, 0, 10, 10) << true << QRectF();
    }
    void aspectRectFitsOrFills() {
        QFETCH(QSizeF, content);
        QFETCH(QRectF, bounds);
        QFETCH(bool, fill);
        QFETCH(QRectF, expected);
        const QRectF got = aspectRect(
            content, bounds, fill ? ViewContentMode::scaleAspectFill : ViewContentMode::scaleAspectFit);
        // The expected values are written with four decimals, so they are compared within 0.01
        // rather than exactly.
        QVERIFY2(
            qAbs(got.x() - expected.x()) < 0.01 && qAbs(got.y() - expected.y()) < 0.01 &&
                qAbs(got.width() - expected.width()) < 0.01 && qAbs(got.height() - expected.height()) < 0.01,
            qPrintable(
                QString("got %1,%2 %3x%4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
    }

    void thePlayerPlaysOnceFromTheStartAndStaysOnTheLastFrame() {
        QVERIFY(test::toolsInstalled({"ffmpeg"}));
        test::TemporaryDirectory folder;
        const std::string clip = folder.file("clip.mp4");
        // Ten frames, each a different grey, so the frame on screen tells its time.
        const auto made = test::runCommand(
            "ffmpeg -v error -f lavfi -i \"color=black:s=64x48:r=10:d=1,"
            "geq=lum='25*N':cb=128:cr=128\" -c:v libx264 -pix_fmt yuv420p " +
            test::shellQuote(clip));
        QVERIFY2(made.exitCode == 0, made.output.c_str());
        auto player = std::make_shared<Player>();
        player->setVolume(0);
        PlayerLayer layer(player, nullptr);
        layer.resize(200, 100);
        player->replaceCurrentItem(Url::fileURLWithPath(clip));
        // A new item waits paused until play() is called.
        QCOMPARE(player->status(), Player::Status::paused);
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(player->status(), Player::Status::ended, 10000);
        QVERIFY(player->framesShown() >= 2);
        // Ten frames at 10 a second start at 0.0, 0.1 and so on up to 0.9. The time stays at the
        // start of the last frame and does not run on to the clip's full second.
        QVERIFY(qAbs(player->currentTime() - 0.9) < 0.001);
        // The tenth frame's luma, 225 in video range, is 243 in full range.
        const int lastGrey = qGray(player->currentFrame().pixel(32, 24));
        // The last frame is N = 9, so its luma is 25 x 9 = 225, and (225 - 16) x 255 / 219 is
        // about 243. The frame before it has luma 200, about 214 on the same scale, so a tolerance
        // of 6 absorbs compression loss without accepting the wrong frame.
        QVERIFY2(qAbs(lastGrey - 243) < 6, qPrintable(QString::number(lastGrey)));
        // Longer than the 100 ms one frame lasts, so a player that looped or ran on would have
        // moved by now.
        QTest::qWait(150);
        QCOMPARE(player->status(), Player::Status::ended);
        QVERIFY2(qAbs(player->currentTime() - 0.9) < 0.001, "it stays on the last frame");

        // A new item starts again from its first frame.
        player->replaceCurrentItem(Url::fileURLWithPath(clip));
        // The count belongs to the current item and goes back to 0 as soon as it is replaced,
        // before anything plays.
        QCOMPARE(player->framesShown(), std::size_t{0});
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->framesShown() >= 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player->status(), Player::Status::ended, 10000);

        // A file that cannot be read is reported through the status after play(). The current
        // frame must then be null, so the last picture of the previous clip does not linger.
        player->replaceCurrentItem(Url::fileURLWithPath(folder.file("missing.mp4")));
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(player->status(), Player::Status::failed, 10000);
        QVERIFY(player->currentFrame().isNull());
    }

    // A phone's portrait movie is stored landscape with a turn in its track: the layer shows it upright.
    void thePlayerLayerShowsTurnedMoviesUpright() {
        QVERIFY(test::toolsInstalled({"ffmpeg"}));
        test::TemporaryDirectory folder;
        const std::string clip = folder.file("turned.mov");
        // Stored 64 x 32, red left and blue right; shown turned a quarter clockwise: red on top.
        const auto made = test::runCommand(
            "ffmpeg -v error -f lavfi -i color=red:s=32x32:r=10:d=0.3 -f lavfi -i "
            "color=blue:s=32x32:r=10:d=0.3 "
            "-filter_complex hstack -c:v libx264 -pix_fmt yuv420p " +
            test::shellQuote(clip));
        QVERIFY2(made.exitCode == 0, made.output.c_str());
        // The matrix sends a stored point (x, y) to (32 - y, x). The red half, x below 32, lands
        // in the top 32 rows and the blue half below it, and the shift of 32 brings the turned
        // picture back to coordinates from 0.
        QVERIFY(test::setVideoTrackMatrix(clip, {0, 1, -1, 0, 32, 0}));
        auto player = std::make_shared<Player>();
        PlayerLayer layer(player, nullptr);
        layer.setVideoGravity(ViewContentMode::scaleAspectFit);
        // The turned picture is 32 x 64, the same shape as 100 x 200, so fitting leaves no bands.
        // Had the turn been ignored, 64 x 32 would fit as 100 x 50 in the middle, and the points
        // sampled at y = 50 and 150 would miss it.
        layer.resize(100, 200);
        player->replaceCurrentItem(Url::fileURLWithPath(clip));
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(player->status(), Player::Status::ended, 10000);
        const QImage shown = layer.grab().toImage();
        // Compression and the conversion from YUV shift pure colours a little, hence the margin of
        // 40 in each channel.
        const auto isNear = [](QColor colour, QColor wanted) {
            return qAbs(colour.red() - wanted.red()) < 40 && qAbs(colour.green() - wanted.green()) < 40 &&
                   qAbs(colour.blue() - wanted.blue()) < 40;
        };
        // Upright, the picture fills the portrait layer: 100 x 200.
        QVERIFY2(isNear(shown.pixelColor(50, 50), Qt::red), qPrintable(shown.pixelColor(50, 50).name()));
        QVERIFY2(isNear(shown.pixelColor(50, 150), Qt::blue), qPrintable(shown.pixelColor(50, 150).name()));
        QVERIFY2(isNear(shown.pixelColor(3, 50), Qt::red) && isNear(shown.pixelColor(96, 150), Qt::blue),
                 "no letterbox: the turned picture fills the width");
    }

    // The sound of the part played goes to the device: recorded with ALSA's file device, it lasts as
    // long as the part and carries the tone, or silence at volume 0. A device that cannot be opened
    // leaves the picture playing.
    void thePlayerPlaysTheSoundOfItsPart_data() {
        QTest::addColumn<float>("volume");
        QTest::addColumn<bool>("audible");
        QTest::newRow("as recorded") << 1.0f << true;
        QTest::newRow("volume 0") << 0.0f << false;
    }
    void thePlayerPlaysTheSoundOfItsPart() {
        QFETCH(float, volume);
        QFETCH(bool, audible);
        QVERIFY(test::toolsInstalled({"ffmpeg"}));
        test::TemporaryDirectory folder;
        const std::string clip = folder.file("clip.mp4");
        const auto made = test::runCommand(
            "ffmpeg -v error -f lavfi -i color=gray:s=64x48:r=10:d=2 -f lavfi -i "
            "sine=frequency=1000:duration=2 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 " +
            test::shellQuote(clip));
        QVERIFY2(made.exitCode == 0, made.output.c_str());
        const std::string heard = folder.file("heard.raw");
        // The variable belongs to the whole process, so its value is kept here and put back once
        // the player has let go of the device.
        const QByteArray before = qgetenv("KORVANE_SOUND_DEVICE");
        // This is ALSA's own syntax for a device that writes the samples to a file. The single
        // quotes are part of the device string and keep the path in one piece.
        qputenv("KORVANE_SOUND_DEVICE", QByteArray::fromStdString("file:'" + heard + "',raw"));
        auto player = std::make_shared<Player>();
        player->setVolume(volume);
        // Plays from 0.5 to 1.5 of a two-second clip. At 48000 frames a second the part holds
        // 48000 sound frames, and playing the whole clip would give twice that.
        player->replaceCurrentItem(Url::fileURLWithPath(clip), 0.5, 1.5);
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(player->status(), Player::Status::ended, 10000);
        // The picture and the sound are waited for separately, as the sound may finish later.
        // Asking for 47000 of the 48000 frames leaves about 21 ms of slack.
        QTRY_VERIFY_WITH_TIMEOUT(player->soundFramesPlayed() >= 47000, 10000);
        // This has to come before the file is measured, so that the samples have all been written
        // out.
        player->replaceCurrentItem(std::nullopt);  // closes the device
        qputenv("KORVANE_SOUND_DEVICE", before);

        // The recording is raw and has no header, so its format, rate and channels must be spelled
        // out. ffmpeg prints its measurements on the error stream, which is why that is redirected
        // into the output.
        const auto probe = test::runCommand("ffmpeg -v info -f s16le -ar 48000 -ac 2 -i " +
                                            test::shellQuote(heard) + " -af volumedetect -f null - 2>&1");
        // A frame is two channels of two bytes, so 4 bytes. One second is 48000 x 4 = 192000
        // bytes.
        const double seconds =
            static_cast<double>(QFileInfo(QString::fromStdString(heard)).size()) / 4 / 48000;
        QVERIFY2(qAbs(seconds - 1.0) < 0.03, qPrintable(QString::number(seconds)));
        const auto meanAt = probe.output.find("mean_volume: ");
        QVERIFY2(meanAt != std::string::npos, probe.output.c_str());
        // 13 is the length of the text searched for, so the number starts right after it. stod
        // stops at the unit that follows.
        const double meanDecibels = std::stod(probe.output.substr(meanAt + 13));
        // Silence in 16-bit samples measures about -91 dB, well under -80. The wide gap between
        // the two limits means a faint leak at volume 0 fails just as a missing tone does.
        QVERIFY2(audible ? meanDecibels > -30 : meanDecibels < -80, probe.output.c_str());
    }

    void aPlayerWithoutASoundDevicePlaysSilent() {
        QVERIFY(test::toolsInstalled({"ffmpeg"}));
        test::TemporaryDirectory folder;
        const std::string clip = folder.file("clip.mp4");
        // The clip has a sound track on purpose, so that the player has a reason to open the
        // device that does not exist.
        const auto made = test::runCommand(
            "ffmpeg -v error -f lavfi -i color=gray:s=64x48:r=10:d=1 -f lavfi -i sine=duration=1 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac " +
            test::shellQuote(clip));
        QVERIFY2(made.exitCode == 0, made.output.c_str());
        const QByteArray before = qgetenv("KORVANE_SOUND_DEVICE");
        qputenv("KORVANE_SOUND_DEVICE", "korvane-no-such-device");
        auto player = std::make_shared<Player>();
        player->replaceCurrentItem(Url::fileURLWithPath(clip));
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(player->status(), Player::Status::ended, 10000);
        // One second at 10 frames a second: the picture must keep its full count with no sound to
        // pace it.
        QCOMPARE(player->framesShown(), std::size_t{10});
        QCOMPARE(player->soundFramesPlayed(), std::int64_t{0});
        qputenv("KORVANE_SOUND_DEVICE", before);
    }

    void theComposerHandsTheMessageOverWithEverythingEncoded() {
        MailComposeViewController composer;
        composer.setToRecipients({"support@korvane.example"});
        composer.setSubject("Korvane Problem & more?");
        // The body contains the characters that could end it early or look like another header. In
        // the address below, the equals sign, line break, colon and at sign of the body are all
        // percent-encoded, while the at sign of the recipient stays as it is. Spaces become %20,
        // not a plus.
        composer.setMessageBody("a=b\nbcc:x@y");
        QCOMPARE(composer.mailtoUrl().absoluteString(),
                 std::string("mailto:support@korvane.example?subject=Korvane%20Problem%20%26%20more%3F"
                             "&body=a%3Db%0Abcc%3Ax%40y"));
    }

    void theComposerReportsOnlyWhatItKnows_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("result");
        QTest::newRow("handed to the mail program")
            << "Open in Mail Program" << true << int(MailComposeResult::saved);
        QTest::newRow("no program took it")
            << "Open in Mail Program" << false << int(MailComposeResult::failed);
        // Nothing is handed over when cancelling, so the value of opens makes no difference in
        // this row.
        QTest::newRow("cancelled") << "Cancel" << true << int(MailComposeResult::cancelled);
    }
    void theComposerReportsOnlyWhatItKnows() {
        QFETCH(QString, press);
        QFETCH(bool, opens);
        QFETCH(int, result);
        // Set before the button is pressed, because this is the answer the composer gets when it
        // tries to open the address.
        m_opener->opens = opens;
        auto composer = std::make_shared<MailComposeViewController>();
        auto delegate = std::make_shared<ComposerResults>();
        composer->setToRecipients({"support@korvane.example"});
        composer->setSubject("Korvane Problem");
        composer->setMailComposeDelegate(delegate);
        for (auto* button : composer->view()->findChildren<QPushButton*>()) {
            if (button->text() == press) {
                button->click();
            }
        }
        // Exactly one result is expected, so a delegate that was told twice, or not at all, fails
        // here.
        QCOMPARE(delegate->results, std::vector<MailComposeResult>{MailComposeResult(result)});
        // An error accompanies the failed result and no other.
        QCOMPARE(delegate->failedWithError, MailComposeResult(result) == MailComposeResult::failed);
        const bool handedOver = press != "Cancel";
        // The recorder notes an attempt even when it answers that nothing opened, so the failed
        // row also counts 1.
        QCOMPARE(m_opener->opened.size(), std::size_t(handedOver ? 1 : 0));
        QVERIFY(MailComposeViewController::canSendMail());
        // canSendMail is static and asks the shared opener again at each call, so changing the
        // flag on the same object changes its answer at once.
        m_opener->mailHandler = false;
        QVERIFY(!MailComposeViewController::canSendMail());
    }

private:
    // The same object that init() installs as the shared opener, replaced for every test.
    std::shared_ptr<test::RecordingOpener> m_opener;
};

}  // namespace korvane

// The test class is declared in a source file, so the code moc generates for it has to be included
// below, after the class definition.
KORVANE_QTEST_MAIN(korvane::PlatformUiTest)
#include "PlatformUiTest.moc"
