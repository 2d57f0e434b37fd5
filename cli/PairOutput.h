// Where the two files of a Live Photo go and how they get there: checked before any work (the
// folder, names that never overwrite an input, no earlier output replaced without --force), then
// written beside their targets under temporary names and renamed into place only once both are
// complete, each rename refusing to replace a file, so a failure, a full disk, Ctrl-C or a second
// run aiming at the same names leaves nothing half-written and no pair replaced. What a run killed
// outright leaves is settled by the next run for the same names. Front end (cli/).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

// Something wrong on the output side: the file or folder it is about, and why, in a user's words.
struct OutputProblem {
    std::string file;
    std::string reason;
};

struct PairTargets {
    std::string still;  // as the user would write it: the -o folder joined with the name
    std::string movie;
};

// Makes `folder` like mkdir -p and checks that files can be created in it.
std::optional<OutputProblem> prepareOutputFolder(const std::string& folder);

// NAME.<stillExtension> and NAME.MOV in `folder`; when either would be one of `inputs` itself
// (converting CLIP.MOV in its own folder), NAME-live instead, so the source survives.
PairTargets choosePairTargets(const std::string& folder, const std::string& name,
                              const std::string& stillExtension, const std::vector<std::string>& inputs);

// The first target that exists already, unless `force` lets the pair replace it.
std::optional<OutputProblem> existingTarget(const PairTargets& targets, bool force);

// Settles what runs killed outright left beside the targets (hidden temporaries named after a
// target, whose writer process is gone; a live process's files are left alone): a pair killed
// between its two renames is finished when its placed file and its temporary carry one content
// identifier, so the folder holds the whole pair; any other temporary is removed. Says on
// standard error when it finished a pair.
void settleKilledRuns(const PairTargets& targets);

// Copies `still` and `movie` to the targets as described above. Without `force` an existing target
// is never replaced: one that appeared since the check (another run was first) fails the pair
// with the usual "already exists"; with `force` the old pair is removed just before the new one is
// renamed into place. On failure no new file is left in the folder. Main thread.
std::optional<OutputProblem> placePair(const std::string& still, const std::string& movie,
                                       const PairTargets& targets, bool force);

// Writes `bytes` to `target` the same way, for a result that is one file (an exported Motion
// Photo): a temporary beside it, flushed, then renamed into place. On failure nothing new is left.
std::optional<OutputProblem> placeFile(std::string_view bytes, const std::string& target, bool force);

}  // namespace korvane::cli
