#include "tests/cli/CliTestSupport.h"

#include <algorithm>
#include <filesystem>

#include "platform/image/heic/HeifBoxUnits.h"
#include "platform/quicktime/BoxParser.h"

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

SplitResult CliTest::korvaneSplit(const std::string& arguments, const std::string& environment,
                                  const std::string& prefix) {
    const std::string errFile = dir.file("stderr.txt");
    // In a subshell, so that runCommand's own joining of the streams does not reach korvane's.
    auto result = runCommand("(cd " + shellQuote(dir.path()) + " && " + prefix +
                             " KORVANE_HOME=" + shellQuote(dir.file("home")) +
                             " KORVANE_LIBRARY= KORVANE_SYSTEM_VERSION= " + environment + " " + KORVANE_CLI +
                             " " + arguments + " </dev/null 2>" + shellQuote(errFile) + ")");
    SplitResult split{result.exitCode, result.output, readFile(errFile)};
    std::filesystem::remove(errFile);
    return split;
}

std::vector<std::string> CliTest::filesUnder(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    const std::filesystem::path root = dir.file(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (!entry.is_directory())
            files.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> CliTest::workingFiles() {
    std::vector<std::string> files;
    for (const auto& file : filesUnder("home/cache")) {
        if (file != ".conversion.lock" && file != "korvane.log")
            files.push_back("cache/" + file);
    }
    for (const auto& file : filesUnder("home/data/Documents"))
        files.push_back("data/Documents/" + file);
    return files;
}

CommandResult CliTest::ffmpeg(const std::string& arguments, const std::string& file) {
    return runCommand("ffmpeg -v error " + arguments + " " + shellQuote(dir.file(file)));
}

std::string CliTest::tool(const std::string& commandLine) {
    auto out = runCommand("cd " + shellQuote(dir.path()) + " && " + commandLine).output;
    return out.empty() || out.back() != '\n' ? out : out.substr(0, out.size() - 1);
}

void CliTest::expectBoxTreeRoundTrip(const std::string& file) {
    const std::string text = readFile(dir.file(file));
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const bool still = file.size() > 5 && file.substr(file.size() - 5) == ".HEIC";
    auto tree = quicktime::readBoxFile(quicktime::memorySource(bytes), {},
                                       still ? heic::heifBoxUnits() : std::span<const quicktime::BoxUnit>());
    ASSERT_TRUE(tree) << file << ": " << tree.error().localizedDescription();
    auto written = quicktime::writeBoxFile(*tree);
    ASSERT_TRUE(written) << file;
    EXPECT_TRUE(*written == bytes) << file << " does not come back byte for byte";
}

std::string CliTest::exif(const std::string& tag, const std::string& file) {
    return tool("exiftool -s3 " + tag + " " + shellQuote(file));
}

void CliTest::makeFolder(const std::string& name) {
    std::filesystem::create_directories(dir.file(name));
}

}  // namespace korvane::test
