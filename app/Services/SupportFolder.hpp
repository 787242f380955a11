#pragma once
// The app's support folders, where the stores keep their files: the settings folder
// ("~/.config/quorrin/": zones, rules, Protection settings) and the data folder
// ("~/.local/share/quorrin/": the journal, the alerts' history and statuses), as Paths gives
// them; and the whole-file reads and atomic writes the stores share.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Log.hpp"

namespace quorrin {

struct SupportFolder {
    // The settings folder, $XDG_CONFIG_HOME/quorrin
    static std::string path();
    // A file of that folder.
    static std::string file(std::string_view name);
    // The data folder, $XDG_DATA_HOME/quorrin
    static std::string dataPath();
    // A file of that folder.
    static std::string dataFile(std::string_view name);
    // Creates the settings folder with its parents; false when it cannot.
    static bool ensure();
    // Creates the folder of `file` with its parents; false when it cannot.
    static bool ensureFor(const std::string& file);
    // The whole file, or nothing when it cannot be read.
    static std::optional<std::string> read(const std::string& path);
    // Replaces the file in one step (parents created as needed); the error's description
    // on failure.
    static std::expected<void, std::string> write(const std::string& path, std::string_view bytes);
    // Whether anything (even a dangling link) is at that path.
    static bool exists(const std::string& path);
    // Copies a file the app could not fully read to a free name beside it ("<name>.damaged",
    // then "<name>.damaged-2"…), before anything new is written over it. The copy's path, or
    // the error's description.
    static std::expected<std::string, std::string> keepDamagedCopy(const std::string& path);
    // Before a write over a file that was not read whole (`pending`): keeps the copy, logs
    // where under `tag`, and clears `pending`. The French failure when no copy could be
    // made (then nothing may be written).
    static std::optional<std::string> keepDamagedCopyBeforeWriting(const std::string& path, bool& pending,
                                                                   const Logger& logger, std::string_view tag);
};

}  // namespace quorrin
