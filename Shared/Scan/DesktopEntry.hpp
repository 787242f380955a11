#pragma once
// The few facts of a freedesktop desktop entry ("*.desktop") that tell which program it
// starts. The file belongs to whoever installed it, the user's own tools included: it is
// read within a size limit, only its [Desktop Entry] group, only the keys below (localised
// variants ignored), and nothing of it is ever run.
#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

struct DesktopEntry {
    std::string type;                               // "Application", "Link", ...
    std::optional<std::string> name;                // Name
    std::optional<std::string> icon;                // Icon
    std::optional<std::string> execProgram;         // the program Exec starts ("env" and its settings skipped)
    std::optional<std::string> tryExec;             // TryExec
    std::optional<std::string> flatpakId;           // X-Flatpak
    std::optional<std::string> snapInstanceName;    // X-SnapInstanceName
    std::optional<std::string> appImageVersion;     // X-AppImage-Version
    bool hidden = false;                            // Hidden=true: the entry counts as removed
    bool noDisplay = false;                         // NoDisplay=true: installed, kept out of menus
    bool operator==(const DesktopEntry&) const = default;

    // Largest entry read; a larger file is not a desktop entry anyone wrote by hand.
    static constexpr std::size_t maxBytes = 256 * 1024;
    // Longest value kept; a longer one counts as absent.
    static constexpr std::size_t maxValue = 4096;

    // Nothing when the text is too large, holds a NUL byte or has no [Desktop Entry] group.
    static std::optional<DesktopEntry> parse(std::string_view text);
    // The program of an Exec value: its first argument as desktop entries quote them,
    // after "env" and the NAME=value settings that follow it.
    static std::optional<std::string> programOfExec(std::string_view exec);
    // The desktop-file id of an entry at `relativePath` below an "applications" folder:
    // "kde/okular.desktop" gives "kde-okular.desktop".
    static std::string fileId(std::string_view relativePath);
};

}  // namespace quorrin
