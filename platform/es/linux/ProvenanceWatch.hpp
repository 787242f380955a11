#pragma once
// The writes of the AI tools' runs: a fanotify group of its own hears every file closed
// after a write on the filesystems of the users' folders, and a file that a process of a run
// wrote gets that run's tool as its provenance mark (Provenance). Paused, it watches
// nothing, and costs nothing: its owner pauses it while no run can exist.
//
// The kernel queues a write's event when the file is closed, before the writer can do
// anything else: `flush` reads every event queued so far, so that whoever judges an
// execution after it knows every file written before it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorrin {
class Provenance;
}

namespace quorrin::es::kernel {

class ProvenanceWatch {
public:
    // The tool of the run that process `pid` belongs to, or nothing (never waits).
    using ToolOf = std::function<std::optional<std::string>(pid_t pid)>;
    ProvenanceWatch(std::shared_ptr<Provenance> provenance, ToolOf toolOf);
    ~ProvenanceWatch();
    ProvenanceWatch(const ProvenanceWatch&) = delete;
    ProvenanceWatch& operator=(const ProvenanceWatch&) = delete;

    // Opens the group and starts its reading thread; false (and why) when the kernel refuses.
    bool start(std::string& why);
    // Watches the writes on the filesystems that hold these folders, and those only (none:
    // nothing watched). What was queued before is read first.
    void watch(const std::vector<std::string>& folders);
    // Stops watching (what was queued is read first), and watches the same filesystems again:
    // a few calls, no file looked at (an execution held on the event source's reading thread).
    void pause();
    void resume();
    // Reads and marks every write queued so far.
    void flush();
    // The files marked since the start, and the writes whose file could not be marked.
    std::uint64_t marked() const { return marked_.load(); }
    std::uint64_t failed() const { return failed_.load(); }
    bool watching() const;

    void stop();

private:
    void readLocked();
    void markLocked();
    void unmarkLocked();

    std::shared_ptr<Provenance> provenance_;
    ToolOf toolOf_;
    int group_ = -1;
    int wake_ = -1;
    std::thread reader_;
    mutable std::mutex lock_;         // reading the group, and its marks
    std::set<dev_t> filesystems_;     // lock_: those to watch, by device
    std::vector<std::string> folders_;  // lock_: one folder of each
    bool active_ = false;               // lock_: marked now
    std::atomic<std::uint64_t> marked_{0}, failed_{0};
    pid_t self_ = 0;
};

}  // namespace quorrin::es::kernel
