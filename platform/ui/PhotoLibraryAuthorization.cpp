#include "platform/ui/PhotoLibraryAuthorization.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>

#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchQueue.h"

namespace korvane {

Url PhotoLibraryAuthorization::picturesFolder() {
    if (const char* overridden = std::getenv("KORVANE_PICTURES"); overridden && *overridden) {
        return Url::fileURLWithPath(overridden);
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return Url::fileURLWithPath((pictures.isEmpty() ? QDir::homePath() : pictures).toStdString());
}

namespace {

AuthorizationStatus statusOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Only a plain absence can still become a library; a path through a file or a folder we
        // may not enter never can.
        return errno == ENOENT ? AuthorizationStatus::notDetermined : AuthorizationStatus::denied;
    }
    const bool readable = S_ISDIR(info.st_mode) && ::access(path.c_str(), R_OK | X_OK) == 0;
    return readable ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
}

}  // namespace

AuthorizationStatus PhotoLibraryAuthorization::authorizationStatus() {
    return statusOf(picturesFolder().path());
}

void PhotoLibraryAuthorization::requestAuthorization(std::function<void(AuthorizationStatus)> handler) {
    // The folder is named here, so the answer is about the folder the caller saw.
    const Url folder = picturesFolder();
    DispatchQueue::global(QualityOfService::UserInitiated)->async([folder, handler = std::move(handler)] {
        AuthorizationStatus status = statusOf(folder.path());
        if (status == AuthorizationStatus::notDetermined) {
            const Status made = FileManager::createDirectory(folder, true);
            status = made ? statusOf(folder.path()) : AuthorizationStatus::denied;
            if (status == AuthorizationStatus::notDetermined) {
                status = AuthorizationStatus::denied;
            }
        }
        DispatchQueue::main()->async([handler, status] {
            if (handler) {
                handler(status);
            }
        });
    });
}

}  // namespace korvane
