// Converts a movie from the menu, as the application does (the overlay's spinner turning over the
// menu), and measures the gaps between the spinner's paints while the conversion runs; then
// measures the same spinner for as long with nothing running, the baseline. Prints the longest
// and the 99th-percentile gap of both. Whatever holds the GUI thread shows as a long gap.
//
//   korvane_bench_responsiveness MOVIE
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Window.h"
#include "screens/MenuViewController.h"
#include "screens/PreviewViewController.h"
#include "shell/FileSystem.h"
#include "shell/navigation/MainNavigationController.h"

namespace {

// Writes down when the spinner ("Working") is painted.
class PaintClock : public QObject {
public:
    explicit PaintClock(QElapsedTimer& clock) : m_clock(clock) {}
    std::vector<double> times;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->accessibleName() == "Working") {
            times.push_back(static_cast<double>(m_clock.nsecsElapsed()) / 1e6);
        }
        return false;
    }

private:
    QElapsedTimer& m_clock;
};

struct Gaps {
    double longest = 0;
    double p99 = 0;
    std::size_t paints = 0;
};

Gaps gapsOf(const std::vector<double>& times) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
    }
    std::sort(gaps.begin(), gaps.end());
    if (gaps.empty()) {
        return {};
    }
    return {gaps.back(), gaps[gaps.size() * 99 / 100], times.size()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane_bench_responsiveness MOVIE\n");
        return 2;
    }
    QApplication application(argc, argv);
    korvane::Application::applyStyle();
    korvane::Application::attachMainQueue();
    korvane::FileSystem::shared().createDirectoriesIfNeeded();
    QElapsedTimer clock;
    clock.start();
    PaintClock paints(clock);
    application.installEventFilter(&paints);

    korvane::WindowScene scene;
    korvane::Window window(scene);
    auto menu = std::make_shared<korvane::MenuViewController>();
    auto navigation = std::make_shared<korvane::MainNavigationController>(menu);
    window.setRootViewController(navigation);
    window.makeKeyAndVisible();

    const double started = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    menu->startConversion(korvane::Url::fileURLWithPath(argv[1]));
    while (!std::dynamic_pointer_cast<korvane::PreviewViewController>(navigation->topViewController()) &&
           !menu->presentedViewController()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double converting = static_cast<double>(clock.nsecsElapsed()) / 1e6 - started;
    const Gaps during = gapsOf(paints.times);
    const bool converted = !menu->presentedViewController();

    // The baseline: the same spinner with nothing running, for as long.
    paints.times.clear();
    auto idle = korvane::ProgressHUD::showHUDAddedTo(menu->view(), false);
    idle->setLabelText("Idle");
    QTimer::singleShot(static_cast<int>(converting), &application, &QCoreApplication::quit);
    QApplication::exec();
    const Gaps baseline = gapsOf(paints.times);

    std::printf("conversion %s in %.1f s\n", converted ? "done" : "FAILED", converting / 1000);
    std::printf(
        "spinner paint gaps while converting: longest %.1f ms, 99th percentile %.1f ms (%zu paints)\n",
        during.longest, during.p99, during.paints);
    std::printf(
        "spinner paint gaps idle (baseline):  longest %.1f ms, 99th percentile %.1f ms (%zu paints)\n",
        baseline.longest, baseline.p99, baseline.paints);
    std::printf("ratio of the longest gaps: %.2f (target: under 100 ms while converting)\n",
                baseline.longest > 0 ? during.longest / baseline.longest : 0.0);
    idle->hide(false);
    return converted ? 0 : 1;
}
