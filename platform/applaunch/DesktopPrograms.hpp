#pragma once
// The programs that the desktop entries of the user's desktop start: for each entry
// ("<folder>/applications/…/<name>.desktop"), its desktop-file id and the executable file its
// "Exec" line runs, resolved through $PATH and symbolic links. Entries that start their app
// through a sandbox launcher (Flatpak, Snap) name no executable of the app: those apps are
// known by their app scope instead (AppScope.hpp). Entries are hostile text: a line is read,
// never run.
#include <optional>
#include <string>
#include <vector>

namespace quorrin::applaunch {

struct DesktopProgram {
    std::string desktopId;   // "code", "org.example.App" (subfolders joined with "-")
    std::string executable;  // the resolved file, absolute
    bool operator==(const DesktopProgram&) const = default;
};

// The "applications" folders of the XDG data folders, user's first: $XDG_DATA_HOME (or
// ~/.local/share), then $XDG_DATA_DIRS (or /usr/local/share:/usr/share), then the Flatpak
// and Snap export folders.
std::vector<std::string> applicationFolders();

// The program of one entry's text; nothing for an entry that is hidden, not an application,
// or whose program is a sandbox launcher or cannot be found. `path` is the search path.
std::optional<std::string> programOfEntry(const std::string& entryText, const std::string& path);

// Every entry of `folders` (the first folder that holds an id wins, as the desktop does).
std::vector<DesktopProgram> desktopPrograms(const std::vector<std::string>& folders, const std::string& path);

}  // namespace quorrin::applaunch
