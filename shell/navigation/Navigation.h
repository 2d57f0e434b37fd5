// The two helpers screens use to navigate: making a screen from the storyboard "Main", and giving
// the screens pushed after a screen a back control without text. Application shell (Qt).
#pragma once

#include <memory>

#include "platform/ui/InterfaceFile.h"
#include "platform/ui/ViewController.h"

namespace korvane {

// A new screen of class T from the scene of the storyboard "Main" named after T's class.
template <typename T>
std::shared_ptr<T> instantiateFromStoryboard() {
    return Storyboard("Main").instantiateViewController<T>(unqualifiedTypeName(typeid(T)));
}

// Screens pushed after `screen` show a back control without text.
void hideBackButtonTitle(ViewController& screen);

}  // namespace korvane
