// The pickers: the movie picker's trim step and its export (judged by ffprobe), the photo
// picker's ordered selection and its limit, and photo library access on a desktop.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/Image.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/PhotoLibraryAuthorization.h"
#include "platform/ui/PhotoPicker.h"
#include "platform/ui/Player.h"
#include "platform/ui/TrimFilmstrip.h"
#include "platform/ui/Window.h"
#include "tests/support/QtTestMain.h"

namespace korvane {
namespace {

// Keeps each answer rather than the last one, so that a test can see when the picker reports twice
// or reports both an end and a cancel.
class PickerResults : public ImagePickerControllerDelegate {
public:
    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&,
                                                            const std::map<std::string, Url>& info) override {
        finished.push_back(info);
    }
    void imagePickerControllerDidCancel(ImagePickerController&) override { ++cancels; }

    std::vector<std::map<std::string, Url>> finished;
    int cancels = 0;
};

// A window with a plain screen that presents the picker under test, as the menu does.
struct Presenter {
    // Must stay above window, which is initialised from it; members are built in the order of
    // their declaration.
    WindowScene scene;
    Window window{scene};
    std::shared_ptr<ViewController> screen = std::make_shared<ViewController>();

    Presenter() {
        window.setRootViewController(screen);
        window.makeKeyAndVisible();
    }
    // Presents the picker without animation and returns the top-level widget around its view, or
    // null if that window is not exposed in time. Callers check the result themselves, because
    // QVERIFY returns without a value and does not fit a function that returns a pointer.
    QWidget* present(const ViewControllerPtr& picker) {
        picker->modalPresentationStyle = ModalPresentationStyle::fullScreen;
        screen->present(picker, false);
        QWidget* sheet = picker->view()->window();
        if (!QTest::qWaitForWindowExposed(sheet)) {
            return nullptr;
        }
        return sheet;
    }
};

// Finds the first descendant of type T by its accessible name, not by object name, so the lookups
// also check what a screen reader is told. The root itself is not searched, and no match gives
// null.
template <typename T = QWidget>
T* named(QWidget* root, const QString& name) {
    for (T* widget : root->findChildren<T*>()) {
        if (widget->accessibleName() == name) {
            return widget;
        }
    }
    return nullptr;
}

// Returns a text that names the missing label instead of failing on null, so a failed comparison
// tells what was not found.
QString labelText(QWidget* root, const QString& name) {
    QLabel* label = named<QLabel>(root, name);
    return label ? label->text() : QString("(no label named %1)").arg(name);
}

struct Probe {
    double duration = 0;
    std::string codec;
};

// Asks ffprobe for one key=value pair a line and cuts off the key: "codec_name=" is 11 characters
// long, "duration=" is 9. For a file that ffprobe cannot read the fields keep their defaults, 0
// and an empty codec, which then fail the caller's comparison.
Probe probe(const std::string& file) {
    const auto result = test::runCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name:format=duration "
        "-of default=noprint_wrappers=1 " +
        test::shellQuote(file));
    Probe found;
    for (const QString& line : QString::fromStdString(result.output).split('\n')) {
        if (line.startsWith("codec_name=")) {
            found.codec = line.mid(11).toStdString();
        } else if (line.startsWith("duration=")) {
            found.duration = line.mid(9).toDouble();
        }
    }
    return found;
}

void pressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers, int times) {
    for (int press = 0; press < times; ++press) {
        QTest::keyClick(widget, key, modifiers);
    }
}

// Renders the tile and takes its middle pixel. The position comes from the picture's own size,
// which is larger than the widget's on a scaled display.
QColor tileCentre(QWidget* tile) {
    const QImage picture = tile->grab().toImage();
    return picture.pixelColor(picture.width() / 2, picture.height() / 2);
}

// The photos pass through JPEG and HEIC, which lose detail, and through scaling, so each channel
// may be off by up to 15.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 &&
           std::abs(a.blue() - b.blue()) < 16;
}

// The colour of the n-th test photo (from 1), different for each of them.
QColor photoColour(int n) {
    // Hues lie 29 degrees apart and do not wrap for the twelve photos, since 12 * 29 = 348. Photos
    // 1 and 2 differ by about 83 in green, far more than near() lets pass.
    return QColor::fromHsv((n * 29) % 360, 200, 220);
}

// Labels and buttons that cannot show all of their text at their present size.
QStringList clippedText(QWidget* root) {
    QStringList clipped;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // Visibility is taken relative to root, so the check also works when root itself is not on
        // screen. Hidden labels are left out, as their size need not fit their text.
        if (!label->isVisibleTo(root) || label->text().isEmpty()) {
            continue;
        }
        // A wrapping label needs the height its text takes at the present width; one that does not
        // wrap needs its hinted height and can also be too narrow.
        const int needed =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        const bool tooNarrow = !label->wordWrap() && label->width() < label->minimumSizeHint().width();
        // One pixel of height is allowed for rounding.
        if (label->height() + 1 < needed || tooNarrow) {
            clipped << label->text().left(40);
        }
    }
    // The text of a button is taken not to wrap, so the width alone decides.
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(root) && !button->text().isEmpty() &&
            button->width() < button->minimumSizeHint().width()) {
            clipped << button->text();
        }
    }
    return clipped;
}

}  // namespace

// Qt Test runs initTestCase once, then the other private slots in order; a slot ending in _data
// supplies the rows for the test of the same name. The clip and the photos made at the start are
// shared by the tests, which therefore only read them and export into temporary folders of their
// own.
class PickersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A failure in initTestCase keeps Qt Test from running any of the tests, so missing tools
        // give one clear failure.
        QVERIFY(test::toolsInstalled({"ffmpeg", "ffprobe"}));
        // Four seconds, ten frames a second, every frame a key frame so a passthrough cut is exact.
        m_clip = m_media.file("clip.mp4");
        // The clip holds 40 frames, at 0.0, 0.1 and so on up to 3.9 s. The playback test depends
        // on these times.
        const auto made = test::runCommand(
            "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10:duration=4 -c:v libx264 -g 1 "
            "-pix_fmt yuv420p " +
            test::shellQuote(m_clip));
        QVERIFY2(made.exitCode == 0, made.output.c_str());
        // Named like a movie, so that the picker can find out what it is only by reading it.
        m_notAMovie = m_media.file("notes.mp4");
        test::writeFile(m_notAMovie, "These are notes, not a movie.\n");

        // Twelve photos, each one colour: JPEG and PNG written by Qt, the last a HEIC of our own.
        for (int n = 1; n <= 11; ++n) {
            QImage photo(96, 64, QImage::Format_RGB32);
            photo.fill(photoColour(n));
            // Odd numbers are JPEG, even ones PNG, the same rule as in photoName(), and the two
            // have to stay in step. The leading zero makes the order by name the order by number.
            const QString name = QString("photo%1.%2").arg(n, 2, 10, QChar('0')).arg(n % 2 ? "jpg" : "png");
            QVERIFY(photo.save(QString::fromStdString(m_photos.file(name.toStdString()))));
        }
        auto bitmap = PixelBuffer::create(96, 64, PixelFormat::BGRA32);
        QVERIFY(bitmap);
        // On a little-endian machine ARGB32 lies in memory as blue, green, red, alpha, which is
        // the byte order of BGRA32, so rows can be copied as they are.
        QImage twelfth(96, 64, QImage::Format_ARGB32);
        twelfth.fill(photoColour(12));
        for (int y = 0; y < 64; ++y) {
            // Copied row by row, so neither buffer has to pack its rows the way the other does.
            std::memcpy((*bitmap)->row(y), twelfth.constScanLine(y), 96 * 4);
        }
        const auto heic = Image::withBitmap(*bitmap, false).heicRepresentation(0.9);
        QVERIFY(heic);
        test::writeFile(m_photos.file("photo12.heic"), *heic);
        // Its extension makes it count as a photo, though it cannot be decoded, and its name sorts
        // it behind the others. The text file after it must not be listed at all.
        test::writeFile(m_photos.file("zz-broken.jpg"), "not a picture");
        test::writeFile(m_photos.file("readme.txt"), "not shown");
    }

    // --- The movie picker ---

    void theChosenPartIsExportedUnchangedToAFreshFile() {
        test::TemporaryDirectory out;
        // This folder does not exist yet: the export has to create it.
        const Url exports = out.url().appendingPathComponent("Picked");
        Presenter presenter;
        auto picker = std::make_shared<ImagePickerController>();
        auto results = std::make_shared<PickerResults>();
        picker->delegate = results;
        picker->setExportDirectory(exports);
        picker->setMovie(Url::fileURLWithPath(m_clip));
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        // The movie is read in the background, so the test keeps events running until the picker
        // is ready.
        QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
        QCOMPARE(labelText(sheet, "Selected length"), QString("4.0 s selected"));

        QWidget* start = named(sheet, "Start of selection");
        QWidget* end = named(sheet, "End of selection");
        QVERIFY(start && end);
        start->setFocus();
        // Ten presses of 0.1 s move the start from 0 to 1.0 s.
        pressKey(start, Qt::Key_Right, Qt::NoModifier, 10);
        end->setFocus();
        // With Shift a press moves a whole second, from 4.0 to 3.0 s.
        pressKey(end, Qt::Key_Left, Qt::ShiftModifier, 1);
        QCOMPARE(picker->selectionStart(), 1.0);
        QCOMPARE(picker->selectionEnd(), 3.0);
        QCOMPARE(labelText(sheet, "Selected length"), QString("2.0 s selected"));

        auto* choose = named<QPushButton>(sheet, "Choose");
        QVERIFY(choose && choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
        // Checked before events run again. The end of the export arrives through the main queue,
        // so it cannot have been handled yet.
        QVERIFY2(!choose->isEnabled() && !named<QPushButton>(sheet, "Cancel")->isEnabled(),
                 "busy while saving");
        QTRY_COMPARE_WITH_TIMEOUT(results->finished.size(), std::size_t{1}, 20000);

        const Url exported = results->finished.front().at(kImagePickerMediaURL);
        QCOMPARE(exported.deletingLastPathComponent().path(), exports.path());
        QCOMPARE(QString::fromStdString(exported.pathExtension()), QString("mov"));
        // Exactly one file: no temporary file is left beside the export.
        QCOMPARE(test::folderContents(exports.path()),
                 std::vector<std::string>{exported.lastPathComponent()});
        const Probe judged = probe(exported.path());
        QCOMPARE(judged.codec, std::string("h264"));
        // The tolerance is less than one frame of 0.1 s, so a frame too many or too few fails the
        // test.
        QVERIFY2(std::abs(judged.duration - 2.0) < 0.06, qPrintable(QString::number(judged.duration)));
        QCOMPARE(results->cancels, 0);
        QCOMPARE(presenter.screen->presentedViewController(),
                 ViewControllerPtr(picker));  // the delegate dismisses

        // A second pick of the same movie never writes over the first. Without editing there is
        // nothing to choose: the whole movie is exported as soon as it is read.
        presenter.screen->dismiss(false);
        auto again = std::make_shared<ImagePickerController>();
        again->delegate = results;
        again->allowsEditing = false;
        again->setExportDirectory(exports);
        again->setMovie(Url::fileURLWithPath(m_clip));
        // The picker is neither presented nor clicked here; making its view is enough to start the
        // reading and the export.
        again->view();
        QTRY_COMPARE_WITH_TIMEOUT(results->finished.size(), std::size_t{2}, 20000);
        const Url second = results->finished.back().at(kImagePickerMediaURL);
        QVERIFY(!(second == exported));
        QVERIFY2(std::abs(probe(second.path()).duration - 4.0) < 0.06, "untouched: the whole movie");
        QCOMPARE(test::folderContents(exports.path()).size(), std::size_t{2});
    }

    void theHandlesStayInsideTheMovieAndApart_data() {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("presses");
        QTest::addColumn<double>("expectedStart");
        QTest::addColumn<double>("expectedEnd");
        // Plain presses move a handle by 0.1 s and Shift presses by 1 s, so three plain presses
        // give 0.3.
        QTest::newRow("start steps by tenths")
            << "Start of selection" << int(Qt::Key_Right) << false << 3 << 0.3 << 4.0;
        QTest::newRow("start stops before the movie")
            << "Start of selection" << int(Qt::Key_Left) << false << 2 << 0.0 << 4.0;
        // Nine seconds from 0 would pass the end at 4.0, so the start stops at 3.9, the shortest
        // selection being 0.1 s.
        QTest::newRow("start stops a tenth before the end")
            << "Start of selection" << int(Qt::Key_Right) << true << 9 << 3.9 << 4.0;
        QTest::newRow("end steps by seconds")
            << "End of selection" << int(Qt::Key_Left) << true << 2 << 0.0 << 2.0;
        // Nine seconds back from 4.0 would go below 0, so the end stops 0.1 s after the start.
        QTest::newRow("end stops a tenth after the start")
            << "End of selection" << int(Qt::Key_Left) << true << 9 << 0.0 << 0.1;
        QTest::newRow("end stops at the movie's end")
            << "End of selection" << int(Qt::Key_Right) << false << 3 << 0.0 << 4.0;
    }
    void theHandlesStayInsideTheMovieAndApart() {
        QFETCH(QString, handle);
        QFETCH(int, key);
        QFETCH(bool, shift);
        QFETCH(int, presses);
        QFETCH(double, expectedStart);
        QFETCH(double, expectedEnd);
        auto picker = std::make_shared<ImagePickerController>();
        picker->setMovie(Url::fileURLWithPath(m_clip));
        picker->view()->resize(800, 600);
        QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
        // The key travels through the table as an int and is turned back into a Qt::Key here.
        pressKey(named(picker->view(), handle), Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier,
                 presses);
        // QCOMPARE compares doubles with a relative tolerance. That absorbs the rounding of
        // repeated 0.1 steps, but where 0.0 is expected the value has to be exactly zero.
        QCOMPARE(picker->selectionStart(), expectedStart);
        QCOMPARE(picker->selectionEnd(), expectedEnd);
    }

    void draggingAHandleMovesItToTheTimeUnderThePointer() {
        auto picker = std::make_shared<ImagePickerController>();
        picker->setMovie(Url::fileURLWithPath(m_clip));
        picker->view()->resize(800, 600);
        picker->view()->show();
        QVERIFY(QTest::qWaitForWindowExposed(picker->view()));
        QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
        auto* strip = picker->view()->findChild<TrimFilmstrip*>();
        QWidget* end = strip->endHandle();
        // With the whole movie chosen, the handles' inner edges mark 0 s and 4 s.
        const int zero = strip->startHandle()->geometry().right() + 1;
        const int four = end->geometry().left();
        // Maps time to x in a straight line between the two edges: with zero at 20 and four at
        // 620, 2.0 s would be at 320.
        const auto xOf = [&](double seconds) {
            return zero + static_cast<int>(std::lround(seconds / 4 * (four - zero)));
        };
        const int y = end->height() / 2;
        // Takes positions in the strip's coordinates and maps them into the handle anew for each
        // event. The handle moves during the drag, so a position mapped before the move would be
        // wrong at the release.
        const auto drag = [&](QWidget* handle, int fromX, int toX) {
            QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(strip, QPoint(fromX, y)));
            QTest::mouseMove(handle, handle->mapFrom(strip, QPoint(toX, y)));
            QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(strip, QPoint(toX, y)));
        };
        // The handle is gripped 4 pixels inside its edge and let go 4 pixels beyond the target, so
        // the edge itself ends up at 2.0 s.
        drag(end, four + 4, xOf(2.0) + 4);
        // A pixel stands for 4 / (four - zero) seconds, so the result is exact only to about a
        // pixel.
        QVERIFY2(std::abs(picker->selectionEnd() - 2.0) < 0.02,
                 qPrintable(QString::number(picker->selectionEnd())));
        QVERIFY(end->hasFocus());
        // Aims at 3.5 s, past the end that now stands near 2.0, so the start has to stop 0.1 s
        // before it, near 1.9. The expected value is worked out from the end as it really is, not
        // from a round 2.0.
        drag(strip->startHandle(), zero - 4, xOf(3.5) - 4);
        QCOMPARE(picker->selectionStart(), picker->selectionEnd() - 0.1);
        picker->view()->hide();
    }

    void playPlaysTheChosenPartAndStopsAtItsEnd() {
        auto picker = std::make_shared<ImagePickerController>();
        picker->setMovie(Url::fileURLWithPath(m_clip));
        picker->view()->resize(800, 600);
        QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
        picker->setSelectedRange(1.0, 2.0);
        auto* play = named<QToolButton>(picker->view(), "Play");
        QVERIFY(play);
        std::vector<double> times;
        QTimer watch;
        // Samples every 5 ms while a frame stays for 100 ms, so there are many chances to see each
        // one. Until a first frame is shown the player's time says nothing about the part and is
        // left out.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (picker->player()->framesShown() > 0) {
                times.push_back(picker->player()->currentTime());
            }
        });
        watch.start(5);
        play->click();
        QCOMPARE(play->accessibleName(), QString("Pause"));
        // The button's name turns back to Play when the part has ended, which is the sign this
        // test waits for.
        QTRY_COMPARE_WITH_TIMEOUT(play->accessibleName(), QString("Play"), 10000);
        watch.stop();
        // The last frame may come between two samples on a busy machine: read it once more at the end.
        QTRY_COMPARE_WITH_TIMEOUT(picker->player()->status(), Player::Status::ended, 10000);
        times.push_back(picker->player()->currentTime());
        QVERIFY(!times.empty());
        QVERIFY2(std::abs(times.front() - 1.0) < 1e-3, qPrintable(QString::number(times.front())));
        // The part runs from 1.0 up to, but not including, 2.0 s, so the last of its frames is the
        // one at 1.9.
        QVERIFY2(std::abs(times.back() - 1.9) < 1e-3, qPrintable(QString::number(times.back())));
        QCOMPARE(picker->player()->status(), Player::Status::ended);

        // Again from the part's start.
        times.clear();
        watch.start(5);
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(play->accessibleName(), QString("Play"), 10000);
        watch.stop();
        // The last frame may come between two samples on a busy machine: read it once more at the end.
        QTRY_COMPARE_WITH_TIMEOUT(picker->player()->status(), Player::Status::ended, 10000);
        times.push_back(picker->player()->currentTime());
        QVERIFY(!times.empty());
        QVERIFY2(std::abs(times.front() - 1.0) < 1e-3, qPrintable(QString::number(times.front())));
    }

    void aRangeSetInCodeIsClampedAsTheHandlesAre_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("expectedStart");
        QTest::addColumn<double>("expectedEnd");
        QTest::newRow("inside") << 0.5 << 1.25 << 0.5 << 1.25;
        // Each value is brought inside the movie: -1.0 becomes 0.0 and 9.0 becomes 4.0.
        QTest::newRow("beyond both ends") << -1.0 << 9.0 << 0.0 << 4.0;
        // The end is kept at 2.0, and the start moves to 2.0 - 0.1 = 1.9.
        QTest::newRow("reversed: the start gives way") << 3.0 << 2.0 << 1.9 << 2.0;
        // The end cannot move past 4.0 to make room, so the start goes back to 3.9.
        QTest::newRow("both at the end") << 4.0 << 4.0 << 3.9 << 4.0;
    }
    void aRangeSetInCodeIsClampedAsTheHandlesAre() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, expectedStart);
        QFETCH(double, expectedEnd);
        auto picker = std::make_shared<ImagePickerController>();
        picker->setMovie(Url::fileURLWithPath(m_clip));
        picker->view();
        // The range is set after the movie has been read, since the clamping depends on its
        // length.
        QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
        picker->setSelectedRange(start, end);
        QCOMPARE(picker->selectionStart(), expectedStart);
        QCOMPARE(picker->selectionEnd(), expectedEnd);
    }

    void cancellingReportsOnceAndExportsNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("the Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancellingReportsOnceAndExportsNothing() {
        QFETCH(bool, escape);
        test::TemporaryDirectory out;
        Presenter presenter;
        auto picker = std::make_shared<ImagePickerController>();
        auto results = std::make_shared<PickerResults>();
        picker->delegate = results;
        picker->setExportDirectory(out.url());
        picker->setMovie(Url::fileURLWithPath(m_clip));
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
        if (escape) {
            // Sent to the window rather than to a control, so Escape must work wherever the focus
            // is.
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else {
            QTest::mouseClick(named<QPushButton>(sheet, "Cancel"), Qt::LeftButton);
        }
        // The cancel is reported during the event itself: nothing has run the event loop since.
        QCOMPARE(results->cancels, 1);
        // Once cancelled, the picker must ignore both calls. Draining the queue gives a late
        // report or an export the chance to show up before the counts are compared again.
        picker->cancel();
        picker->choose();
        drainMainQueue();
        QCOMPARE(results->cancels, 1);
        QVERIFY(results->finished.empty());
        QVERIFY(test::folderContents(out.path()).empty());
    }

    void aFileThatIsNotAMovieShowsWhyAndOnlyCancels() {
        test::TemporaryDirectory out;
        Presenter presenter;
        auto picker = std::make_shared<ImagePickerController>();
        auto results = std::make_shared<PickerResults>();
        picker->delegate = results;
        picker->setExportDirectory(out.url());
        picker->setMovie(Url::fileURLWithPath(m_notAMovie));
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        // The label is found by its accessible name, which here is the message itself. It appears
        // once reading has failed, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(named<QLabel>(sheet, ImagePickerController::kUnreadableMessage), 10000);
        QVERIFY(named<QLabel>(sheet, ImagePickerController::kUnreadableMessage)->isVisible());
        QVERIFY(!named<QPushButton>(sheet, "Choose")->isEnabled());
        QVERIFY(named<QPushButton>(sheet, "Cancel")->isEnabled());
        // Called directly, because a click on the disabled button would not reach the picker:
        // choose() has to refuse by itself.
        picker->choose();
        drainMainQueue();
        QVERIFY(results->finished.empty());
        QVERIFY(test::folderContents(out.path()).empty());
        QTest::mouseClick(named<QPushButton>(sheet, "Cancel"), Qt::LeftButton);
        QCOMPARE(results->cancels, 1);
    }

    void aFailedExportShowsWhyAndLetsTheUserTryAgain() {
        test::TemporaryDirectory out;
        // A plain file stands where the export needs a folder. No directory can be made below it,
        // even by root, so the export fails on every machine.
        test::writeFile(out.file("file"), "");
        Presenter presenter;
        auto picker = std::make_shared<ImagePickerController>();
        auto results = std::make_shared<PickerResults>();
        picker->delegate = results;
        picker->setExportDirectory(Url::fileURLWithPath(out.file("file") + "/Picked"));  // cannot be made
        picker->setMovie(Url::fileURLWithPath(m_clip));
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
        QTest::mouseClick(named<QPushButton>(sheet, "Choose"), Qt::LeftButton);
        drainMainQueue();
        QLabel* error = nullptr;
        // The label is searched by the start of its text, since the reason that follows can differ
        // between systems; named() would need the whole name.
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().startsWith("The video could not be saved")) {
                error = label;
            }
        }
        QVERIFY2(error, "the reason is shown in the step");
        // A failed export is neither a result nor a cancel: the picker stays open and ready for
        // another try.
        QVERIFY(results->finished.empty() && results->cancels == 0);
        QVERIFY(picker->isReady());
        QVERIFY(named<QPushButton>(sheet, "Choose")->isEnabled());

        picker->setExportDirectory(out.url());
        QTest::mouseClick(named<QPushButton>(sheet, "Choose"), Qt::LeftButton);
        // The old message has to go as soon as the new attempt begins, not when it ends.
        QVERIFY(!error->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(results->finished.size(), std::size_t{1}, 20000);
    }

    void withoutAMovieItAsksForOneWithAFileDialog_data() {
        QTest::addColumn<bool>("pick");
        QTest::newRow("a file picked goes to the trim step") << true;
        QTest::newRow("the dialog cancelled cancels the picker") << false;
    }
    void withoutAMovieItAsksForOneWithAFileDialog() {
        QFETCH(bool, pick);
        Presenter presenter;
        auto picker = std::make_shared<ImagePickerController>();
        auto results = std::make_shared<PickerResults>();
        picker->delegate = results;
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        QFileDialog* dialog = nullptr;
        // The dialog is opened some time after the picker is shown, so the assignment sits inside
        // the macro and is repeated until a dialog is found.
        QTRY_VERIFY((dialog = sheet->findChild<QFileDialog*>()) != nullptr);
        QVERIFY(dialog->nameFilters().front().contains("*.mkv"));
        QVERIFY(dialog->nameFilters().front().contains("*.3gp"));
        if (pick) {
            // What the dialog sends when a file is accepted; its own accept() checks the file with
            // its own model first, which offscreen tests cannot drive.
            emit dialog->fileSelected(QString::fromStdString(m_clip));
            // Emitting the signal by hand does not close the dialog as accepting a file would.
            dialog->hide();
            QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
            QCOMPARE(picker->movie()->path(), m_clip);
            QCOMPARE(results->cancels, 0);
        } else {
            dialog->reject();
            QCOMPARE(results->cancels, 1);
            QVERIFY(!picker->movie());
        }
    }

    // The picker is not presented here, so once the test drops its pointer nothing but the running
    // export can keep it alive.
    void thePickerOutlivesItsOwnersUntilItsExportEnds() {
        test::TemporaryDirectory out;
        auto results = std::make_shared<PickerResults>();
        auto picker = std::make_shared<ImagePickerController>();
        picker->delegate = results;
        picker->setExportDirectory(out.url());
        picker->setMovie(Url::fileURLWithPath(m_clip));
        picker->view();
        QTRY_VERIFY_WITH_TIMEOUT(picker->isReady(), 10000);
        // A weak pointer watches the picker without keeping it alive.
        std::weak_ptr<ImagePickerController> gone = picker;
        picker->choose();
        picker.reset();
        QVERIFY2(!gone.expired(), "the export holds it");
        QTRY_COMPARE_WITH_TIMEOUT(results->finished.size(), std::size_t{1}, 20000);
        // The delegate is called while the export's work may still hold the picker; draining the
        // queue lets that last reference go.
        drainMainQueue();
        QVERIFY(gone.expired());
    }

    // --- The photo picker ---

    void photosArePickedInTheOrderChosenAndRenumbered() {
        Presenter presenter;
        auto picker = std::make_shared<PhotoPickerViewController>();
        std::vector<std::vector<Url>> answers;
        picker->setFolder(Url::fileURLWithPath(m_photos.path()));
        picker->setMaxNumberOfSelections(10);
        picker->setDoneButtonTitle("Done");
        picker->setFinishHandler([&](std::vector<Url> picked) { answers.push_back(std::move(picked)); });
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        QCOMPARE(picker->photos().size(), std::size_t{13});  // twelve photos and the broken one; no text file
        QCOMPARE(labelText(sheet, "Selected photos"), QString("0 of 10"));
        auto* done = named<QPushButton>(sheet, "Done");
        QVERIFY(done && !done->isEnabled());

        // Thumbnails arrive, from every format, each showing its own photo.
        for (const auto& [name, n] : std::vector<std::pair<QString, int>>{
                 {"photo01.jpg", 1}, {"photo02.png", 2}, {"photo12.heic", 12}}) {
            // Thumbnails arrive later than the tiles, so the pixel is read again until it matches
            // or ten seconds pass.
            QTRY_VERIFY2_WITH_TIMEOUT(near(tileCentre(named(sheet, name)), photoColour(n)), qPrintable(name),
                                      10000);
        }
        // The tile of the broken file is disabled once its picture has failed to load.
        QTRY_VERIFY_WITH_TIMEOUT(!named(sheet, "zz-broken.jpg")->isEnabled(), 10000);

        // Tab goes from the folder through the photos in order to the buttons.
        QCOMPARE(named(sheet, "Choose Folder…")->nextInFocusChain(), named(sheet, "photo01.jpg"));
        QCOMPARE(named(sheet, "photo01.jpg")->nextInFocusChain(), named(sheet, "photo02.png"));
        QCOMPARE(named(sheet, "zz-broken.jpg")->nextInFocusChain(), named(sheet, "Cancel"));

        // By mouse, Space and Enter.
        QTest::mouseClick(named(sheet, "photo03.jpg"), Qt::LeftButton);
        named(sheet, "photo01.jpg")->setFocus();
        QTest::keyClick(named(sheet, "photo01.jpg"), Qt::Key_Space);
        named(sheet, "photo02.png")->setFocus();
        QTest::keyClick(named(sheet, "photo02.png"), Qt::Key_Return);
        // Numbers follow the order of choosing, photo03, photo01, photo02, while the list here is
        // in order of name: 2, 3, 1.
        QCOMPARE(numbers(sheet, {"photo01.jpg", "photo02.png", "photo03.jpg"}), (std::vector<int>{2, 3, 1}));
        QCOMPARE(labelText(sheet, "Selected photos"), QString("3 of 10"));

        // A second click takes photo03 out again and the later ones move up: photo01 from 2 to 1,
        // photo02 from 3 to 2.
        QTest::mouseClick(named(sheet, "photo03.jpg"), Qt::LeftButton);
        QCOMPARE(numbers(sheet, {"photo01.jpg", "photo02.png", "photo03.jpg"}), (std::vector<int>{1, 2, 0}));
        QCOMPARE(labelText(sheet, "Selected photos"), QString("2 of 10"));
        // The disabled tile must not take the click, so the count stays at 2.
        QTest::mouseClick(named(sheet, "zz-broken.jpg"), Qt::LeftButton);
        QCOMPARE(labelText(sheet, "Selected photos"), QString("2 of 10"));

        QVERIFY(done->isEnabled());
        QTest::mouseClick(done, Qt::LeftButton);
        // The picker has already answered, so this cancel must not add a second answer.
        picker->cancel();
        QCOMPARE(answers.size(), std::size_t{1});
        QCOMPARE(answers.front(), (std::vector<Url>{Url::fileURLWithPath(m_photos.file("photo01.jpg")),
                                                    Url::fileURLWithPath(m_photos.file("photo02.png"))}));
    }

    void theEleventhPhotoIsRefusedWithAHint() {
        Presenter presenter;
        auto picker = std::make_shared<PhotoPickerViewController>();
        std::vector<std::vector<Url>> answers;
        picker->setFolder(Url::fileURLWithPath(m_photos.path()));
        picker->setMaxNumberOfSelections(10);
        picker->setFinishHandler([&](std::vector<Url> picked) { answers.push_back(std::move(picked)); });
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        auto* hint = named<QLabel>(sheet, "Limit");
        // Eleven clicks against a limit of ten: the last must leave the selection as it was and
        // show the hint.
        for (int n = 1; n <= 11; ++n) {
            QTest::mouseClick(named(sheet, photoName(n)), Qt::LeftButton);
        }
        QCOMPARE(labelText(sheet, "Selected photos"), QString("10 of 10"));
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), QString("You can pick up to 10 photos."));
        QCOMPARE(numbers(sheet, {photoName(10), photoName(11)}), (std::vector<int>{10, 0}));

        // Taking photo 1 out frees a place and hides the hint. Photo 2 becomes number 1, photo 10
        // becomes 9, and photo 11 can then join as number 10.
        QTest::mouseClick(named(sheet, photoName(1)), Qt::LeftButton);
        QVERIFY(!hint->isVisible());
        QTest::mouseClick(named(sheet, photoName(11)), Qt::LeftButton);
        QCOMPARE(numbers(sheet, {photoName(2), photoName(11)}), (std::vector<int>{1, 10}));
        QTest::mouseClick(named<QPushButton>(sheet, "Done"), Qt::LeftButton);
        QCOMPARE(answers.size(), std::size_t{1});
        QCOMPARE(answers.front().size(), std::size_t{10});
        QCOMPARE(answers.front().back(), Url::fileURLWithPath(m_photos.file(photoName(11).toStdString())));
    }

    void anotherFolderReplacesTheGridAndClearsTheSelection() {
        test::TemporaryDirectory other;
        QImage photo(40, 30, QImage::Format_RGB32);
        photo.fill(Qt::gray);
        QVERIFY(photo.save(QString::fromStdString(other.file("b.png"))));
        // Saved second and with its suffix in capitals, yet it must be listed, and ahead of b.png.
        QVERIFY(photo.save(QString::fromStdString(other.file("a.JPG"))));
        Presenter presenter;
        auto picker = std::make_shared<PhotoPickerViewController>();
        picker->setFolder(Url::fileURLWithPath(m_photos.path()));
        picker->setMaxNumberOfSelections(10);
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        // Selects a photo, so that there is a selection for the change of folder to clear.
        picker->toggle(0);
        QTest::mouseClick(named(sheet, "Choose Folder…"), Qt::LeftButton);
        auto* dialog = sheet->findChild<QFileDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        emit dialog->fileSelected(QString::fromStdString(other.path()));
        QCOMPARE(picker->photos(), (std::vector<Url>{Url::fileURLWithPath(other.file("a.JPG")),
                                                     Url::fileURLWithPath(other.file("b.png"))}));
        QVERIFY(picker->selection().empty());
        QCOMPARE(labelText(sheet, "Selected photos"), QString("0 of 10"));
        QVERIFY(named(sheet, "a.JPG")->isVisible());
        // The old tiles are hidden at once but deleted later by the event loop, so the next check
        // has to wait for them to be gone.
        QVERIFY(!named(sheet, "photo01.jpg")->isVisible());
        QTRY_VERIFY(!named(sheet, "photo01.jpg"));
    }

    void cancellingAnswersAnEmptyListOnce_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("the Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancellingAnswersAnEmptyListOnce() {
        QFETCH(bool, escape);
        Presenter presenter;
        auto picker = std::make_shared<PhotoPickerViewController>();
        std::vector<std::vector<Url>> answers;
        picker->setFolder(Url::fileURLWithPath(m_photos.path()));
        picker->setMaxNumberOfSelections(10);
        picker->setFinishHandler([&](std::vector<Url> picked) { answers.push_back(std::move(picked)); });
        QWidget* sheet = presenter.present(picker);
        QVERIFY(sheet);
        // With a photo selected, an empty answer proves that cancelling drops the selection.
        QTest::mouseClick(named(sheet, photoName(4)), Qt::LeftButton);
        if (escape) {
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else {
            QTest::mouseClick(named<QPushButton>(sheet, "Cancel"), Qt::LeftButton);
        }
        picker->done();
        picker->cancel();
        // The outer list holds one empty list: a single answer with no photos, not the absence of
        // an answer.
        QCOMPARE(answers, (std::vector<std::vector<Url>>{{}}));
    }

    // --- Both pickers on screen ---

    void thePickersFitTheirTextAtEverySize_data() {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<bool>("dark");
        // Four states of the two pickers, each in a light and a dark palette, give eight rows.
        for (const char* picker : {"trim", "unreadable", "saving", "photos"}) {
            QTest::newRow(QString("%1 light").arg(picker).toUtf8()) << QString(picker) << false;
            QTest::newRow(QString("%1 dark").arg(picker).toUtf8()) << QString(picker) << true;
        }
    }
    void thePickersFitTheirTextAtEverySize() {
        QFETCH(QString, picker);
        QFETCH(bool, dark);
        // The palette belongs to the whole application and would carry over into later tests, so
        // it is kept here and put back at the end.
        const QPalette light = QApplication::palette();
        if (dark) {
            QApplication::setPalette(test::darkPalette());
        }
        Presenter presenter;
        ViewControllerPtr shown;
        test::TemporaryDirectory out;
        if (picker != "photos") {
            auto trim = std::make_shared<ImagePickerController>();
            trim->setMovie(Url::fileURLWithPath(picker == "unreadable" ? m_notAMovie : m_clip));
            trim->setExportDirectory(out.url());
            shown = trim;
        } else {
            auto photos = std::make_shared<PhotoPickerViewController>();
            photos->setFolder(Url::fileURLWithPath(m_photos.path()));
            photos->setMaxNumberOfSelections(10);
            photos->setFinishHandler([](std::vector<Url>) {});
            shown = photos;
        }
        QWidget* sheet = presenter.present(shown);
        QVERIFY(sheet);
        if (picker == "unreadable") {
            QTRY_VERIFY_WITH_TIMEOUT(named<QLabel>(sheet, ImagePickerController::kUnreadableMessage), 10000);
        } else if (auto trim = std::dynamic_pointer_cast<ImagePickerController>(shown)) {
            QTRY_VERIFY_WITH_TIMEOUT(trim->isReady(), 10000);
            trim->setSelectedRange(0.8, 2.8);
            named(sheet, "End of selection")->setFocus();  // the focus ring shows in the pictures
            drainMainQueue();
            if (picker == "saving") {
                // The export's end arrives through the main queue, so until events run again the
                // step shows itself busy.
                trim->choose();
                // The layout is brought up to date by hand, since running events to do it could
                // also deliver the end of the export and with it the end of the busy state.
                sheet->layout()->activate();
                save(sheet, picker, dark, "default");
                const QStringList clipped = clippedText(sheet);
                QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
                QApplication::setPalette(light);
                // The queue is drained before returning, while the export folder and the picker
                // still exist.
                drainMainQueue();
                return;
            }
        } else {
            auto photos = std::static_pointer_cast<PhotoPickerViewController>(shown);
            // Tiles chosen out of grid order show numbers that differ from their positions: the
            // third is 1, the first is 2 and the sixth is 3.
            for (std::size_t index : {2U, 0U, 5U}) {
                photos->toggle(index);
            }
        }
        drainMainQueue();
        for (const auto& [size, pixels] : std::vector<std::pair<QString, QSize>>{
                 {"default", {960, 720}}, {"smallest", {420, 640}}, {"fullhd", {1920, 1080}}}) {
            sheet->resize(pixels);
            // Lets the resize and the new layout take effect before the text is measured.
            QApplication::processEvents();
            // Saved before the check, so a size that fails leaves its picture behind.
            save(sheet, picker, dark, size);
            const QStringList clipped = clippedText(sheet);
            QVERIFY2(clipped.isEmpty(),
                     qPrintable(QString("%1 at %2: ").arg(picker, size) + clipped.join("; ")));
        }
        QApplication::setPalette(light);
    }

    // --- Photo library access ---

    void accessFollowsThePicturesFolder_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("answer");
        QTest::newRow("a readable folder")
            << "readable" << int(AuthorizationStatus::authorized) << int(AuthorizationStatus::authorized);
        // The one case where the status changes: not determined before the request, authorized
        // after it, because the request creates the folder.
        QTest::newRow("no folder yet: asking makes it")
            << "missing" << int(AuthorizationStatus::notDetermined) << int(AuthorizationStatus::authorized);
        QTest::newRow("an unreadable folder")
            << "unreadable" << int(AuthorizationStatus::denied) << int(AuthorizationStatus::denied);
    }
    void accessFollowsThePicturesFolder() {
        QFETCH(QString, state);
        QFETCH(int, status);
        QFETCH(int, answer);
        test::TemporaryDirectory home;
        std::string pictures = home.file("Pictures");
        if (state == "readable") {
            QVERIFY(FileManager::createDirectory(Url::fileURLWithPath(pictures), false));
        } else if (state == "unreadable") {
            if (geteuid() == 0) {
                // Permissions do not stop root, but nobody gets through a file.
                test::writeFile(home.file("file"), "");
                pictures = home.file("file") + "/Pictures";
            } else {
                QVERIFY(FileManager::createDirectory(Url::fileURLWithPath(pictures), false));
                QVERIFY(::chmod(pictures.c_str(), 0) == 0);
            }
        }
        // Points the library at the test's own folder until the end of the scope, so the user's
        // real pictures are not touched.
        test::ScopedEnvironment environment("KORVANE_PICTURES", pictures);
        QCOMPARE(PhotoLibraryAuthorization::picturesFolder().path(), pictures);
        QCOMPARE(PhotoPickerViewController().folder().path(), pictures);
        QCOMPARE(int(PhotoLibraryAuthorization::authorizationStatus()), status);

        std::vector<AuthorizationStatus> answers;
        bool onMainThread = false;
        PhotoLibraryAuthorization::requestAuthorization([&](AuthorizationStatus given) {
            answers.push_back(given);
            onMainThread = DispatchQueue::isMainThread();
        });
        // The answer must come through the event loop, so a caller can finish its own work after
        // asking and before being called back.
        QVERIFY2(answers.empty(), "answered later, never from inside the call");
        QTRY_COMPARE(answers.size(), std::size_t{1});
        // Gives a second answer the chance to arrive, so the next line shows that there was just
        // one.
        drainMainQueue();
        QCOMPARE(answers.size(), std::size_t{1});
        QCOMPARE(int(answers.front()), answer);
        QVERIFY(onMainThread);
        QCOMPARE(int(PhotoLibraryAuthorization::authorizationStatus()), answer);
        if (state == "unreadable" && geteuid() != 0) {
            // Gives the folder its permissions back, so that the temporary home around it can be
            // read and removed.
            QVERIFY(::chmod(pictures.c_str(), 0700) == 0);
        }
    }

private:
    // Waits in steps of up to 100 ms, for ten seconds at most, until the queues report that they
    // are idle. A timeout is recorded as a failure but returns only from this function, so the
    // calling test goes on.
    static void drainMainQueue() {
        QTRY_VERIFY_WITH_TIMEOUT(Dispatch::waitUntilIdle(std::chrono::milliseconds(100)), 10000);
    }

    // Saved for review when KORVANE_SCREENSHOTS names a folder.
    static void save(QWidget* sheet, const QString& picker, bool dark, const QString& size) {
        const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            // The name carries the whole case, for example picker-trim-dark-fullhd.png, so no
            // picture overwrites another.
            sheet->grab().save(
                QString("%1/picker-%2-%3-%4.png").arg(folder, picker, dark ? "dark" : "light", size));
        }
    }

    // Gives photo01.jpg for 1 and photo10.png for 10. It holds for 1 to 11 only, since the twelfth
    // photo is a HEIC file.
    static QString photoName(int n) {
        return QString("photo%1.%2").arg(n, 2, 10, QChar('0')).arg(n % 2 ? "jpg" : "png");
    }

    // The selection numbers the tiles show, 0 for none.
    static std::vector<int> numbers(QWidget* sheet, const QStringList& names) {
        std::vector<int> shown;
        for (const QString& name : names) {
            auto* tile = named<PhotoTile>(sheet, name);
            // A missing tile gives -1, which keeps it apart from a tile that is there but not
            // selected.
            shown.push_back(tile ? tile->selectionNumber().value_or(0) : -1);
        }
        return shown;
    }

    // Both folders live as long as the test object, so the files made in initTestCase are there
    // for all the tests.
    test::TemporaryDirectory m_media;
    test::TemporaryDirectory m_photos;
    std::string m_clip;
    std::string m_notAMovie;
};

}  // namespace korvane

// The class with Q_OBJECT is declared in this source file and not in a header, so the code moc
// generates for it has to be included here, after the class.
KORVANE_QTEST_MAIN(korvane::PickersTest)
#include "PickersTest.moc"
