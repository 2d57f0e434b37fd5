// The desktop application object: Qt's event loop, with our main queue drained on it, the
// application delegate's launch and the connection of the one window scene. platform/ui.
#pragma once

#include <functional>
#include <memory>

namespace korvane {

// What the application connects: the desktop has one kind of scene, a window scene, but the
// delegate is handed the general kind and checks.
class Scene {
public:
    virtual ~Scene() = default;
};

class WindowScene : public Scene {};

// Answers a scene's connection (it makes the windows). Main thread.
class WindowSceneDelegate {
public:
    virtual ~WindowSceneDelegate() = default;
    virtual void willConnect(Scene& scene) = 0;
    // The scene is going away (the application is ending): let go of its windows and screens.
    virtual void didDisconnect(Scene& /*scene*/) {}
};

// The application's own delegate: the launch, and the class of the scene delegate the scene
// configuration names. Main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Runs once, before any scene connects. The answer is kept for symmetry with the phone; a
    // false one changes nothing.
    virtual bool didFinishLaunching() = 0;
    // A new scene delegate for a connecting scene.
    virtual std::shared_ptr<WindowSceneDelegate> makeSceneDelegate() = 0;
};

// Runs the application: makes Qt's application object (Fusion style, the desktop's palette),
// puts the main queue on its event loop, makes the delegate and launches it, connects a window
// scene, and runs the event loop until the last window closes. Returns the exit code.
int applicationMain(int argc, char** argv,
                    const std::function<std::shared_ptr<ApplicationDelegate>()>& delegateClass);

namespace Application {

// Drains the main queue on Qt's event loop from now on: each task queued on it runs on the GUI
// thread as a posted event. Needs a QApplication; applicationMain and the GUI tests call it.
void attachMainQueue();

// The application's look: the Fusion style with the desktop's palette. applicationMain and the
// GUI tests call it after making the QApplication.
void applyStyle();

}  // namespace Application

}  // namespace korvane
