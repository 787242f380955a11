#pragma once
// Stand-in for the shared workspace: opening a URL with the system (System Settings panes
// by their "x-apple.systempreferences:" addresses, which do not exist here: the request is
// logged) and moving a file or folder to the user's Trash (the freedesktop.org Trash in
// $XDG_DATA_HOME/Trash, ~/.local/share/Trash by default).
#include <functional>
#include <optional>
#include <string>

namespace quorrin {

struct Workspace {
    // True when `text` forms an absolute URL: a scheme (a letter, then letters, digits,
    // "+", "-" or "."), ":", and no white space or control character anywhere.
    static bool isURL(const std::string& text);
    // Whether something on this system opens the URL: System Settings addresses
    // ("x-apple.…") open nothing here, so no button offers them.
    static bool canOpen(const std::string& url);
    // Hands the URL to the opener (by default: logged); false, doing nothing, when the text
    // is not a URL.
    static bool open(const std::string& url);
    // Replaces the opener (tests); an empty function restores the default.
    static void setOpener(std::function<void(const std::string&)> opener);

    // Moves `path` into the Trash under a free name and records where it came from. The
    // failure text, or nothing on success. `home` empty: the current user's.
    static std::optional<std::string> moveToTrash(const std::string& path, const std::string& home = {});
};

}  // namespace quorrin
