#pragma once
// A hard link kept for each protected regular file, in a folder only root can enter on the
// file's own filesystem, so that a file an AI tool removes can be given its name back: for
// the filesystem of /var/lib, a folder of this program's under /var/lib; for any other, a
// folder at the root of that filesystem (keepFolderName). Where no link can be made there
// (another owner or a link in the folder's place, a read-only filesystem, no room, another
// mount of it, another instance of this program using it), that filesystem's files are not
// kept, said in the log (and tried again a few seconds later).
//
// A kept link lives only while it may be needed:
// - an undo waiting for its answer holds the links it may give back (hold/release);
// - a link that is the file's only name and that no undo holds goes, once the watch has
//   read what came meanwhile: the change that took the file's last name may be waiting to
//   be read, and its undo to hold the link. The watch asks `check` when a kept file loses a
//   name (in a protected folder, or in a folder it was moved to), and for every link whose
//   last hold went, or that was made, while it was the file's only name (`takeToLook`); a
//   link goes at the second of two looks that both find it its file's last name and held by
//   nothing, with the queue read before each. The sweep after each walk drops the links of
//   files no longer protected, and has the watch ask `check` for every link that is its
//   file's last name;
// - stopping, or no folder protected any more, removes every link (`clear`);
// - what an earlier run left in a keep folder is removed when this instance first takes it,
//   and at start-up in /var/lib's (`reconcile`), never in a folder that another live
//   instance holds: each instance holds a lock on the keep folders it uses.
// Not for use outside extension/Kernel/linux.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin::es::kernel {

class KeptLinks {
public:
    static constexpr const char* varLibFolder = "/var/lib/fr.quorrin.app.endpointsecurity";
    static constexpr const char* keepFolderName = ".fr.quorrin.keep";
    // A keep folder that could not be used is tried again after this long.
    static constexpr std::chrono::seconds retryDelay{5};

    using Log = std::function<void(LogLevel, const LogFields&, const std::string&)>;
    // `gate`: the folder whose lock orders the instances taking and emptying keep folders.
    explicit KeptLinks(Log log, std::string gate = varLibFolder) : log_(std::move(log)), gate_(std::move(gate)) {}

    // Where the files of a filesystem are kept: its device, and the folder that filesystem's
    // root is mounted on (`mountRoot`): /var/lib's folder when /var/lib lies on it.
    static std::string folderFor(dev_t device, const std::string& mountRoot);
    // The folder a file's filesystem is mounted on, from a path on it: the highest folder
    // above it on the same device.
    static std::string mountRootOf(const std::string& path);

    // Keeps a link to the regular file `name` of folder `at` (whose status is `st`), once,
    // and notes the protected path it is known by now.
    void keep(int at, const char* name, const struct stat& st, const std::string& key, const std::string& path);
    // The file last known at that protected path that no longer has that name (a file
    // another was renamed over, or one removed and another made in its place), if any: its
    // kept link is its only name, or another file stands there (the file may have been given a
    // second name elsewhere first). A file in `movedAway` left that name by a move of its
    // own: it is lost only when its kept link is its last name.
    std::optional<std::string> lostAt(const std::string& path,
                                      const std::unordered_set<std::string>* movedAway = nullptr) const;
    struct Kept {
        std::shared_ptr<Fd> folder;
        std::string name;
    };
    std::optional<Kept> find(const std::string& key) const;
    // Drops the kept link of a file, held or not.
    void drop(const std::string& key);

    // An undo that may give the file of `key` back holds its link until it is settled.
    void hold(const std::string& key);
    // Drops a hold; with none left, the link of a file no longer protected goes, and one
    // that is its file's last name is handed to the watch (`takeToLook`, as is a link kept
    // when the file had no other name left): the change that took that name may not be
    // read yet. `wake` is called when one is (under this object's lock: it must not call
    // back into it).
    void release(const std::string& key);
    void onToLook(std::function<void()> wake);
    std::vector<std::string> takeToLook();
    // How many undos hold the link of `key` now.
    int holds(const std::string& key) const;
    // The file lost a name: its link goes when it is its last name and nothing holds it at
    // this look and the one before (`again`: look once more, after the queue is read again).
    enum class Look { kept, again, dropped };
    Look check(const std::string& key);
    // Drops the links of files `known` no longer answers for, then, in every keep folder,
    // what is not a kept link and what is the file's last name; a held link stays (until
    // its hold goes). With `lastNames`, a link that is its file's last name stays, its key
    // added there, to be looked at (`check`) once what came meanwhile is read.
    void sweep(const std::function<bool(const std::string&)>& known, std::vector<std::string>* lastNames = nullptr);
    // Removes every link and leaves the keep folders (their locks go with them).
    void clear();
    // At start-up: empties the keep folders that earlier runs left on the filesystems
    // mounted at `mounts` (none given: /var/lib's), unless another instance holds them. The
    // keep folder of any other filesystem is emptied when this instance first takes it.
    void reconcile(std::vector<std::string> mounts = {});
    // At start-up, before anything is kept or emptied: the links an earlier run kept for
    // the files of `keys` are spared when their keep folders are first taken (the changes
    // that run left to undo give them back); an empty list ends the sparing.
    void spareEarlier(const std::vector<std::string>& keys);
    // The spared link of the file of `key`, on the filesystem of `at`, taken as this run's
    // (known by `path`): false when there is none there.
    bool adoptEarlier(const std::string& key, int at, const std::string& path);
    // The keep folder of the filesystem of `at`, taken (made where need be); none where it
    // cannot be used.
    std::shared_ptr<Fd> folderOn(int at);

    // Removes the entry `name` of `folder` when it is the file of `key` (`handle` is its
    // handle part): moved into the keep folder of its filesystem first, so that what is
    // removed is the very file named even when the name is taken again meanwhile, and so
    // that no step of it shows in the user's folder but the name going. Anything else found
    // there is put back. Empty when done, else why not; nothing when that filesystem has no
    // usable keep folder.
    std::optional<std::string> removeAside(int folder, const std::string& name, std::string_view handle,
                                           bool isFolder);

private:
    struct Folder {
        std::shared_ptr<Fd> fd;  // none: not usable (now)
        std::string path;
        std::string why;  // why not, as last said
        bool swept = false;  // what an earlier run left removed
        std::chrono::steady_clock::time_point retryAt{};
    };
    struct Entry {
        dev_t device;
        std::string name;
        std::string path;
        bool unwanted = false;  // no longer protected, left for the undo that holds it
        bool lastNameSeen = false;  // found its file's last name, unheld, at the last look
    };
    // The keep folder of a device, made or checked the first time (lock_ held).
    Folder& folderLocked(dev_t device, int at);
    void failedLocked(Folder& folder, const std::string& why);
    // Whether the kept link of an entry is its file's last name (lock_ held).
    bool lastNameLocked(const Entry& entry) const;
    bool heldLocked(const std::string& key) const;
    void lookLocked(const std::string& key);
    void unlinkLocked(const Entry& entry);
    void unindexLocked(const std::string& path, const std::string& key);
    void eraseLocked(std::unordered_map<std::string, Entry>::iterator it);

    Log log_;
    std::string gate_;
    mutable std::mutex lock_;
    std::map<dev_t, Folder> folders_;
    std::unordered_map<std::string, Entry> kept_;  // by file key
    std::unordered_map<std::string, int> holds_;   // by file key
    // Protected path -> the keys known there (a file moved out keeps its path, and another
    // may be made at it).
    std::unordered_multimap<std::string, std::string> byPath_;
    std::set<std::string> spared_;  // names of an earlier run's links (spareEarlier)
    std::set<std::string> toLook_;  // links found their file's last name, for the watch to look at
    std::function<void()> wake_;
};

}  // namespace quorrin::es::kernel
