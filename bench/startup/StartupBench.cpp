// Starts as the application does (Qt's application object, the launch steps, the scene delegate's
// first screen) or, with --baseline, as the smallest Qt Widgets program (one empty window), and
// exits when the window is first painted. Prints the milliseconds from main() to that paint; the
// script beside it times whole processes, loading included.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "platform/ui/Application.h"
#include "shell/scene/AppDelegate.h"
#include "shell/scene/SceneDelegate.h"

namespace {

// Quits at the first paint of any top-level window.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock) : m_clock(clock) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->isWindow() && !m_seen) {
            m_seen = true;
            std::printf("%lld\n", static_cast<long long>(m_clock.elapsed()));
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
        return false;
    }

private:
    const QElapsedTimer& m_clock;
    bool m_seen = false;
};

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    const bool baseline = argc > 1 && std::strcmp(argv[1], "--baseline") == 0;
    QApplication application(argc, argv);
    FirstPaint firstPaint(clock);
    application.installEventFilter(&firstPaint);
    if (baseline) {
        QWidget window;
        window.resize(960, 720);
        window.show();
        return QApplication::exec();
    }
    // The body of applicationMain, with the first paint watched.
    korvane::Application::applyStyle();
    korvane::Application::attachMainQueue();
    korvane::AppDelegate delegate;
    delegate.didFinishLaunching();
    korvane::WindowScene scene;
    const auto sceneDelegate = delegate.makeSceneDelegate();
    sceneDelegate->willConnect(scene);
    return QApplication::exec();
}
