#pragma once
// What the authorisation path needs to know about the acting process, and the per-process
// cache that spares working it out again for every event.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Shared/EndpointSecurity/ESQuestion.hpp"

namespace quorrin {

// What the arguments of a process reach, resolved as that process resolves a path: from its
// own working folder and root, through links and "..".
struct ESArgumentFiles {
    // Each file or folder reached, by device and inode.
    std::vector<ESFileID> files = {};
    // One of them is something the program may read instructions from (an ordinary file, a
    // pipe, a socket…: anything but a folder or a character device such as /dev/null).
    bool handed = false;
    // False when the arguments or the process's folders could not be read (it ended, its
    // working folder is gone, it runs under another root): what it was given is not known.
    bool known = true;
    // Both together: what either reached.
    void merge(const ESArgumentFiles& other);
    bool operator==(const ESArgumentFiles&) const = default;
};

struct ESProcessFacts {
    std::string executable;
    // A program of the system: the file the process runs is the root-owned one at its path,
    // in the system's folders.
    bool platformBinary = false;
    std::optional<std::string> tool;
    // Whether `tool` is the answer: false when the process's run could not be told yet (its
    // process events not read, say); such facts are decided as a tool's and never cached.
    bool lineageKnown = true;
    // The program's arguments (program name first), read for a system program of a tool's
    // run: it is not trusted with a file they name.
    std::vector<std::string> arguments = {};
    // The file the process runs is the one at `executable`, root's and writable by nobody else.
    bool executableSealed = false;
    // What those arguments reach, for the same program: it is not trusted with a file they
    // reach by any name, nor once they hand it something to read.
    ESArgumentFiles reached = {};
    bool operator==(const ESProcessFacts&) const = default;
};

class ESProcessFactsCache final {
public:
    explicit ESProcessFactsCache(std::ptrdiff_t limit = 8192) : limit_(limit) {}

    // The facts of the process (pid, version) running `executable`: from the cache when
    // they were worked out for that same instance and executable, otherwise from
    // `compute`, which runs without the lock held. When the cache holds `limit` entries
    // or more, it is emptied before the new facts are stored; facts whose lineage is not
    // known are not stored.
    ESProcessFacts facts(std::int32_t pid, std::uint64_t version, const std::string& executable,
                         const std::function<ESProcessFacts()>& compute);
    // The cached facts of that instance running `executable`, without working them out.
    std::optional<ESProcessFacts> cached(std::int32_t pid, std::uint64_t version, const std::string& executable) const;
    // Whether the cached facts of that instance running `executable` put it outside every AI
    // tool's run, its lineage known (without copying them).
    bool knownOutsideEveryRun(std::int32_t pid, std::uint64_t version, const std::string& executable) const;
    void forget(std::int32_t pid);
    void forgetAll();
    std::size_t count() const;

private:
    struct Entry {
        std::uint64_t version = 0;
        ESProcessFacts facts;
    };
    mutable std::mutex lock_;
    std::unordered_map<std::int32_t, Entry> facts_;
    std::ptrdiff_t limit_;
};

}  // namespace quorrin
