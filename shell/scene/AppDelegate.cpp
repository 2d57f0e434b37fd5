/*
 * Runs the launch steps and gathers the files named on the command line, which the scene delegate
 * receives as a copy, so didFinishLaunching() has to come before makeSceneDelegate().
 */
#include "shell/scene/AppDelegate.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "launch/Launch.h"
#include "shell/scene/SceneDelegate.h"

namespace korvane {

bool AppDelegate::didFinishLaunching() {
    performLaunchSteps();
    const QStringList arguments = QCoreApplication::arguments();
    // Argument 0 is the program itself. Anything that is not an existing file is skipped silently.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QFileInfo file(arguments[i]);
        if (file.isFile()) {
            m_launchFiles.push_back(Url::fileURLWithPath(file.absoluteFilePath().toStdString()));
        }
    }
    return true;
}

std::shared_ptr<WindowSceneDelegate> AppDelegate::makeSceneDelegate() {
    return std::make_shared<SceneDelegate>(m_launchFiles);
}

}  // namespace korvane
