#pragma once
// A hard link kept for each protected regular file, in a folder only root can enter on the
// file's own filesystem, so that a file an AI tool removes can be given its name back: for
// the filesystem of /var/lib, a folder of this program's under /var/lib; for any other, a
// folder at the root of that filesystem (keepFolderName). Where no link can be made there
// (another owner or a link in the folder's place, a read-only filesystem, no room, another
// mount of it), that filesystem's files are not kept, said once in the log.
//
// A kept link is dropped as soon as the file is no longer protected or the user removes it
// (so that the user's removal frees the file), and the sweep after each walk drops those of
// files no longer known and those that are the file's last name.
// Not for use outside platform/es/linux.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/es/linux/LinuxChannel.hpp"

namespace quorrin::es::kernel {

class KeptLinks {
public:
    static constexpr const char* varLibFolder = "/var/lib/fr.quorrin.app.endpointsecurity";
    static constexpr const char* keepFolderName = ".fr.quorrin.keep";

    using Log = std::function<void(LogLevel, const std::string&)>;
    explicit KeptLinks(Log log) : log_(std::move(log)) {}

    // Where the files of a filesystem are kept: its device, and the folder that filesystem's
    // root is mounted on (`mountRoot`): /var/lib's folder when /var/lib lies on it.
    static std::string folderFor(dev_t device, const std::string& mountRoot);
    // The folder a file's filesystem is mounted on, from a path on it: the highest folder
    // above it on the same device.
    static std::string mountRootOf(const std::string& path);

    // Keeps a link to the regular file `name` of folder `at` (whose status is `st`), once,
    // and notes the protected path it is known by now.
    void keep(int at, const char* name, const struct stat& st, const std::string& key, const std::string& path);
    // The file last known at that protected path whose kept link is now its only name (a
    // file another was renamed over), if any.
    std::optional<std::string> lostAt(const std::string& path) const;
    struct Kept {
        std::shared_ptr<Fd> folder;
        std::string name;
    };
    std::optional<Kept> find(const std::string& key) const;
    // Drops the kept link of a file; `onlyLast`: only when it is the file's last name.
    void drop(const std::string& key, bool onlyLast = false);
    // Drops the links of files `known` no longer answers for, then, in every keep folder,
    // what is not a kept link and what is the file's last name.
    void sweep(const std::function<bool(const std::string&)>& known);

private:
    struct Folder {
        std::shared_ptr<Fd> fd;  // none: not usable
        std::string path;
    };
    // The keep folder of a device, made or checked the first time (lock_ held).
    Folder& folderLocked(dev_t device, int at);
    void failedLocked(Folder& folder, const std::string& why);
    struct Entry;

    Log log_;
    mutable std::mutex lock_;
    std::map<dev_t, Folder> folders_;
    struct Entry {
        dev_t device;
        std::string name;
        std::string path;
    };
    std::unordered_map<std::string, Entry> kept_;  // by file key
    // Protected path -> the keys known there (a file moved out keeps its path, and another
    // may be made at it).
    std::unordered_multimap<std::string, std::string> byPath_;
    void unindexLocked(const std::string& path, const std::string& key);
    void eraseLocked(std::unordered_map<std::string, Entry>::iterator it);
};

}  // namespace quorrin::es::kernel
