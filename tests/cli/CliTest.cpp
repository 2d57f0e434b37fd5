/*
 * Runs the built command line program through the shell and checks its outermost contract: help
 * and version exit with 0, while a missing or unknown command exits with 2, the latter naming the
 * word it did not know.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;

TEST(Cli, HelpVersionAndUsageErrors) {
    auto help = runCommand(std::string(KORVANE_CLI) + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: korvane"), std::string::npos);
    EXPECT_NE(help.output.find("Exit codes"), std::string::npos);

    auto version = runCommand(std::string(KORVANE_CLI) + " --version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.rfind("korvane ", 0), 0u);

    EXPECT_EQ(runCommand(KORVANE_CLI).exitCode, 2);
    auto unknown = runCommand(std::string(KORVANE_CLI) + " frobnicate");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.output.find("unknown command 'frobnicate'"), std::string::npos);
}

}  // namespace
}  // namespace korvane
