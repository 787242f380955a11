#pragma once
// What an executable file is, told by the file and not by its name: the very file (device
// and inode), the same build (its ELF build id) or the same content (its size, and a digest
// of its start, middle and end) as a known program. Known programs are the interpreters found
// in the search path's folders, the system's ELF interpreter (the dynamic loader: the
// interpreter that /bin/sh names, and the loader's usual paths), and the programs it is told
// of afterwards (a tool's program, once a run of it is recognised; the latest
// `learnedLimit`). A renamed copy of node is
// node; a memfd holding a copy of a tool's program is that program.
//
// Each file is looked at once (by device, inode, size and change time): a few small reads
// of its headers, and some blocks of 4 KiB only when its size is near a known program's.
// Nothing here hashes a whole file.
//
// Content is compared by samples: blocks of the known program at offsets drawn at random
// when it is learned (a new draw each time this program starts, so nobody can tell which
// blocks are looked at), blocks of the same byte left out. A file is that program when three
// in four of the blocks at those offsets are the same: bytes appended, a note rewritten
// (the build id), a few strings or instructions patched leave almost every sample as it was.
// Caught only within a window of sizes (from 7/8 of the program's to twice it plus 1 MiB),
// which keeps the reads to files that could be it. Not caught: a copy that more than doubles
// in size, or whose content moves (bytes inserted before most of it: an ELF file must be
// linked anew for that), or one with a quarter or more of its blocks changed.
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorrin {

class Provenance;

struct ProgramFile {
    // The name of the known program this file is.
    std::optional<std::string> sameAs{};
    // The system's ELF interpreter (or a copy of it).
    bool loader{false};
    // The file could not be looked at (gone, not a file this program may read, a FUSE
    // filesystem whose server could stall it): what it is is not known.
    bool unread{false};
    // The tool whose run wrote the file (its provenance mark).
    std::optional<std::string> madeBy{};
    bool operator==(const ProgramFile&) const = default;
};

class ProgramFiles {
public:
    struct Known {
        std::string name;
        std::string path;
        bool loader = false;
    };
    // `known`: programs by path, looked at now (those that cannot be are left out). `procRoot`:
    // where the processes' folders are.
    explicit ProgramFiles(const std::vector<Known>& known, std::string procRoot = "/proc");
    static constexpr std::size_t learnedLimit = 64;

    // The interpreters named `interpreters` in the folders of `searchPath` (":"-separated) and
    // the dynamic loader.
    static std::vector<Known> installed(const std::vector<std::string_view>& interpreters, std::string_view searchPath);
    static std::shared_ptr<ProgramFiles> live(const std::vector<std::string_view>& interpreters);

    // An open file (the file of an execution held by the kernel): read through `fd` only.
    ProgramFile ofDescriptor(int fd) const;
    // What the process runs (/proc/<pid>/exe).
    ProgramFile ofProcess(pid_t pid) const;
    // A file named by a process's arguments, as that process would open it (from its root
    // folder, or from its working folder for a relative path).
    ProgramFile atPath(pid_t pid, std::string_view path) const;
    // What `pid` runs is the program `name`: another file with its content is that program too.
    void learn(pid_t pid, const std::string& name);
    // The program `pid` runs, held (a descriptor of it, O_PATH, the caller's to close) so that
    // it can be learned after the process ended; -1 when it cannot be reached.
    int holdProgram(pid_t pid) const;
    // The held program is `name`, as `learn` says. `held` is read as it is where it was
    // opened for reading (an execution's descriptor, say: no open of the file again, which a
    // thread that answers opens could be made to wait for), opened again otherwise.
    void learnHeld(int held, const std::string& name);
    // The path of a file named by a process's arguments as that process reaches it, every link
    // resolved (empty: it reaches none).
    std::string resolvedPath(pid_t pid, std::string_view path) const;
    // The file (device and inode) a path names as process `pid` reaches it, links followed;
    // nothing where it reaches none.
    std::optional<std::pair<dev_t, ino_t>> fileAt(pid_t pid, std::string_view path) const;
    // Where the files' provenance marks are read (none: not read).
    void useProvenance(std::shared_ptr<const Provenance> provenance);

    // Parsers, exposed for tests: the ELF build id of a file (hexadecimal), and the ELF
    // interpreter it names (PT_INTERP); nothing when it has none or is no ELF file.
    static std::optional<std::string> buildID(int fd);
    static std::optional<std::string> interpreterOf(int fd);

private:
    // `path` as process `pid` names it (from its root or its working folder), through /proc;
    // empty for no such path.
    std::string throughProcess(pid_t pid, std::string_view path) const;
    struct Key {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0, changed = 0;  // nanoseconds
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    // One block of a known program's content: where, how long, and its digest.
    struct Sample {
        off_t at = 0;
        std::size_t length = 0;
        std::array<unsigned char, 32> digest{};
    };
    struct Entry {
        std::string name;
        bool loader = false;
        // Told of since (a tool's program): known by content alone, and only in files that
        // root does not own (root's own files are installed, not made by a tool's run; and a
        // tool's program that is a copy of a system program makes no system program a tool).
        bool learned = false;
        Key key;
        std::optional<std::string> buildID;
        std::vector<Sample> samples;  // of its content
    };
    // Where it is with `fd` (a regular file, status `st`).
    ProgramFile describe(int fd, const struct stat& st) const;
    // Opens `path` without reading it, looks it up, and reads it only when needed.
    ProgramFile describePath(const std::string& path) const;
    std::optional<Entry> entryOf(int fd, const std::string& name, bool loader) const;
    void addLocked(Entry entry);
    static std::vector<Sample> samplesOf(int fd, off_t size);
    // Whether the file (`fd`, of `size`) holds the content those samples describe.
    static bool sameContent(int fd, off_t size, const Entry& known);
    static Key keyOf(const struct stat& st);

    std::string procRoot_;
    std::shared_ptr<const Provenance> provenance_;  // set before use
    mutable std::mutex lock_;
    std::vector<Entry> known_;
    mutable std::unordered_map<Key, ProgramFile, KeyHash> seen_;
    mutable std::map<dev_t, bool> fuse_;  // by device: whether it is a FUSE filesystem
};

}  // namespace quorrin
