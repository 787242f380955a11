/*
 * Recognises URLs and passes them to a replaceable handler, or logs them when none is set, and
 * moves files into a freedesktop.org trash folder. The handler is shared by the whole process and
 * is read and replaced under one mutex. A move to the trash reserves a name by writing the info
 * file first, then renames the item, and takes the info file back if the rename fails.
 */
#include "platform/workspace/Workspace.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

namespace {

std::mutex& openerLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(const std::string&)>& opener() {
    static std::function<void(const std::string&)> current;
    return current;
}

bool isSchemeChar(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Percent-encodes what a trash-info "Path" value must not hold raw.
std::string encodedPath(const std::string& path) {
    std::string out;
    // Works byte by byte, so "é" in UTF-8 becomes %C3%A9. "%" itself becomes %25, which keeps the
    // encoding reversible.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace

bool Workspace::isURL(const std::string& text) {
    // The first colon ends the scheme, and nothing needs to follow it: "a:" passes, while ":a" and
    // "1a:b" do not.
    auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeChar(text[i], i == 0)) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

// Only a hint for callers: open() does not consult it and still hands "x-apple." addresses to the
// handler.
bool Workspace::canOpen(const std::string& url) { return isURL(url) && !url.starts_with("x-apple."); }

bool Workspace::open(const std::string& url) {
    if (!isURL(url)) return false;
    std::function<void(const std::string&)> handler;
    {
        // The handler is copied under the lock and called after its release. The mutex is not
        // recursive, so a handler that called setOpener or open would otherwise deadlock.
        std::lock_guard guard(openerLock());
        handler = opener();
    }
    if (handler) {
        handler(url);
    } else {
        static const Logger logger("fr.quorrin.app", "workspace");
        logger.notice("[workspace] ouverture demandée : {}", {pub(url)});
    }
    return true;
}

void Workspace::setOpener(std::function<void(const std::string&)> handler) {
    std::lock_guard guard(openerLock());
    opener() = std::move(handler);
}

std::optional<std::string> Workspace::moveToTrash(const std::string& path, const std::string& home) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path source = fs::absolute(path, ec);
    // symlink_status looks at the link itself, so a dangling link still counts as existing and can
    // be moved to the trash.
    if (ec || !fs::exists(fs::symlink_status(source, ec)))
        return fmt::format("« {} » n'existe pas.", path);

    std::string data;
    // An explicit `home` takes precedence over XDG_DATA_HOME, and a relative value in that
    // variable is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/' && home.empty()) data = xdg;
    else data = (home.empty() ? Paths::home() : home) + "/.local/share";
    const fs::path trash = fs::path(data) / "Trash";
    fs::create_directories(trash / "files", ec);
    fs::create_directories(trash / "info", ec);
    if (ec) return fmt::format("Impossible de créer la corbeille : {}", ec.message());

    // A path ending in "/" has an empty filename, so /home/a/docs/ takes "docs" from its parent
    // path.
    const std::string base = source.filename().empty() ? source.parent_path().filename().string()
                                                       : source.filename().string();
    // A name is free when neither the files entry nor its info file exists.
    std::string name = base;
    // Numbering starts at 2 and follows the extension: notes.txt, then "notes.txt 2", then
    // "notes.txt 3".
    for (int n = 2; fs::exists(trash / "files" / name) || fs::exists(trash / "info" / (name + ".trashinfo")); ++n)
        name = fmt::format("{} {}", base, n);

    char when[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encodedPath(source.string()), when);
    const fs::path infoFile = trash / "info" / (name + ".trashinfo");
    // Written before the move, so a failure here leaves the source where it was and no item enters
    // the trash without a record of its origin.
    if (!AtomicFile::write(infoFile.string(), info, 0600))
        return fmt::format("Impossible d'écrire « {} ».", infoFile.string());

    // rename does not copy between file systems: a source on another one fails here and stays in
    // place.
    fs::rename(source, trash / "files" / name, ec);
    if (ec) {
        // A separate code for the clean-up keeps the rename's own error in `ec` for the message.
        std::error_code ignored;
        fs::remove(infoFile, ignored);
        return fmt::format("Impossible de placer « {} » dans la corbeille : {}", path, ec.message());
    }
    return std::nullopt;
}

}  // namespace quorrin
