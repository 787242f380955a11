#pragma once
// Which AI tool's run wrote a file: a mark that only root can set, read or clear. It is the
// extended attribute `trusted.quorrin.madeby` (the tool's identifier) where the filesystem
// takes one; where it takes none, a record of root's by device and inode, kept in a file
// that only root can write (the same record for every instance of the root program and for
// its command that shows or clears a mark).
//
// A file keeps its mark through renames and hard links (it is the inode's); a copy of it
// made outside every run is a new file, unmarked. A user cannot set or remove the attribute
// (the trusted namespace needs CAP_SYS_ADMIN in the system's user namespace).
//
// An entry of the record goes with its file: it holds what tells that file from another
// given its inode number later (its birth time where the filesystem keeps one, else its
// handle, which holds the inode's generation), and a file that does not match is not marked
// (the stale entry is dropped). An entry an earlier version wrote without it is believed as
// it stands.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorrin {

class Provenance {
public:
    static constexpr const char* attribute = "trusted.quorrin.madeby";

    // `recordFile`: where the marks of filesystems without the attribute are kept (empty: in
    // memory only).
    explicit Provenance(std::string recordFile = {});

    // The root program's record: in QUORRIN_ES_STATE_DIR when it names an absolute folder,
    // else in the root program's folder of /var/lib (made when missing, root's only).
    static std::string liveRecordFile();

    // The tool that wrote the open file, or nothing.
    std::optional<std::string> of(int fd) const;
    // Marks the open file as written by `tool`'s run. False when it could be marked neither way;
    // `changed` (when given) says whether the file's mark was set now (not already that tool's:
    // setting the attribute changes the file's status, which others watching it see).
    bool mark(int fd, const std::string& tool, bool* changed = nullptr);
    // Removes the mark; true when there was one.
    bool clear(int fd);

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Entry {
        std::string tool;
        std::string identity;  // empty: not known (an earlier version's entry)
    };
    static std::optional<Key> keyOf(int fd);
    // What tells the open file from another with its inode number: "b<seconds>.<nanoseconds>"
    // of its birth, or "h<type>:<handle in hexadecimal>"; of the kind `like` has when given.
    static std::string identityOf(int fd, std::string_view like = {});
    void loadLocked() const;
    bool saveLocked() const;

    std::string recordFile_;
    mutable std::mutex lock_;
    mutable std::map<Key, Entry> record_;  // lock_
    mutable bool loaded_ = false;                // lock_
    mutable Key stamp_{};                        // lock_: the file's inode and change time as read
};

}  // namespace quorrin
