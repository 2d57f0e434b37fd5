// Percent-encoding of text for URLs, with the character sets the application uses. platform/base.
#pragma once

#include <optional>
#include <string>

namespace korvane {

enum class UrlCharacterSet {
    // Letters, digits and !$&'()*+,-./:;=?@_~ : what may stand in a URL's query.
    QueryAllowed,
};

// Each byte outside the set becomes %XX (upper-case hex); UTF-8 is encoded byte by byte. Nothing
// when the text is not valid UTF-8, as the platform answers for text it cannot encode.
std::optional<std::string> addingPercentEncoding(const std::string& text, UrlCharacterSet allowed);

}  // namespace korvane
