// Interface files (Qt Designer .ui files among the resources) and storyboards (a folder of such
// files, one scene per identifier). A missing file, scene or control is a defect of the
// application's resources, not a run-time condition: the screens stop with a line that names it,
// and a test loads every one. platform/ui; main thread.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Url.h"

namespace korvane {

namespace InterfaceFile {

inline constexpr const char* kErrorDomain = "KorvaneInterfaceErrorDomain";

// "name.ui" among the application's resources; nothing when there is none.
std::optional<Url> named(const std::string& name);
// The control named `name` of type T in `root` (an interface's top-level widget). A missing one is
// a defect of the interface file: a console line naming `owner`, the type and the name, and the
// program stops.
[[noreturn]] void missingOutlet(const std::string& owner, const char* name, const char* type);
template <typename T>
T* outlet(QWidget* root, const char* name, const std::string& owner) {
    T* found = root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!found) {
        missingOutlet(owner, name, T::staticMetaObject.className());
    }
    return found;
}
// Makes the interface's top-level widget with its children (ours besides Qt's own, such as
// Switch). The caller owns it. An error names the file and what Qt reported.
Result<QWidget*> load(const Url& file);
// The class the interface file is for (its <class> element).
Result<std::string> formClass(const Url& file);

}  // namespace InterfaceFile

// A storyboard: the folder "name.storyboard" among the resources, holding "identifier.ui" per scene.
class Storyboard {
public:
    explicit Storyboard(std::string name) : m_name(std::move(name)) {}

    std::optional<Url> sceneFile(const std::string& identifier) const;

    // A new screen of class T from the scene `identifier`, whose interface file must be for a class
    // of T's name. Anything else is a defect of the resources: a console line, and the program stops.
    template <typename T>
    std::shared_ptr<T> instantiateViewController(const std::string& identifier) const {
        auto screen = std::make_shared<T>();
        screen->setInterfaceFile(checkedScene(identifier, screen->className()));
        return screen;
    }

private:
    Url checkedScene(const std::string& identifier, const std::string& className) const;

    std::string m_name;
};

}  // namespace korvane
