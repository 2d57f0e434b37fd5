/*
 * Opens addresses through Qt and finds a scheme's handler by running xdg-mime. Callers go through
 * one shared slot, which falls back to the desktop's opener while it is empty.
 */
#include "platform/ui/UrlOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace korvane {

namespace {

// Qt's opener, which asks the desktop's portal or xdg-open; xdg-mime tells which program a scheme has.
class DesktopOpener : public UrlOpener {
public:
    bool open(const Url& url) override {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url.absoluteString())));
    }

    bool hasHandler(const std::string& scheme) override {
        const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
        if (xdgMime.isEmpty()) {
            return false;
        }
        QProcess query;
        query.start(xdgMime, {"query", "default", QString::fromStdString("x-scheme-handler/" + scheme)});
        // Blocks the caller for up to two seconds. A failed start, a timeout, a crash or an error
        // code all count as no handler.
        if (!query.waitForFinished(2000) || query.exitStatus() != QProcess::NormalExit ||
            query.exitCode() != 0) {
            query.kill();
            return false;
        }
        // A successful query that prints nothing also means that no program is set.
        return !query.readAllStandardOutput().trimmed().isEmpty();
    }
};

std::shared_ptr<UrlOpener>& installed() {
    static auto* opener = new std::shared_ptr<UrlOpener>();  // never destroyed: see DispatchQueue.h
    return *opener;
}

}  // namespace

// Do not keep the reference across setShared, which may destroy the opener it refers to.
UrlOpener& UrlOpener::shared() {
    static auto* desktop = new DesktopOpener();
    return installed() ? *installed() : *desktop;
}

void UrlOpener::setShared(std::shared_ptr<UrlOpener> opener) {
    installed() = std::move(opener);
}

}  // namespace korvane
