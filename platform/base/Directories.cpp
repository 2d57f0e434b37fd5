/*
 * Works out each folder from the environment on every call and returns only a path; nothing is
 * created or cached. One helper holds the order of precedence, and the documents folder is derived
 * from the data folder.
 */
#include "platform/base/Directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvane {

namespace {

// Unset and empty variables both give an empty string, so callers treat them alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string homeDirectory() {
    std::string home = environment("HOME");
    if (!home.empty()) {
        return home;
    }
    // Without HOME the password database decides; a user with no entry there gets /tmp.
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/tmp";
}

// $KORVANE_HOME/<rooted>, else $<xdgVariable>/korvane, else ~/<fallback>/korvane.
Url directory(const char* rooted, const char* xdgVariable, const char* fallback) {
    std::string root = environment("KORVANE_HOME");
    if (!root.empty()) {
        // KORVANE_HOME=/t gives /t/cache, without the korvane component the other two forms add.
        return Url::fileURLWithPath(root + "/" + rooted);
    }
    std::string xdg = environment(xdgVariable);
    // XDG asks to ignore relative values.
    if (!xdg.empty() && xdg.front() == '/') {
        return Url::fileURLWithPath(xdg + "/korvane");
    }
    return Url::fileURLWithPath(homeDirectory() + "/" + fallback + "/korvane");
}

}  // namespace

namespace Directories {

Url configDirectory() {
    return directory("config", "XDG_CONFIG_HOME", ".config");
}
Url dataDirectory() {
    return directory("data", "XDG_DATA_HOME", ".local/share");
}
Url cacheDirectory() {
    return directory("cache", "XDG_CACHE_HOME", ".cache");
}
Url documentsDirectory() {
    return dataDirectory().appendingPathComponent("Documents");
}

}  // namespace Directories

}  // namespace korvane
