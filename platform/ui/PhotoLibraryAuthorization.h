// Access to the photo library, in its desktop meaning: the library is the user's pictures folder,
// and access is whether this user can read it. Asking for access where there is no such folder
// yet makes it (an empty library the user now has). Nothing else is ever asked of the user, so
// no answer claims a choice they did not make. platform/ui; main thread (handlers run on the main
// queue).
#pragma once

#include <functional>

#include "platform/base/Url.h"

namespace korvane {

enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

class PhotoLibraryAuthorization {
public:
    // The pictures folder: $KORVANE_PICTURES when set (tests and sandboxes), else the desktop's
    // pictures folder (XDG), else the home folder.
    static Url picturesFolder();

    // authorized: the folder exists and can be read; denied: something is there that cannot be
    // read as a folder, or the path cannot be reached; notDetermined: nothing is there yet.
    static AuthorizationStatus authorizationStatus();

    // Answers the status; for notDetermined, first makes the folder (authorized when it can then
    // be read, denied when it cannot be made or read). The handler runs once, later, on the main
    // queue.
    static void requestAuthorization(std::function<void(AuthorizationStatus)> handler);
};

}  // namespace korvane
