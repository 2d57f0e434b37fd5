// The desktop application's entry: runs the application with its delegate and ends with its result.
#include "platform/ui/Application.h"
#include "shell/scene/AppDelegate.h"

int main(int argc, char** argv) {
    return korvane::applicationMain(argc, argv, [] { return std::make_shared<korvane::AppDelegate>(); });
}
