#pragma once
// The small kernel steps the watch of the protected files is built from: the masks and limits
// of its marks, a file's key (its filesystem and handle) and a mark placed on one entry of a
// folder. Not for use outside extension/Kernel/linux.
#include <sys/fanotify.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "extension/Kernel/linux/FanotifyRecords.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin::es::kernel {

// On each known folder (the mark stays with the folder wherever it moves) and on the folders
// above the selected ones: entries made, moved and removed. Files themselves are not marked:
// a mark on a file that an open is held on keeps that open waiting when this program is
// killed, until the group is released.
inline constexpr std::uint64_t folderMask = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_ONDIR | FAN_EVENT_ON_CHILD;
// Marks pin their inodes in memory: past this many, further folders are known by inode but
// not followed (a file made in an unfollowed folder is then judged by its path).
inline constexpr std::size_t markLimit = 65'536;
// The open group's marks: the known folders and files.
inline constexpr std::size_t openMarkLimit = 2 * markLimit;
// What an open of a marked object waits for: its own open (a folder's listing included) and,
// on a folder, the opens of its entries.
inline constexpr std::uint64_t openMask = FAN_OPEN_PERM | FAN_ONDIR;
inline constexpr std::uint64_t preAccess = 0x00100000;  // FAN_PRE_ACCESS

std::optional<std::uint64_t> fsidOf(int fd);
// The filesystem part of a key.
std::uint64_t fsidOfKey(const std::string& key);
// The key of the entry `name` of a folder (of the folder itself with an empty name).
std::optional<std::string> keyAt(int folder, const char* name, std::uint64_t fsid);
// Adds `mask` to the mark of the entry `name` of the folder `at` (not following a link), or
// of `at` itself without a name. fanotify takes no O_PATH descriptor itself: the object is
// then named through /proc.
// FAN_MARK_REMOVE in `flags` takes it away instead.
int markEntry(int group, unsigned flags, std::uint64_t mask, int at, const char* name);
std::string parentOf(const std::string& path);
// A known file, opened by its handle on the filesystem of `mount` (none if not marked), with
// its status in `st`; none when it is gone or its inode number went to another file since.
Fd openKnown(const Fd* mount, const std::string& key, dev_t device, ino_t inode, struct stat& st);
// The path a folder of an event has now, through a descriptor of its filesystem.
std::optional<std::string> pathOfFolder(const std::shared_ptr<Fd>& mount, const Record& folder);

}  // namespace quorrin::es::kernel
