// korvane: the command-line front end. Dispatches to one file per command.
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Interruption.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves the signals to the one that cleans up.
    korvane::cli::Interruption::install();
    std::vector<std::string> args(argv + 1, argv + argc);
    return korvane::cli::run(args);
}
