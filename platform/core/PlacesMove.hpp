#pragma once
// The one-time move of a user's files from the places the programs used before
// (Paths::Layout::library: ~/Library/Application Support/Quorrin, ~/Library/Preferences,
// ~/Library/Logs/Quorrin, ~/Library/Caches/Quorrin) to the XDG places (Paths::layout()).
// The app and the daemon both run it first thing, before they open any file of theirs.
//
// - Each entry is renamed without replacing anything (renameat2 RENAME_NOREPLACE); across
//   filesystems a file is copied to a temporary name beside its new place, flushed, linked
//   to its name without replacing anything, and only then removed from the old place. So
//   an interrupted move, run again, ends the same: nothing lost, nothing twice.
// - A name taken at the new place is never overwritten: the same contents there mean an
//   earlier move got that far (the old file goes); other contents, and the old file is kept
//   aside at the new place as "<name>.library-old" (then "-2"…), and said so.
// - No link is followed: every folder below the home folder is opened from a descriptor of
//   the home, one component at a time, with O_NOFOLLOW; a link at an old or a new place, or
//   an old entry that is a link, is left as it is and said so. run() takes both layouts as
//   every program uses them (Paths, LinkedFolder): a folder reached through a link the rule
//   accepts is moved from and into at its real path, so a linked ~/.config receives the
//   user's files; a folder the rule refuses is left as it is and said so.
// - The old settings folder holds settings and data: the journal and the alerts' files
//   ("events…", "alert-…") go to the data folder, the rest to the settings folder; of the old
//   preferences folder only the programs' own domains ("fr.quorrin.*.json") move.
// - Two runs at once (app and daemon starting together) take turns on a lock of the home
//   folder's descriptor (flock); a run that cannot have it within `lockWait` moves nothing.
// - Old folders left empty are removed, up to ~/Library itself; nothing is ever made there,
//   and a folder at the new place is made only for something to move into it.
#include <chrono>
#include <string>
#include <vector>

#include "platform/core/Log.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

struct PlacesMove {
    struct Problem {
        std::string what;  // a short French text
        std::string path;
        bool operator==(const Problem&) const = default;
    };
    struct Report {
        std::vector<std::string> moved;     // new paths of the moved entries
        std::vector<std::string> setAside;  // where old files whose name was taken were kept
        std::vector<Problem> problems;      // links not followed, failures
        bool nothingDone() const { return moved.empty() && setAside.empty() && problems.empty(); }
    };

    static constexpr const char* asideSuffix = ".library-old";
    static constexpr std::chrono::milliseconds lockWait{10000};

    // Moves what `from` holds into `to`; both of the same home folder.
    static Report run(const Paths::Layout& from, const Paths::Layout& to,
                      std::chrono::milliseconds wait = lockWait);
    // From the library layout of the home folder to the layout in force.
    static Report run();
    // The report's lines in the log of the program that ran it.
    static void log(const Report& report, const Logger& logger);
};

}  // namespace quorrin
