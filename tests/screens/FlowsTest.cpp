// Making a Live Photo on screen, with the real conversion underneath on small generated clips and
// photos: the duration check, the manager the system version picks, failures, the photos flow with
// answers out of order, the preview's overlay and save, and the feedback prompt.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <thread>

#include "platform/base/Console.h"
#include "platform/base/SystemVersion.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/FeedbackPrompt.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LivePhotoView.h"
#include "platform/ui/PhotoPicker.h"
#include "platform/ui/StoreReview.h"
#include "platform/ui/Window.h"
#include "screens/MenuViewController.h"
#include "screens/PreviewViewController.h"
#include "shell/FileSystem.h"
#include "shell/UserSettings.h"
#include "shell/navigation/MainNavigationController.h"
#include "tests/platform/ui/RecordingOpener.h"
#include "tests/support/QtTestMain.h"

namespace korvane {
namespace {

// Drives the menu, navigation and preview controllers as a user would, while real conversions run
// on clips and photos generated with ffmpeg and Qt. Each test starts from a fresh window whose
// navigation controller has the menu at its root, triggers a step, and then waits with the event
// loop running until a preview is pushed or an alert is presented. The photo library, the user
// settings and the system version are shared by the whole process, so the tests reset them or
// compare against a count taken beforehand. Cleanup drains the main queue so that late work from
// one test does not reach the next.
constexpr int kConversionTimeout = 120000;
// A step that does not convert, given room for a busy machine.
constexpr int kStepTimeout = 30000;

// The test pattern runs at 10 frames a second, so 30.0 s is 300 frames and 30.1 s is 301: the
// longer clip passes the limit by a single frame.
std::string makeClip(const std::string& folder, const std::string& name, double seconds) {
    const std::string path = folder + "/" + name;
    const auto made =
        test::runCommand("ffmpeg -v error -f lavfi -i testsrc=s=96x64:r=10:d=" + std::to_string(seconds) +
                         " -c:v libx264 -pix_fmt yuv420p " + test::shellQuote(path));
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
}

// One flat colour fills the picture, so averaging a movie frame later still tells which photo it
// came from.
std::string makePhoto(const std::string& folder, const std::string& name, QColor colour) {
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(colour);
    const std::string path = folder + "/" + name;
    image.save(QString::fromStdString(path), "JPG", 95);
    return path;
}

// Answers each request on its own thread, a preview first and the final picture later, the last
// photo first: the order a slow library gives.
class ScrambledImageManager : public ImageManager {
public:
    void requestImage(const Url& fileURL, Size, korvane::ContentMode, const ImageRequestOptions&,
                      ResultHandler handler) override {
        // The wait shrinks by 100 ms per request: 400, 300 and 200 ms for three photos, so the
        // last one picked finishes first. The counter is advanced on the calling thread, before
        // the worker starts, so the workers do not share it.
        const int delay = 400 - 100 * static_cast<int>(m_requests++);
        // The URL and the handler are captured by value because the detached thread goes on after
        // this call has returned.
        std::thread([fileURL, handler, delay] {
            auto source = ImageSource::createWithURL(fileURL);
            if (!source) {
                // An unreadable file gets a single final answer carrying the error, with no
                // preview before it.
                handler(std::nullopt, {false, source.error()});
                return;
            }
            auto photo = PhotoImage::encoded(*source);
            handler(*photo, {true, std::nullopt});  // the preview does not count
            // From the sixth request on the computed delay is negative, so it is held at zero.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(delay, 0)));
            // The same picture is delivered again with the first flag false, which marks it as the
            // final one.
            handler(*photo, {false, std::nullopt});
        }).detach();
    }

private:
    std::size_t m_requests = 0;
};

}  // namespace

// Qt Test runs the private slots as tests, once per row where a matching _data slot exists, with
// init and cleanup around each run. The helpers sit in a plain private section so that they are
// not taken for tests.
class FlowsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. The library path is set before the directories are created and
    // before anything is saved, so the assets stay in the temporary folder. The two clips are
    // shared by several tests and must not be changed by them.
    void initTestCase() {
        QVERIFY(test::toolsInstalled({"ffmpeg", "ffprobe"}));
        setenv("KORVANE_LIBRARY", m_folder.file("library").c_str(), 1);
        m_shortClip = makeClip(m_folder.path(), "exactly30.mp4", 30.0);
        m_longClip = makeClip(m_folder.path(), "longer.mp4", 30.1);
        FileSystem::shared().createDirectoriesIfNeeded();  // as the launch does
    }

    // Runs before each test and each data row, so no controller, opener or progress display is
    // carried over.
    void init() {
        UrlOpener::setShared(m_opener = std::make_shared<test::RecordingOpener>());
        // The feedback flags outlast a test, and a leftover DID_REQUEST would keep the prompt from
        // appearing in the next one.
        for (const char* key : {"DID_REQUEST", "ACHIEVED_SUCCESS", "SEND_USAGE_DATA"}) {
            UserSettings::shared().userDefaults.removeObjectForKey(key);
        }
        SystemVersion::setOverride(OperatingSystemVersion{16, 0, 0});  // the quicker general path
        m_window = std::make_unique<Window>(m_scene);
        // The menu has to exist before the navigation controller that takes it as its root, and
        // that controller before it is given to the window.
        m_menu = std::make_shared<MenuViewController>();
        m_navigation = std::make_shared<MainNavigationController>(m_menu);
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
    }

    void cleanup() {
        m_window.reset();
        m_menu.reset();
        m_navigation.reset();
        UrlOpener::setShared(nullptr);
        SystemVersion::setOverride(std::nullopt);
        // Retries until nothing was pending, so a completion still queued by this test runs now
        // and not against the next test's controllers.
        QTRY_COMPARE_WITH_TIMEOUT(MainRunLoop::drainPending(), std::size_t{0}, kStepTimeout);
    }

    // --- The duration check and the conversion --------------------------------------------------

    void thirtySecondsConvertWithoutAWarning() {
        m_menu->convertIfShortEnough(Url::fileURLWithPath(m_shortClip));
        // No event loop has run since the call, so both the missing alert and the visible progress
        // display are settled before the call returns. Exactly 30 s counts as short enough.
        QVERIFY(!m_menu->presentedViewController());
        QVERIFY(m_menu->progressHUD && m_menu->progressHUD->isShown());
        QCOMPARE(m_menu->progressHUD->labelText(), std::string("Creating Live Photo"));
        QCOMPARE(m_menu->progressHUD->detailsLabelText(), std::string("Keep the app open"));
        auto preview = waitForPreview();
        QVERIFY(preview);
        QVERIFY2(!m_menu->progressHUD->isShown(), "hidden before the preview is pushed");
    }

    void longerVideosAskFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("continue anyway") << "Continue anyway";
        QTest::newRow("cancel") << "Cancel";
    }
    void longerVideosAskFirst() {
        QFETCH(QString, answer);
        // At 30.1 s the same call stops at the question, and no conversion starts until an answer
        // is given.
        m_menu->convertIfShortEnough(Url::fileURLWithPath(m_longClip));
        auto alert = std::dynamic_pointer_cast<AlertController>(m_menu->presentedViewController());
        QVERIFY(alert);
        QCOMPARE(alert->title(), std::string("Video Length"));
        QCOMPARE(alert->message(),
                 std::string("The selected video has more than 30 seconds. This Live Photo may not be "
                             "compatible with all apps and iOS versions."));
        QCOMPARE(alert->actions().size(), std::size_t{2});
        // The actions are in the order they were added: 0 continues and 1 cancels.
        alert->performAction(answer == "Cancel" ? 1 : 0);
        if (answer == "Cancel") {
            QTRY_VERIFY_WITH_TIMEOUT(!m_menu->presentedViewController(), kStepTimeout);
            // Gives a conversion started by mistake time to show itself. The menu is new for each
            // row, so a progress display that was never created is still null.
            QTest::qWait(100);
            QVERIFY2(!m_menu->progressHUD, "the menu stays idle");
            return;
        }
        QVERIFY(waitForPreview());
    }

    void theSystemVersionPicksTheManager_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("stillExtension");
        QTest::newRow("17.0: wallpaper") << "17.0"
                                         << "heic";
        QTest::newRow("16.4: general") << "16.4"
                                       << "jpg";
    }
    void theSystemVersionPicksTheManager() {
        QFETCH(QString, version);
        QFETCH(QString, stillExtension);
        // Replaces the version that init set, and has to come before the conversion starts, since
        // that is when the manager is picked.
        SystemVersion::setOverride(OperatingSystemVersion::parse(version.toStdString()));
        m_menu->startConversion(Url::fileURLWithPath(m_shortClip));
        auto preview = waitForPreview();
        QVERIFY(preview);
        QString extension = QString::fromStdString(preview->resources.pairedImage.pathExtension()).toLower();
        // "jpeg" and "jpg" name the same format, so either spelling passes for the general path.
        QCOMPARE(extension == "jpeg" ? QString("jpg") : extension, stillExtension);
    }

    void aFailedOrHalfResultShowsTheError() {
        test::ConsoleCapture console;
        // Goes straight to the conversion, without the duration check, so the missing file fails
        // inside the conversion itself.
        m_menu->startConversion(Url::fileURLWithPath(m_folder.file("missing.mp4")));
        QTRY_VERIFY_WITH_TIMEOUT(m_menu->presentedViewController(), kConversionTimeout);
        expectErrorAlert();
        QVERIFY2(!m_menu->progressHUD->isShown(), "hidden before the alert");
        // The first alert has to be gone before the second failure, or the next check would find
        // the old alert and pass without a new one.
        std::dynamic_pointer_cast<AlertController>(m_menu->presentedViewController())->performAction(0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_menu->presentedViewController(), kStepTimeout);

        // Resources without the Live Photo: as much a failure.
        m_menu->conversionFinished(nullptr, LivePhotoResources{});
        // The alert is expected as soon as this call returns, so no wait follows it.
        expectErrorAlert();
        const auto lines = console.lines();
        // Two failures, two lines: one for the missing file and one for the result without a Live
        // Photo.
        QCOMPARE(std::count(lines.begin(), lines.end(), "FAILED!"), 2L);
    }

    // --- The photos flow ------------------------------------------------------------------------

    void photosArrivingOutOfOrderMakeAMovieInPickedOrder() {
        const std::vector<QColor> colours = {Qt::red, Qt::green, Qt::blue};
        std::vector<Url> photos;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            photos.push_back(Url::fileURLWithPath(
                makePhoto(m_folder.path(), "p" + std::to_string(i) + ".jpg", colours[i])));
        }
        ScrambledImageManager manager;
        // The menu gets the address of a local object, so the photos must have been delivered
        // before this test returns.
        m_menu->imageManager = &manager;
        test::ConsoleCapture console;
        m_menu->loadImages(photos);
        QCOMPARE(m_menu->progressHUD->labelText(), std::string("Loading photos"));
        QCOMPARE(m_menu->progressHUD->mode(), ProgressHUD::Mode::determinate);
        // Keeps hold of the loading display, because the menu's field may point to another one
        // once the conversion has begun.
        const ProgressHUDPtr loading = m_menu->progressHUD;
        QVERIFY(waitForPreview());
        const auto lines = console.lines();
        // Each photo counted once, previews not at all: the bar ended full, not beyond.
        QCOMPARE(std::count(lines.begin(), lines.end(), "Appending asset"), 3L);
        // Three photos each add a third. Had the previews counted as well, the bar would have been
        // given six steps.
        QCOMPARE(loading->progress(), 1.0f);
        std::string movie;
        // The movie's path is known only from the console, so it is cut out of the printed file
        // URL.
        for (const auto& line : lines) {
            if (line.rfind("-----video1 url = file://", 0) == 0) {
                movie = line.substr(std::string("-----video1 url = file://").size());
            }
        }
        QVERIFY(!movie.empty());
        for (std::size_t i = 0; i < colours.size(); ++i) {
            // Each photo fills one second, so 0.5, 1.5 and 2.5 s fall in the middle of the first,
            // second and third. Scaling to 1 × 1 averages the frame into one RGB pixel, which is
            // three bytes.
            const auto frame = test::runCommand("ffmpeg -v error -ss " + std::to_string(i) + ".5 -i " +
                                                test::shellQuote(movie) +
                                                " -frames:v 1 -vf scale=1:1 -f rawvideo -pix_fmt rgb24 -");
            // The size is checked first because the three bytes are indexed right after; a failed
            // decode would give fewer or more.
            QCOMPARE(frame.output.size(), std::size_t{3});
            // The output is plain char, which may be signed; without the cast a full channel of
            // 255 could turn into -1.
            const QColor seen(static_cast<unsigned char>(frame.output[0]),
                              static_cast<unsigned char>(frame.output[1]),
                              static_cast<unsigned char>(frame.output[2]));
            // JPEG and H.264 both shift colours a little. A margin of 40 allows for that, while
            // red, green and blue differ by 255 in two channels.
            QVERIFY2(qAbs(seen.red() - colours[i].red()) < 40 &&
                         qAbs(seen.green() - colours[i].green()) < 40 &&
                         qAbs(seen.blue() - colours[i].blue()) < 40,
                     qPrintable(QString("photo %1 shows %2").arg(i).arg(seen.name())));
        }
        // Puts the default manager back before the local one goes out of scope.
        m_menu->imageManager = &ImageManager::defaultManager();
    }

    void aPhotoThatNeverArrivesDoesNotHoldTheFlow() {
        std::vector<Url> photos = {Url::fileURLWithPath(makePhoto(m_folder.path(), "good.jpg", Qt::yellow)),
                                   Url::fileURLWithPath(m_folder.file("gone.jpg"))};
        // One of the two photos is missing, and the movie is made from the one that loaded.
        m_menu->loadImages(photos);
        QVERIFY(waitForPreview());

        // Goes back to the menu, so that the second run starts from the screen that will present
        // its alert.
        m_navigation->popViewController(false);
        // With no photo left there is nothing to make a movie from, so the flow must end in an
        // alert and not wait on.
        m_menu->loadImages({Url::fileURLWithPath(m_folder.file("gone.jpg"))});
        QTRY_VERIFY_WITH_TIMEOUT(
            std::dynamic_pointer_cast<AlertController>(m_menu->presentedViewController()), 10000);
        QVERIFY(!m_menu->progressHUD->isShown());
    }

    void deniedAccessShowsPermissionNeededAndNoPicker() {
        // A pictures folder under a file cannot be read, by anyone.
        test::writeFile(m_folder.file("not-a-folder"), "x");
        setenv("KORVANE_PICTURES", m_folder.file("not-a-folder/Pictures").c_str(), 1);
        m_menu->fromPhotosTapped();
        QTRY_VERIFY_WITH_TIMEOUT(m_menu->presentedViewController(), kStepTimeout);
        auto alert = std::dynamic_pointer_cast<AlertController>(m_menu->presentedViewController());
        QVERIFY(alert);
        QCOMPARE(alert->title(), std::string("Permission Needed"));
        QCOMPARE(alert->message(),
                 std::string("Korvane needs permission to access your media library to continue."));
        // The alert's first action opens something outside the app, which the recording opener
        // counts instead of launching.
        alert->performAction(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_opener->opened.size(), std::size_t{1}, kStepTimeout);
        // The environment belongs to the process, so the setting is removed before other tests
        // run.
        unsetenv("KORVANE_PICTURES");
    }

    void grantedAccessShowsThePicker() {
        // The temporary folder exists and can be read, which is what counts as granted access
        // here.
        setenv("KORVANE_PICTURES", m_folder.path().c_str(), 1);
        m_menu->fromPhotosTapped();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::dynamic_pointer_cast<PhotoPickerViewController>(m_menu->presentedViewController()),
            kStepTimeout);
        unsetenv("KORVANE_PICTURES");
    }

    // --- The preview ----------------------------------------------------------------------------

    void theOverlaySitsOnThePhotosTopEdge_data() {
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<QSizeF>("photo");
        QTest::addColumn<QSizeF>("overlay");
        QTest::addColumn<QRectF>("expected");
        // The height limits the fit: 500 / 1920 × 1080 = 281.25 wide, centred at (1000 - 281.25) /
        // 2 = 359.375. The overlay takes that width and keeps its own shape: 281.25 × 420 / 1080 =
        // 109.375 high.
        QTest::newRow("portrait photo, wide container")
            << QRectF(0, 0, 1000, 500) << QSizeF(1080, 1920) << QSizeF(1080, 420)
            << QRectF(359.375, 0, 281.25, 109.375);
        // The width limits the fit: 400 / 1920 × 1080 = 225 high, so the photo's top edge is at
        // (800 - 225) / 2 = 287.5. The overlay is 400 × 420 / 1080 = 155.5556 high.
        QTest::newRow("landscape photo, tall container")
            << QRectF(0, 0, 400, 800) << QSizeF(1920, 1080) << QSizeF(1080, 420)
            << QRectF(0, 287.5, 400, 155.5556);
    }
    void theOverlaySitsOnThePhotosTopEdge() {
        QFETCH(QRectF, bounds);
        QFETCH(QSizeF, photo);
        QFETCH(QSizeF, overlay);
        QFETCH(QRectF, expected);
        const auto frame = overlayFrame(bounds, photo, overlay);
        QVERIFY(frame);
        // The expected heights are rounded to four decimals, so the sides are compared within
        // 0.01.
        QVERIFY2(qAbs(frame->x() - expected.x()) < 0.01 && qAbs(frame->y() - expected.y()) < 0.01 &&
                     qAbs(frame->width() - expected.width()) < 0.01 &&
                     qAbs(frame->height() - expected.height()) < 0.01,
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(frame->x())
                                .arg(frame->y())
                                .arg(frame->width())
                                .arg(frame->height())));
    }

    // A photo without width or an overlay without height has no shape to fit, and the answer is
    // then empty instead of a frame with useless numbers.
    void zeroSizesLeaveTheOverlayAlone() {
        QVERIFY(!overlayFrame(QRectF(0, 0, 100, 100), QSizeF(0, 10), QSizeF(10, 10)));
        QVERIFY(!overlayFrame(QRectF(0, 0, 100, 100), QSizeF(10, 10), QSizeF(10, 0)));
    }

    void savingAddsOneAssetPerTapAndConfirms() {
        m_menu->startConversion(Url::fileURLWithPath(m_shortClip));
        auto preview = waitForPreview();
        QVERIFY(preview);
        QCOMPARE(preview->title(), std::string("Result"));
        QVERIFY(preview->overlayImageView()->isHidden());
        preview->toggleOverlay();
        QVERIFY(!preview->overlayImageView()->isHidden());
        // Widget geometry is in whole pixels while the photo's rectangle can have fractions, so
        // the two tops may differ by up to one.
        QVERIFY(qAbs(preview->overlayImageView()->geometry().top() -
                     preview->livePhotoView()->photoRect().top()) <= 1);
        preview->toggleOverlay();
        QVERIFY(preview->overlayImageView()->isHidden());

        // Other tests may have saved into the same library, so the count is compared with this
        // starting value and not with zero.
        const auto before = PhotoLibrary::shared().fetchAssets();
        QVERIFY(before);
        for (int tap = 1; tap <= 2; ++tap) {
            preview->savePhoto();
            QTRY_VERIFY_WITH_TIMEOUT(
                std::dynamic_pointer_cast<AlertController>(preview->presentedViewController()), 20000);
            auto alert = std::dynamic_pointer_cast<AlertController>(preview->presentedViewController());
            QCOMPARE(alert->title(), std::string("Success"));
            QCOMPARE(alert->message(), std::string("Your Live Photo has been saved to your camera roll"));
            alert->performAction(0);
            if (tap == 1) {
                // The first save's "OK" offers the feedback prompt; close it without answering.
                QTRY_VERIFY_WITH_TIMEOUT(
                    std::dynamic_pointer_cast<FeedbackPrompt>(preview->presentedViewController()),
                    kStepTimeout);
                std::dynamic_pointer_cast<FeedbackPrompt>(preview->presentedViewController())->close();
            }
            // After the second save this also shows that no prompt came back: one left open would
            // keep the preview presenting until the timeout.
            QTRY_VERIFY_WITH_TIMEOUT(!preview->presentedViewController(), kStepTimeout);
            const auto after = PhotoLibrary::shared().fetchAssets();
            // One tap, one asset: the second save of the same result adds another instead of being
            // merged with the first.
            QCOMPARE(after->size(), before->size() + static_cast<std::size_t>(tap));
        }
        QVERIFY2(UserSettings::shared().userDefaults.boolForKey("DID_REQUEST"), "asked once, never again");
    }

    // Pressing and holding the result plays its movie, sound included, over the still; letting go,
    // by mouse or by Space, brings the still back, and so does the movie's end.
    void theResultPlaysWhileHeld() {
        const std::string clip = m_folder.file("with-sound.mp4");
        const auto made = test::runCommand(
            "ffmpeg -v error -y -f lavfi -i testsrc=s=96x64:r=10:d=3 -f lavfi -i sine=duration=3 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac " +
            test::shellQuote(clip));
        QVERIFY2(made.exitCode == 0, made.output.c_str());
        m_menu->startConversion(Url::fileURLWithPath(clip));
        auto preview = waitForPreview();
        QVERIFY(preview);
        LivePhotoView* view = preview->livePhotoView();
        // The still arrives after the preview is pushed, and the reference picture below would be
        // wrong if it were taken earlier.
        QTRY_VERIFY_WITH_TIMEOUT(!view->still().isNull(), kStepTimeout);
        const QPoint centre = view->photoRect().center().toPoint();
        const QImage still = view->grab().toImage();

        QTest::mousePress(view, Qt::LeftButton, {}, centre);
        QVERIFY(view->isPlayingBack());
        // The comparison has to wait for a first frame, since until then the view may still be
        // showing the still.
        QTRY_VERIFY_WITH_TIMEOUT(view->player()->framesShown() > 0, kStepTimeout);
        QVERIFY2(view->grab().toImage() != still, "the movie shows instead of the still");
        QTRY_VERIFY_WITH_TIMEOUT(view->player()->soundFramesPlayed() > 0, kStepTimeout);
        QTest::mouseRelease(view, Qt::LeftButton, {}, centre);
        QVERIFY(!view->isPlayingBack());
        // Compared pixel for pixel, so nothing of the movie may remain once the button is up.
        QCOMPARE(view->grab().toImage(), still);

        // Key events are handled by the focused widget, so the view takes the focus before Space
        // is pressed.
        view->setFocus();
        QTest::keyPress(view, Qt::Key_Space);
        QVERIFY(view->isPlayingBack());
        // The key stays down while the 3 s movie runs out, so it is the movie's end that stops
        // playback here and not a release.
        QTRY_VERIFY_WITH_TIMEOUT(!view->isPlayingBack(), kStepTimeout);  // held past the movie's end
        // Letting go after the end must neither fail nor start the movie again.
        QTest::keyRelease(view, Qt::Key_Space);
        QVERIFY(!view->isPlayingBack());
    }

    // --- Feedback -------------------------------------------------------------------------------

    void theAnswersSetTheFlagsAndActOnce_data() {
        QTest::addColumn<bool>("positive");
        QTest::newRow("positive") << true;
        QTest::newRow("negative") << false;
    }
    void theAnswersSetTheFlagsAndActOnce() {
        QFETCH(bool, positive);
        // The review count runs on for the whole process, so the test works with the difference
        // from this value.
        const std::size_t reviews = StoreReviewController::requestCount();
        m_menu->askForFeedback();
        auto prompt = std::dynamic_pointer_cast<FeedbackPrompt>(m_menu->presentedViewController());
        QVERIFY(prompt);
        // The flag is set by showing the prompt, before any answer, so closing it unanswered also
        // counts as having asked.
        QVERIFY(UserSettings::shared().userDefaults.boolForKey("DID_REQUEST"));
        if (positive) {
            prompt->answerPositive();
        } else {
            prompt->answerNegative();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_menu->presentedViewController(), kStepTimeout);
        // The answer acts once the prompt is gone.
        QTRY_COMPARE_WITH_TIMEOUT(StoreReviewController::requestCount() + m_opener->opened.size(),
                                  reviews + 1, kStepTimeout);
        QCOMPARE(UserSettings::shared().userDefaults.boolForKey("ACHIEVED_SUCCESS"), positive);
        QCOMPARE(StoreReviewController::requestCount(), reviews + (positive ? 1 : 0));
        QCOMPARE(m_opener->opened, positive
                                       ? std::vector<std::string>{}
                                       : std::vector<std::string>{CanAskAppFeedback::supportMailAddress()});
        QCOMPARE(CanAskAppFeedback::supportMailAddress(),
                 std::string("mailto:support@korvane.example?subject=Support%20Request%20for%20Korvane"));
        // DID_REQUEST is now set, so asking again presents nothing.
        m_menu->askForFeedback();
        QVERIFY2(!m_menu->presentedViewController(), "never a second time");
    }

    void withoutAMailProgramTheNegativeAnswerOnlyPrints() {
        // Makes the recording opener act as a system without a mail program, so the address is not
        // opened and the console line is the only result.
        m_opener->mailHandler = false;
        test::ConsoleCapture console;
        CanAskAppFeedback::openSupportMail();
        QVERIFY(m_opener->opened.empty());
        QCOMPARE(console.lines(), std::vector<std::string>{"Failed to open mail"});
    }

private:
    // The Qt check macros return from the function they are in, so a failure here is recorded but
    // ends only this helper.
    void expectErrorAlert() {
        auto alert = std::dynamic_pointer_cast<AlertController>(m_menu->presentedViewController());
        QVERIFY(alert);
        QCOMPARE(alert->title(), std::string("Error"));
        QCOMPARE(alert->message(),
                 std::string("It wasn't possible to convert this media into a Live Photo."));
    }

    // Returns the preview once it is on top of the navigation stack, or null when an alert came
    // first or the time ran out. Callers have to check the result before using it.
    std::shared_ptr<PreviewViewController> waitForPreview() {
        std::shared_ptr<PreviewViewController> preview;
        // On failure the Qt macro returns without a value, which this function's return type does
        // not allow; the lambda takes that return instead.
        [&] {
            // The condition assigns the preview each time it is tried. A presented alert also ends
            // the wait, so a failed conversion is noticed at once and not after two minutes.
            QTRY_VERIFY_WITH_TIMEOUT((preview = std::dynamic_pointer_cast<PreviewViewController>(
                                          m_navigation->topViewController())) ||
                                         m_menu->presentedViewController(),
                                     kConversionTimeout);
        }();
        return preview;
    }

    // Holds the clips, the photos and the library. It is declared first, so it is destroyed last,
    // after the members that may still use its files.
    test::TemporaryDirectory m_folder;
    std::string m_shortClip;
    std::string m_longClip;
    std::shared_ptr<test::RecordingOpener> m_opener;
    // Declared before the window that is built on it, so it outlives that window.
    WindowScene m_scene;
    std::unique_ptr<Window> m_window;
    std::shared_ptr<MenuViewController> m_menu;
    std::shared_ptr<MainNavigationController> m_navigation;
};

}  // namespace korvane

// Supplies the program's main function for this test class. The generated meta-object code is
// included after it because the class is declared in a source file and not in a header.
KORVANE_QTEST_MAIN(korvane::FlowsTest)
#include "FlowsTest.moc"
