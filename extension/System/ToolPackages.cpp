/*
 * Lists the JavaScript code of a package folder in two ways. entriesOf takes the names
 * package.json gives, through entryNames, and resolves each to a real file inside the folder;
 * codeFilesOf walks the tree and collects files by their endings. Both resolve the folder first,
 * give nothing for one on FUSE, and accept only regular files owned by root or by the folder's
 * owner. A caller that passes the same Walk to codeFilesOf again gets the earlier list while the
 * folders it read are unchanged.
 */
#include "extension/System/ToolPackages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>

#include "platform/core/SafeFile.hpp"

namespace quorrin {
namespace {

#ifndef FUSE_SUPER_MAGIC
constexpr long FUSE_SUPER_MAGIC = 0x65735546;
#endif

constexpr std::size_t packageJsonLimit = 1 << 20;
// How deep "exports" is followed (conditions within subpaths within conditions).
constexpr int exportsDepth = 4;

// Empty on failure, so callers treat a missing file and an unreadable path alike.
std::string realPath(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// Whether the folder lies on a FUSE filesystem (or cannot be looked at).
bool onFuse(const std::string& folder) {
    // O_PATH refers to the folder without opening it for reading, which is enough for fstatfs.
    const int at = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return true;
    struct statfs fs {};
    const bool fuse = ::fstatfs(at, &fs) != 0 || fs.f_type == static_cast<decltype(fs.f_type)>(FUSE_SUPER_MAGIC);
    ::close(at);
    return fuse;
}

// Something must precede the ending: a file named just ".js" is not code. Case counts.
bool codeName(std::string_view name) {
    for (std::string_view ending : {".js", ".mjs", ".cjs", ".node"})
        if (name.size() > ending.size() && name.ends_with(ending)) return true;
    return false;
}

}  // namespace

// Works on the text alone and looks at no file. The order (bin, main, module, exports) matters,
// because `entriesLimit` drops what comes last. Text that does not parse gives an empty list
// instead of an exception.
std::vector<std::string> ToolPackages::entryNames(std::string_view packageJson) {
    const auto json = nlohmann::json::parse(packageJson, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    std::vector<std::string> out;
    const auto add = [&](const nlohmann::json& value) {
        if (!value.is_string() || out.size() >= entriesLimit) return;
        auto name = value.get<std::string>();
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    if (const auto bin = json.find("bin"); bin != json.end()) {
        if (bin->is_object())
            for (const auto& [_, script] : bin->items()) add(script);
        else
            add(*bin);
    }
    const auto main = json.find("main");
    // Without a usable "main" the entry is index.js, as in Node.
    add(main != json.end() && main->is_string() ? *main : nlohmann::json("index.js"));
    if (const auto module = json.find("module"); module != json.end()) add(*module);
    // Follows values and ignores keys. In {".": {"import": "./a.mjs"}} the objects are at depths 0
    // and 1 and the string at 2, so it is added; an object or array at depth 4 is not opened.
    // Nulls and numbers are passed over.
    const std::function<void(const nlohmann::json&, int)> exports = [&](const nlohmann::json& value, int depth) {
        if (value.is_string()) return add(value);
        if (depth >= exportsDepth || !(value.is_object() || value.is_array())) return;
        for (const auto& inner : value) exports(inner, depth + 1);
    };
    if (const auto exported = json.find("exports"); exported != json.end()) exports(*exported, 0);
    return out;
}

std::vector<std::string> ToolPackages::entriesOf(const std::string& folder) {
    const std::string root = realPath(folder);
    struct stat owner {};
    if (root.empty() || ::stat(root.c_str(), &owner) != 0 || !S_ISDIR(owner.st_mode) || onFuse(root)) return {};
    const auto manifest = SafeFile::read(root + "/package.json", SafeFile::Options{packageJsonLimit, false});
    if (!manifest.ok()) return {};
    std::vector<std::string> out;
    for (std::string name : entryNames(manifest.bytes)) {
        // The C calls stop at a zero byte and would look up another, shorter name.
        if (name.find('\0') != std::string::npos) continue;
        while (name.starts_with("./")) name.erase(0, 2);
        const std::string named = root + "/" + name;
        // For "lib" this tries lib, lib.js and lib/index.js, much as Node resolves a name.
        for (const std::string& candidate : {named, named + ".js", named + "/index.js"}) {
            const std::string real = realPath(candidate);
            struct stat st {};
            // The real path is compared, so a link or ".." that leads out of the package is passed
            // over and the next candidate tried.
            if (real.empty() || !real.starts_with(root + "/") || ::stat(real.c_str(), &st) != 0) continue;
            // A folder is not an entry itself, but its index.js may be.
            if (S_ISDIR(st.st_mode)) continue;
            if (S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == owner.st_uid) &&
                std::find(out.begin(), out.end(), real) == out.end())
                out.push_back(real);
            // The first candidate that exists and is no folder ends the search, even when its
            // owner or kind kept it off the list.
            break;
        }
    }
    return out;
}

std::vector<std::string> ToolPackages::codeFilesOf(const std::string& folder, std::size_t limit, Walk* walked) {
    const std::string root = realPath(folder);
    struct stat owner {};
    if (root.empty() || ::stat(root.c_str(), &owner) != 0 || !S_ISDIR(owner.st_mode) || onFuse(root)) return {};
    const auto modified = [](const struct stat& st) {
        // Nanoseconds in one number: 2 s and 5 ns give 2,000,000,005.
        return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    };
    // Adding, removing or renaming an entry changes its folder's modification time, so comparing
    // the folders is enough to reuse a list of paths. Editing a file's content does not show here
    // and does not alter the list.
    if (walked && walked->limit == limit && !walked->folders.empty() && walked->folders.front().path == root &&
        std::all_of(walked->folders.begin(), walked->folders.end(), [&](const Walk::Folder& f) {
            struct stat st {};
            return ::lstat(f.path.c_str(), &st) == 0 && st.st_ino == f.inode && modified(st) == f.modified;
        }))
        return walked->files;
    Walk walk;
    walk.limit = limit;
    std::vector<std::string>& out = walk.files;
    // Folders still to read, each with the inode it was found as (a folder since replaced by a
    // link, or by another, is not read).
    std::vector<std::pair<std::string, ino_t>> folders{{root, owner.st_ino}};
    std::size_t seen = 0;
    // Folders that could not be opened count towards `foldersLimit` too.
    while (!folders.empty() && out.size() < limit && seen++ < foldersLimit) {
        const auto [at, inode] = std::move(folders.back());
        folders.pop_back();
        const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || opened.st_ino != inode || opened.st_dev != owner.st_dev) {
            ::close(fd);
            continue;
        }
        // On success `dir` owns `fd`, and closedir closes it; only a failure leaves it to be
        // closed here.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        // The time was taken before the entries are read, so a change made during the reading
        // differs from it and causes a new walk next time.
        walk.folders.push_back({at, opened.st_ino, modified(opened)});
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            // Neither a folder nor code, as the folder says: not looked at.
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN && !codeName(name)) continue;
            struct stat st {};
            // Links are not followed: a link named like code passes the test above but is neither
            // a folder nor a regular file here.
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (st.st_uid != 0 && st.st_uid != owner.st_uid) continue;
            const std::string path = at + "/" + std::string(name);
            if (S_ISDIR(st.st_mode)) {
                // Another filesystem mounted inside is not the package's.
                if (st.st_dev == owner.st_dev) folders.emplace_back(path, st.st_ino);
            } else if (S_ISREG(st.st_mode) && codeName(name) && out.size() < limit) {
                out.push_back(path);
            }
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes equal trees give equal lists.
    std::sort(out.begin(), out.end());
    // A walk cut short is not kept: what it left out may be reached another time.
    if (!walked) return out;
    if (!folders.empty()) {
        *walked = Walk{};
        return out;
    }
    *walked = std::move(walk);
    // `out` refers to the list inside `walk`, which the move has emptied.
    return walked->files;
}

}  // namespace quorrin
