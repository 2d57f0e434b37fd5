// The desktop application's entry: runs the application with its delegate and ends with its result.
// `Korvane --check-resources` instead loads every interface file and image the screens use,
// prints the folder they came from and answers whether all of them loaded (for packagers).
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "platform/base/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageAssets.h"
#include "platform/ui/InterfaceFile.h"
#include "shell/scene/AppDelegate.h"

namespace {

int checkResources(int argc, char** argv) {
    QApplication application(argc, argv);
    int missing = 0;
    for (const char* name : {"OnboardingViewControllerV2", "MenuViewController", "TutorialViewController",
                             "TutorialCollectionViewCell", "PreviewViewController"}) {
        const auto file = korvane::InterfaceFile::named(name);
        auto loaded =
            file ? korvane::InterfaceFile::load(*file) : korvane::Result<QWidget*>(korvane::Error());
        if (!loaded) {
            std::fprintf(stderr, "missing or broken interface file %s\n", name);
            ++missing;
            continue;
        }
        delete *loaded;
    }
    if (!korvane::Storyboard("Main").sceneFile("SettingsViewController")) {
        std::fprintf(stderr, "missing storyboard scene Main/SettingsViewController\n");
        ++missing;
    }
    for (const char* name : {"settingsBtn", "eyeIcon", "headerCut", "tutImage", "korvane"}) {
        if (!korvane::NamedImage::named(name)) {
            std::fprintf(stderr, "missing or broken image %s\n", name);
            ++missing;
        }
    }
    for (const char* movie : {"intro0", "intro1", "intro2"}) {
        if (!korvane::Bundle::main().urlForResource(movie, "mp4")) {
            std::fprintf(stderr, "missing movie %s.mp4\n", movie);
            ++missing;
        }
    }
    if (const auto menu = korvane::InterfaceFile::named("MenuViewController")) {
        std::printf("resources: %s\n", menu->path().c_str());
    }
    return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--check-resources") == 0) {
        return checkResources(argc, argv);
    }
    return korvane::applicationMain(argc, argv, [] { return std::make_shared<korvane::AppDelegate>(); });
}
