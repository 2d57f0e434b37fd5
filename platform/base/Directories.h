// Where the application keeps its files on a desktop, following the XDG base directories.
// KORVANE_HOME, when set, roots all of them (config, data, cache under it) so tests and
// sandboxes never touch a real home. platform/base.
#pragma once

#include "platform/base/Url.h"

namespace korvane {

namespace Directories {

// Preferences and settings: $KORVANE_HOME/config, else $XDG_CONFIG_HOME/korvane, else ~/.config/korvane.
Url configDirectory();
// Catalogs and reports: $KORVANE_HOME/data, else $XDG_DATA_HOME/korvane, else ~/.local/share/korvane.
Url dataDirectory();
// Working files: $KORVANE_HOME/cache, else $XDG_CACHE_HOME/korvane, else ~/.cache/korvane.
Url cacheDirectory();
// The app's own documents folder (never the user's ~/Documents): dataDirectory()/Documents.
Url documentsDirectory();

}  // namespace Directories

}  // namespace korvane
