#pragma once
// The writes of the AI tools' runs: a fanotify group of its own hears every file closed
// after a write on the filesystems of the users' folders, and a file that a process of a run
// wrote gets that run's tool as its provenance mark (Provenance). Paused, it watches
// nothing, and costs nothing: its owner pauses it while no run can exist.
//
// The kernel queues a write's event when the file is closed, before the writer can do
// anything else: `flush` reads every event queued so far, so that whoever judges an
// execution after it knows every file written before it.
//
// The group's end must never wait. A process held by a permission group (an open waiting for
// its answer) pins the marks of every lower group on the same file, this one's among them,
// and the kernel's destruction of a group waits until nothing pins its marks. While the
// permission groups wait in the service manager's store for the next start, this group must
// outlive this program too: its owner hands it to the store (`descriptor`), and the next
// start takes it back (`start` with it), with the writes heard meanwhile.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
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
    // The run a writer belongs to: its tool, and when it started (kernel ticks since boot,
    // as /proc gives a process's start) where that is known.
    struct WriterRun {
        std::string tool;
        std::optional<std::uint64_t> startTicks;
    };
    // The run that process `pid` belongs to, or belonged to when it wrote: the write was
    // queued after `queuedAfter` (a process that ended before then is not its writer, one
    // that ended since may be), or nothing (never waits).
    using ToolOf = std::function<std::optional<WriterRun>(pid_t pid, std::chrono::steady_clock::time_point queuedAfter)>;
    // Told of each file (open as `fd`) whose mark was set now, with the lock of the group held:
    // it must not call back.
    using Marked = std::function<void(int fd)>;
    // Whether every process event up to that instant is applied, so that ToolOf's answer
    // about a writer seen then is final. Without it, its first answer is.
    using Settled = std::function<bool(std::chrono::steady_clock::time_point)>;
    ProvenanceWatch(std::shared_ptr<Provenance> provenance, ToolOf toolOf, Marked marked = {}, Settled settled = {});
    ~ProvenanceWatch();
    ProvenanceWatch(const ProvenanceWatch&) = delete;
    ProvenanceWatch& operator=(const ProvenanceWatch&) = delete;

    // Opens the group, or takes back `kept` (one an earlier instance left marked, owned from
    // now on), and starts its reading thread; false (and why) when the kernel refuses.
    bool start(std::string& why, int kept = -1);
    // The group (for the store); -1 when not started.
    int descriptor() const;
    // Watches the writes on the filesystems that hold these folders, and those only (none:
    // nothing watched). What was queued before is read first.
    void watch(const std::vector<std::string>& folders);
    // Stops watching (what was queued is read first), and watches the same filesystems again:
    // a few calls, no file looked at (an execution held on the event source's reading thread).
    void pause();
    void resume();
    // Reads and marks every write queued so far, and those whose writer was not known yet.
    void flush();
    // A file whose last change (its status change time) comes before its writer's run began
    // was opened for writing and closed unchanged (": >> file"): it stays as it was, unmarked.
    static bool changedSince(const struct stat& file, std::uint64_t runStartTicks);
    // The files marked since the start, and the writes whose file could not be marked.
    std::uint64_t marked() const { return marked_.load(); }
    std::uint64_t failed() const { return failed_.load(); }
    // The writes of a run's process that changed nothing (left unmarked).
    std::uint64_t unchanged() const { return unchanged_.load(); }
    // The writes that waited for their writer's run and found none (left unmarked).
    std::uint64_t unknown() const { return unknown_.load(); }
    bool watching() const;
    // Whether some write may still be marked: one queued and not read yet, or one whose
    // writer is not known yet. A few calls, no lock taken (an execution's hold may ask).
    bool behind() const;

    // Stops reading and closes this program's descriptor of the group. `leaveMarks`: the group
    // is kept elsewhere (the store) for the next start, and keeps hearing the writes meanwhile;
    // otherwise its marks go first.
    void stop(bool leaveMarks = false);

    // Writes kept until their writer's process events are applied, at most.
    static constexpr std::size_t pendingLimit = 4096;
    static constexpr std::chrono::seconds pendingWait{3};

private:
    // A write whose writer no run was known to hold when it was read, while process events
    // before it were still unread: its writer's start may be among them.
    struct Pending {
        int fd;
        pid_t writer;
        std::chrono::steady_clock::time_point readAt, queuedAfter;
    };
    void readLocked();
    // `eager`: every waiting write is looked at (a flush: its caller knows more of the runs
    // than the process events applied say); else only those whose writer is known for good.
    void retryLocked(bool eager);
    // Marks the file when the writer is a run's; false when not known to be.
    bool markWriteLocked(int fd, pid_t writer, std::chrono::steady_clock::time_point queuedAfter);
    void markLocked();
    void unmarkLocked();

    std::shared_ptr<Provenance> provenance_;
    ToolOf toolOf_;
    Marked markedNow_;
    Settled settled_;
    std::vector<Pending> pending_;  // lock_
    std::atomic<std::size_t> pendingCount_{0};
    std::atomic<bool> reading_{false};  // events taken from the group, not all settled yet
    // lock_: when the group was last found empty; what is read since was queued after it
    // (nothing known of a group taken back from an earlier instance).
    std::chrono::steady_clock::time_point emptyAt_{};
    std::atomic<int> group_{-1};
    int wake_ = -1;
    std::thread reader_;
    mutable std::mutex lock_;         // reading the group, and its marks
    std::set<dev_t> filesystems_;     // lock_: those to watch, by device
    std::vector<std::string> folders_;  // lock_: one folder of each
    bool active_ = false;               // lock_: marked now
    bool adopted_ = false;              // lock_: taken back with marks this program did not set
    std::atomic<std::uint64_t> marked_{0}, failed_{0}, unchanged_{0}, unknown_{0};
    pid_t self_ = 0;
};

}  // namespace quorrin::es::kernel
