// `korvane export --motion-photo PHOTO MOVIE`: turns a Live Photo pair into one Android Motion
// Photo JPEG (NAME.MP.jpg): the still kept as coded when it is a JPEG, the movie re-muxed into MP4
// without re-encoding where its codec allows, the still's time taken from the movie's still-image
// time. Front end (cli/).
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

// Runs the command; `args` follow the word "export". Returns an ExitCode.
int exportCommand(const std::vector<std::string>& args);

}  // namespace korvane::cli
