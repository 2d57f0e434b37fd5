#include "platform/ui/Application.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

#include "platform/base/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"

namespace korvane {

namespace Application {

void attachMainQueue() {
    // Called from any thread; a queued call on the application object runs on the GUI thread.
    MainRunLoop::setWakeHandler([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { MainRunLoop::drainPending(); }, Qt::QueuedConnection);
    });
    // Tasks queued before the hook was there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { MainRunLoop::drainPending(); }, Qt::QueuedConnection);
}

void applyStyle() {
    // Setting the style keeps the platform theme's palette, so light and dark desktops both work.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

}  // namespace Application

namespace {

void setApplicationIdentity() {
    QApplication::setApplicationName("Korvane");
    QApplication::setApplicationDisplayName("Korvane");
    QApplication::setDesktopFileName("app.korvane.Korvane");
    if (const auto icon = Bundle::main().urlForResource("korvane", "svg")) {
        QApplication::setWindowIcon(QIcon(QString::fromStdString(icon->path())));
    }
}

}  // namespace

int applicationMain(int argc, char** argv,
                    const std::function<std::shared_ptr<ApplicationDelegate>()>& delegateClass) {
    QApplication application(argc, argv);
    setApplicationIdentity();
    Application::applyStyle();
    Application::attachMainQueue();

    const std::shared_ptr<ApplicationDelegate> delegate = delegateClass();
    delegate->didFinishLaunching();
    WindowScene scene;
    const std::shared_ptr<WindowSceneDelegate> sceneDelegate = delegate->makeSceneDelegate();
    if (sceneDelegate) {
        sceneDelegate->willConnect(scene);
    }
    const int result = QApplication::exec();
    if (sceneDelegate) {
        sceneDelegate->didDisconnect(scene);
    }
    MainRunLoop::setWakeHandler(nullptr);
    return result;
}

}  // namespace korvane
