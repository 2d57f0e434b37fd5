// The console: diagnostics are plain lines, printed exactly as given. platform/base.
#pragma once

#include <functional>
#include <string_view>

namespace korvane {

// Prints one line (a newline is added) to standard output, whole, from any thread.
void consoleLog(std::string_view line);

// Sends console lines somewhere else until the returned object is destroyed (tests use this to
// read what was printed). Only one redirection at a time.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(std::function<void(std::string_view)> sink);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;
};

}  // namespace korvane
