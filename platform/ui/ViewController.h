// A screen: its view, made once and lazily (from the interface file named after its class when
// there is one), the appearance and layout calls its container makes, its navigation item, and
// modal presentation. Screens derive from it. platform/ui; main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/base/Url.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/NavigationItem.h"

class QDialog;

namespace korvane {

class NavigationController;

// How present() shows a screen: a sheet at the size its content asks for (automatic), or one as
// large as the presenting window (fullScreen; a desktop keeps it a sheet, so the window stays in view).
enum class ModalPresentationStyle { automatic, fullScreen };

// The name of a class without its namespaces ("SettingsViewController").
std::string unqualifiedTypeName(const std::type_info& type);

class ViewController : public QObject, public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The view, loaded on first use (loadView, outlets, then viewDidLoad). Owned by the screen;
    // containers put it in their own widgets and take it out again before letting go.
    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }

    NavigationItem& navigationItem() { return m_navigationItem; }
    // The navigation item's title.
    std::string title() const { return m_navigationItem.title(); }
    void setTitle(const std::string& title) { m_navigationItem.setTitle(title); }

    // The navigation stack this screen is on (itself, for the stack's own controller); null when none.
    std::shared_ptr<NavigationController> navigationController() const;
    // The container this screen is shown in; null for a window's root or a presented screen.
    std::shared_ptr<ViewController> container() const { return m_container.lock(); }

    // Shows `screen` modally in a sheet over this screen's window; `completion` runs on the main
    // queue once it is on screen. Only one screen at a time is presented from a screen.
    void present(const std::shared_ptr<ViewController>& screen, bool animated,
                 std::function<void()> completion = {});
    // Dismisses what this screen presented or, when it presented nothing, this screen itself if it
    // was presented. `completion` runs on the main queue once it is gone; with nothing to dismiss it
    // still runs, so callers can chain on it.
    void dismiss(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return m_presented; }
    // Set before the screen is presented.
    ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::automatic;
    std::shared_ptr<ViewController> presentingViewController() const { return m_presenting.lock(); }

    // The unqualified name of the screen's class: the name of its interface file and storyboard scene.
    std::string className() const;
    // The interface file the view is made from: given by a storyboard, or else the file named
    // after the class among the resources, or none (an empty view).
    void setInterfaceFile(Url file) { m_interfaceFile = std::move(file); }

    // Containers call these around showing (appearing = true) or hiding the view; each pair calls
    // viewWill… then viewDid… of the screen once.
    virtual void beginAppearanceTransition(bool appearing, bool animated);
    virtual void endAppearanceTransition();
    bool isAppearing() const { return m_visible; }

    // For containers: sets the screen's container (or none).
    void setContainer(const std::shared_ptr<ViewController>& container) { m_container = container; }

protected:
    // Makes the content of the view. The default loads the interface file, or makes an empty widget.
    virtual QWidget* loadContent();
    // Finds the interface's controls the screen uses. A missing one is a defect of the application's
    // resources: reported with the file and the name, and the program stops.
    virtual void connectOutlets() {}
    virtual void viewDidLoad() {}
    // The user asked to close the sheet this screen is presented in (Escape, the window's close
    // button). The default dismisses it; an alert answers with its cancel action instead.
    virtual void dismissRequestedByUser() { dismiss(true); }
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    // Around each layout pass of the view; the interface's controls already have their new geometry.
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // The control named `name` of type T in the view's content (see connectOutlets).
    template <typename T>
    T* outlet(const char* name) const {
        return InterfaceFile::outlet<T>(m_content, name, interfaceDescription());
    }
    // The controls whose dynamic property "outletCollection" is `name`, in the interface's order.
    std::vector<QWidget*> outletCollection(const char* name) const;

    // The content widget (the interface's top-level widget) inside the view.
    QWidget* content() const { return m_content; }

private:
    friend class RootView;
    friend class PresentationSheet;
    // "The interface of Class (file)", for the line about a missing control.
    std::string interfaceDescription() const;

    NavigationItem m_navigationItem;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_content;
    std::optional<Url> m_interfaceFile;
    std::weak_ptr<ViewController> m_container;
    std::shared_ptr<ViewController> m_presented;
    std::weak_ptr<ViewController> m_presenting;
    QPointer<QDialog> m_presentedDialog;
    bool m_visible = false;
    bool m_transitionAppearing = false;
    bool m_transitionAnimated = false;
    bool m_inTransition = false;
};

using ViewControllerPtr = std::shared_ptr<ViewController>;

// Lets go of a screen a container took off once the current event is over: the event may come
// from one of its own controls (a button that ends the screen), which must not be destroyed while
// it is still sending it.
void releaseAfterCurrentEvent(ViewControllerPtr screen);

}  // namespace korvane
