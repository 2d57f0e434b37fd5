// The application's bundled resources (template movie, sample media, images): found among the
// installed resources, or in the source tree's resources/ when run from a build. platform/base.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Url.h"

namespace korvane {

// The application's identifier, the label of its own queues.
inline constexpr const char* kBundleIdentifier = "app.korvane.Korvane";

class Bundle {
public:
    // The application's bundle. Its search folders are, in order: $KORVANE_RESOURCES, the
    // installed share/korvane/resources beside the executable, the source tree's resources/.
    static const Bundle& main();

    explicit Bundle(std::vector<std::string> searchDirectories);

    // The URL of "name.extension" (in `subdirectory` of a search folder, when given) in the first
    // folder that has it; nothing when none does.
    std::optional<Url> urlForResource(const std::string& name, const std::string& extension,
                                      const std::string& subdirectory = {}) const;

    const std::vector<std::string>& searchDirectories() const { return m_searchDirectories; }

private:
    std::vector<std::string> m_searchDirectories;
};

}  // namespace korvane
