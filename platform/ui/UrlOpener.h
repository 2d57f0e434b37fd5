// Opening addresses with the desktop's own programs (browser, mail program), and asking whether
// the desktop has a program for a scheme. One shared opener; tests put a recording one in its
// place. platform/ui; main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Url.h"

namespace korvane {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Hands `url` to the program the desktop has for it. Answers whether one took it; what that
    // program then does is not known here.
    virtual bool open(const Url& url) = 0;
    // Whether the desktop names a program for addresses of `scheme` ("mailto", "https").
    virtual bool hasHandler(const std::string& scheme) = 0;

    // The desktop's opener, unless one was set.
    static UrlOpener& shared();
    // Puts `opener` in place of the desktop's; null puts the desktop's back.
    static void setShared(std::shared_ptr<UrlOpener> opener);
};

}  // namespace korvane
