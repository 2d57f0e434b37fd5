// An opener for tests: keeps every address it is given, answers as told, and says the desktop
// has a mail program or not as a test needs.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/UrlOpener.h"

namespace korvane::test {

class RecordingOpener : public UrlOpener {
public:
    bool open(const Url& url) override {
        opened.push_back(url.absoluteString());
        return opens;
    }
    bool hasHandler(const std::string& scheme) override { return scheme == "mailto" && mailHandler; }

    std::vector<std::string> opened;
    bool opens = true;
    bool mailHandler = true;
};

}  // namespace korvane::test
