// korvane: the command-line front end. Dispatches to one file per command.
#include <string>
#include <vector>

#include "cli/Commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return korvane::cli::run(args);
}
