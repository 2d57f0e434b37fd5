/*
 * Builds a screen's view on first use, pairs its appearance calls and shows other screens in modal
 * sheets. view() wraps the loaded content in a root widget that reports layout passes, then
 * connects outlets and calls viewDidLoad. present() and dismiss() link two screens, move the
 * presented view into or out of a dialog and wrap that in one appearance transition. Screens must
 * be held by a shared_ptr, because presenting and finding the navigation stack use
 * shared_from_this.
 */
#include "platform/ui/ViewController.h"

#include <cxxabi.h>

#include <QDialog>
#include <QEvent>
#include <QVBoxLayout>
#include <cstdlib>
#include <typeinfo>

#include "platform/base/Console.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/NavigationController.h"

namespace korvane {

// The view of every screen: the interface's content fills it. Each layout pass of the content
// (its resize, or a change of what its children need) is reported to the screen once the
// content's layout has placed the children, so the screen sees their new geometry.
class RootView : public QWidget {
public:
    RootView(ViewController& owner, QWidget* content) : m_owner(owner) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(content);
        content->installEventFilter(this);
    }

protected:
    // A widget's layout handles its events before the widget's event filters see them.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            m_owner.viewWillLayoutSubviews();
            m_owner.viewDidLayoutSubviews();
        }
        // The event is only observed: the base answers false, so the content still receives it.
        return QWidget::eventFilter(watched, event);
    }

private:
    ViewController& m_owner;
};

// The window a presented screen is shown in: modal over the presenting window, closed through
// the screen so that it decides what closing means.
class PresentationSheet : public QDialog {
public:
    PresentationSheet(QWidget* parent, ViewController& screen) : QDialog(parent), m_screen(&screen) {
        setWindowTitle(QString::fromStdString(screen.title()));
        setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the view a child of the dialog. It has to be taken out again before the
        // dialog is deleted, or it would be deleted too.
        layout->addWidget(screen.view());
    }

    // Escape and the window's close button both arrive here. The base version is not called, so
    // the sheet stays open unless the screen dismisses itself.
    void reject() override {
        if (m_screen) {
            m_screen->dismissRequestedByUser();
        }
    }

private:
    QPointer<ViewController> m_screen;
};

namespace {

// Queued and not called directly, so a completion runs after present() or dismiss() has returned.
void runOnMainQueue(std::function<void()> completion) {
    if (completion) {
        DispatchQueue::main()->async(std::move(completion));
    }
}

}  // namespace

void releaseAfterCurrentEvent(ViewControllerPtr screen) {
    if (screen) {
        // The block does nothing; its capture holds the screen until the queue is done with the
        // block.
        DispatchQueue::main()->async([screen = std::move(screen)] {});
    }
}

ViewController::ViewController() = default;

// A sheet still open is deleted here, after the presented view has been taken out of it. The
// pointers are QPointers, so a view or dialog already deleted by its parent widget reads as null
// and is not deleted twice.
ViewController::~ViewController() {
    if (m_presented && m_presented->m_view) {
        m_presented->m_view->setParent(nullptr);  // the presented screen owns its view
    }
    delete m_presentedDialog.data();
    delete m_view.data();
}

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    // The result is allocated with malloc, hence the free below, which accepts null. If demangling
    // fails, the raw type name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    if (const auto colon = name.rfind("::"); colon != std::string::npos) {
        // "korvane::SettingsViewController" becomes "SettingsViewController".
        name = name.substr(colon + 2);
    }
    return name;
}

std::string ViewController::className() const {
    // typeid sees the dynamic type, so a derived screen gets its own name; called from a base
    // constructor, it would give that base's name.
    return unqualifiedTypeName(typeid(*this));
}

QWidget* ViewController::view() {
    if (m_view) {
        return m_view;
    }
    m_content = loadContent();
    m_content->setObjectName(m_content->objectName().isEmpty() ? QString::fromStdString(className())
                                                               : m_content->objectName());
    // Set before the outlets and viewDidLoad, so that they can call view() without loading it
    // again. A loadContent that called view() would recurse. If a parent widget deletes the view,
    // the next call builds a new one and viewDidLoad runs again.
    m_view = new RootView(*this, m_content);
    connectOutlets();
    viewDidLoad();
    return m_view;
}

QWidget* ViewController::loadContent() {
    if (!m_interfaceFile) {
        // Kept in the member so that interfaceDescription can name the file. A file set after the
        // view has loaded has no effect on that view.
        m_interfaceFile = InterfaceFile::named(className());
    }
    if (!m_interfaceFile) {
        return new QWidget();
    }
    auto content = InterfaceFile::load(*m_interfaceFile);
    if (!content) {
        // The application's own resources are broken: nothing sensible can be shown.
        consoleLog(content.error().localizedDescription());
        std::abort();
    }
    return *content;
}

std::string ViewController::interfaceDescription() const {
    return "The interface of " + className() + " (" +
           (m_interfaceFile ? m_interfaceFile->path() : std::string("no interface file")) + ")";
}

std::vector<QWidget*> ViewController::outletCollection(const char* name) const {
    std::vector<QWidget*> found;
    if (!m_content) {
        return found;
    }
    // The search goes through all levels below the content but leaves out the content widget
    // itself.
    for (QWidget* widget : m_content->findChildren<QWidget*>()) {
        if (widget->property("outletCollection").toString() == QLatin1String(name)) {
            found.push_back(widget);
        }
    }
    return found;
}

// Starts at this screen and climbs through the containers, so the nearest navigation controller
// wins.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto screen = std::const_pointer_cast<ViewController>(shared_from_this()); screen;
         screen = screen->container()) {
        if (auto navigation = std::dynamic_pointer_cast<NavigationController>(screen)) {
            return navigation;
        }
    }
    return nullptr;
}

// An unfinished transition is completed first, so each "will" gets its "did". Begin(true),
// begin(false) and one end give will appear, did appear, will disappear, did disappear. Asking for
// the state the screen already has starts nothing, and the end that follows does nothing either.
void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (m_inTransition) {
        endAppearanceTransition();
    }
    if (appearing == m_visible) {
        return;
    }
    // Loads the view if needed, so viewDidLoad comes before viewWillAppear.
    view();
    m_inTransition = true;
    m_transitionAppearing = appearing;
    m_transitionAnimated = animated;
    if (appearing) {
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
}

void ViewController::endAppearanceTransition() {
    if (!m_inTransition) {
        return;
    }
    // The state is updated before the callback, which may therefore begin another transition.
    m_inTransition = false;
    m_visible = m_transitionAppearing;
    if (m_visible) {
        viewDidAppear(m_transitionAnimated);
    } else {
        viewDidDisappear(m_transitionAnimated);
    }
}

void ViewController::present(const std::shared_ptr<ViewController>& screen, bool animated,
                             std::function<void()> completion) {
    if (!screen || m_presented) {
        consoleLog("Attempt to present " + (screen ? screen->className() : std::string("nothing")) + " on " +
                   className() + (m_presented ? ", which is already presenting" : ""));
        // A refused call does not run `completion`.
        return;
    }
    m_presented = screen;
    // Linked before the sheet is made, because making it may load the view, and viewDidLoad can
    // then find the presenting screen. This link is weak and the other one strong, so the two
    // screens do not keep each other alive.
    screen->m_presenting = std::static_pointer_cast<ViewController>(shared_from_this());
    auto* dialog = new PresentationSheet(view()->window(), *screen);
    m_presentedDialog = dialog;
    if (screen->modalPresentationStyle == ModalPresentationStyle::fullScreen) {
        dialog->resize(view()->window()->size());
    }
    screen->beginAppearanceTransition(true, animated);
    // Returns at once, without waiting for the sheet to close.
    dialog->open();
    screen->endAppearanceTransition();
    runOnMainQueue(std::move(completion));
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
    if (!m_presented) {
        if (auto presenting = m_presenting.lock()) {
            // The presenting screen holds this one as its presented screen, so the call there
            // takes the path below.
            return presenting->dismiss(animated, std::move(completion));
        }
        return runOnMainQueue(std::move(completion));
    }
    // The links are cleared before any callback runs, so a dismiss() from viewWillDisappear does
    // not close the sheet twice. The local pointer keeps the screen alive through the remaining
    // steps.
    const std::shared_ptr<ViewController> screen = std::move(m_presented);
    m_presented.reset();
    QPointer<QDialog> dialog = m_presentedDialog;
    m_presentedDialog.clear();
    screen->m_presenting.reset();
    screen->beginAppearanceTransition(false, animated);
    if (dialog) {
        dialog->hide();
        // The view belongs to the screen and leaves the dialog before it is deleted. That deletion
        // is deferred, as the call may come from the dialog's own reject().
        screen->m_view->setParent(nullptr);
        dialog->deleteLater();
    }
    screen->endAppearanceTransition();
    releaseAfterCurrentEvent(screen);
    runOnMainQueue(std::move(completion));
}

}  // namespace korvane
