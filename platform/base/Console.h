// The console: diagnostics are plain lines, printed exactly as given. platform/base.
#pragma once

#include <functional>
#include <string_view>

namespace korvane {

// Prints one line (a newline is added) to standard output, whole, from any thread.
void consoleLog(std::string_view line);

// Whether the codec libraries under the platform layer (FFmpeg with x264 and x265, libheif) may
// print their own banners and statistics on standard error. Off unless a front end asks (korvane
// -v -v): their reasons reach callers inside Errors anyway. Set before the first media call.
void setLibraryMessagesShown(bool shown);
bool libraryMessagesShown();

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
