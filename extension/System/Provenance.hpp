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
//
// A mark holds while some of the run's content is in its file. Where the attribute is taken,
// the lines of the content a run left at its last close (those that tell who wrote them:
// neither blank nor too short, nor a "#!" line) are kept beside the mark as digests
// (`trusted.quorrin.madeby.lines`), and settled once no run is left (with the file's lines
// then: a run's process may have changed it through a shared mapping since, which no write
// event names). Once none of the settled lines is in the file (the user saved it whole in an
// editor, `cat mine > file`), the file is its writer's again: its mark goes when it is next
// read. An append or a change of a few lines keeps it. Where nothing can be told — a run
// still writing it, lines not settled, a file over 1 MiB or with more lines than are kept,
// no line that tells its writer, or root's record standing in for the attribute — the mark
// stays.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrin {

class Provenance {
public:
    static constexpr const char* attribute = "trusted.quorrin.madeby";
    // The digests of the lines of the run's content, beside the mark.
    static constexpr const char* linesAttribute = "trusted.quorrin.madeby.lines";
    // A file read for its lines at most; lines kept for one file at most.
    static constexpr std::size_t contentLimit = 1 << 20;
    static constexpr std::size_t linesLimit = 512;

    // `recordFile`: where the marks of filesystems without the attribute are kept (empty: in
    // memory only).
    explicit Provenance(std::string recordFile = {});

    // The root program's record: in QUORRIN_ES_STATE_DIR when it names an absolute folder,
    // else in the root program's folder of /var/lib (made when missing, root's only).
    static std::string liveRecordFile();

    // The tool that wrote the open file, or nothing. A mark none of whose run's lines is left
    // in the file is removed here (told to `onCleared`'s function), and the file is nobody's.
    std::optional<std::string> of(int fd) const;
    // Marks the open file as written by `tool`'s run. False when it could be marked neither way;
    // `changed` (when given) says whether the file's mark or its lines were set now (setting an
    // attribute changes the file's status, which others watching it see). `closed`: the run's
    // writes are over (its close), and the lines it left are kept; otherwise it may still be
    // writing, and none is kept (the mark then stays whatever the file becomes, until the
    // run's next close).
    bool mark(int fd, const std::string& tool, bool* changed = nullptr, bool closed = true);
    // Removes the mark; true when there was one.
    bool clear(int fd);
    // No run can change the open file any more: the lines kept at its runs' last close, and
    // those it has now, are what must be gone for the mark to go. True when they changed.
    bool settle(int fd);
    // Told of each mark `of` removed for want of its run's content (the file open as `fd`), the
    // attributes' change being this class's own.
    void onCleared(std::function<void(int fd, const std::string& tool)> cleared);

    // The digests of the open file's lines that tell who wrote them, sorted, each once; nothing
    // when it cannot be read whole (over `contentLimit`, or unreadable).
    static std::optional<std::vector<std::uint32_t>> linesOf(int fd);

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
    // Whether none of the lines kept beside the mark is left in the file (false whenever that
    // cannot be told).
    bool runsContentGone(int fd) const;
    // Sets or removes the lines kept beside the mark; true when they changed.
    static bool keepLines(int fd, bool closed);
    void loadLocked() const;
    bool saveLocked() const;

    std::string recordFile_;
    mutable std::mutex lock_;
    mutable std::map<Key, Entry> record_;  // lock_
    mutable bool loaded_ = false;                // lock_
    mutable Key stamp_{};                        // lock_: the file's inode and change time as read
    // One file's lines read against its mark at a time, and never beside a mark being set.
    mutable std::mutex content_;
    std::function<void(int, const std::string&)> cleared_;  // content_
};

}  // namespace quorrin
