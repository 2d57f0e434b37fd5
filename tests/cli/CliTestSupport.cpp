#include "tests/cli/CliTestSupport.h"

#include <filesystem>

namespace korvane::test {

void CliTest::SetUp() {
    makeFolder("out");
}

CommandResult CliTest::korvane(const std::string& arguments, const std::string& environment) {
    // The caller's library and system version must not steer which path or library a test sees.
    return runCommand("cd " + shellQuote(dir.path()) + " && KORVANE_HOME=" + shellQuote(dir.file("home")) +
                      " KORVANE_LIBRARY= KORVANE_SYSTEM_VERSION= " + environment + " " + KORVANE_CLI + " " +
                      arguments + " </dev/null");
}

CommandResult CliTest::ffmpeg(const std::string& arguments, const std::string& file) {
    return runCommand("ffmpeg -v error " + arguments + " " + shellQuote(dir.file(file)));
}

std::string CliTest::tool(const std::string& commandLine) {
    auto out = runCommand("cd " + shellQuote(dir.path()) + " && " + commandLine).output;
    return out.empty() || out.back() != '\n' ? out : out.substr(0, out.size() - 1);
}

std::string CliTest::exif(const std::string& tag, const std::string& file) {
    return tool("exiftool -s3 " + tag + " " + shellQuote(file));
}

void CliTest::makeFolder(const std::string& name) {
    std::filesystem::create_directories(dir.file(name));
}

}  // namespace korvane::test
