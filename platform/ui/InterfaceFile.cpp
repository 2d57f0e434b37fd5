/*
 * Builds widgets from Designer files and matches scene files to screen classes. Loading lets a
 * loader that knows this library's controls create the tree, then fills image views from a
 * property; reading the form class parses the XML without building a widget. A storyboard looks
 * its scene up in a folder and checks that class before handing out the file. Files that cannot be
 * read come back as errors, while a missing outlet or a wrong scene logs a line and aborts.
 */
#include "platform/ui/InterfaceFile.h"

#include <QFile>
#include <QUiLoader>
#include <QXmlStreamReader>
#include <cstdlib>

#include "platform/base/Bundle.h"
#include "platform/base/Console.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Switch.h"

namespace korvane {

namespace {

Error interfaceError(const Url& file, const std::string& reason) {
    return Error(InterfaceFile::kErrorDomain, 1, "interface file " + file.path() + ": " + reason);
}

// Qt's loader, taught the controls of ours that interface files use.
class Loader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* widget = createOwn(className, parent);
        // Null means the class is not one of ours, and Qt's loader then makes the widget or
        // reports the failure.
        if (!widget) {
            return QUiLoader::createWidget(className, parent, name);
        }
        // The constructors in createOwn take no name, so it is set here; outlet() finds controls
        // by this name.
        widget->setObjectName(name);
        return widget;
    }

private:
    static QWidget* createOwn(const QString& className, QWidget* parent) {
        if (className == QLatin1String("Switch")) {
            return new Switch(parent);
        }
        if (className == QLatin1String("ImageView")) {
            return new ImageView(parent);
        }
        if (className == QLatin1String("CollectionView")) {
            return new CollectionView(parent);
        }
        return nullptr;
    }
};

// Image views name their image in the interface file (the dynamic property "imageName").
void showNamedImages(QWidget* root) {
    for (auto* view : root->findChildren<ImageView*>()) {
        const QString name = view->property("imageName").toString();
        if (!name.isEmpty()) {
            view->setImage(NamedImage::named(name.toStdString()));
        }
    }
}

}  // namespace

namespace InterfaceFile {

void missingOutlet(const std::string& owner, const char* name, const char* type) {
    consoleLog(owner + " has no " + type + " named \"" + name + "\"");
    std::abort();
}

std::optional<Url> named(const std::string& name) {
    return Bundle::main().urlForResource(name, "ui");
}

Result<QWidget*> load(const Url& file) {
    QFile input(QString::fromStdString(file.path()));
    if (!input.open(QIODevice::ReadOnly)) {
        return interfaceError(file, input.errorString().toStdString());
    }
    Loader loader;
    QWidget* widget = loader.load(&input);
    if (!widget) {
        return interfaceError(file, loader.errorString().toStdString());
    }
    // Runs after the load because the imageName properties come from the file and are set while
    // the loader builds the tree.
    showNamedImages(widget);
    return widget;
}

Result<std::string> formClass(const Url& file) {
    QFile input(QString::fromStdString(file.path()));
    if (!input.open(QIODevice::ReadOnly)) {
        return interfaceError(file, input.errorString().toStdString());
    }
    QXmlStreamReader xml(&input);
    // Entering <ui> and skipping every other element whole keeps the search to the root's direct
    // children. A <class> nested deeper, as in a <customwidget> entry, is therefore not mistaken
    // for the form's own.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("ui")) {
            continue;  // the root: look inside it
        }
        if (xml.name() == QLatin1String("class")) {
            return xml.readElementText().trimmed().toStdString();
        }
        xml.skipCurrentElement();
    }
    // Tells malformed XML, which stops the loop with a parser error, from a well-formed file that
    // lacks the element.
    return interfaceError(file, xml.hasError() ? xml.errorString().toStdString() : "no <class> element");
}

}  // namespace InterfaceFile

std::optional<Url> Storyboard::sceneFile(const std::string& identifier) const {
    return Bundle::main().urlForResource(identifier, "ui", m_name + ".storyboard");
}

Url Storyboard::checkedScene(const std::string& identifier, const std::string& className) const {
    const auto file = sceneFile(identifier);
    if (!file) {
        consoleLog("The storyboard " + m_name + " has no scene " + identifier);
        std::abort();
    }
    const auto form = InterfaceFile::formClass(*file);
    // An unreadable form and one for another class both end here; the message below gives the read
    // error for the first and the class found for the second.
    if (!form || *form != className) {
        consoleLog("The scene " + identifier + " of the storyboard " + m_name + " is not for " + className +
                   ": " + (form ? "it is for " + *form : form.error().localizedDescription()));
        std::abort();
    }
    return *file;
}

}  // namespace korvane
