#pragma once
// The writes of the AI tools' runs: a fanotify group of its own hears every write, and every
// file closed after a write, on the filesystems of the users' folders, and a file that a
// process of a run wrote gets that run's tool as its provenance mark (Provenance). Paused, it
// watches nothing, and costs nothing: its owner pauses it while no run can exist.
//
// A write is its writer's: the kernel names the process that wrote at each write (a run's
// writes through io_uring included), and the process that closed the file last at its close,
// which may be another (a kernel worker tearing a ring down after its writer ended, a process
// the descriptor was handed to). A close whose writer cannot be told — a kernel thread's or
// an unseen namespace's with no write of a known process before it, or a process the run
// tracker may have forgotten — is credited to the run started last while any run exists,
// counted, and told to the owner; with no run, it is counted, told, and left unmarked. A
// process known to be outside every run, the user's, never marks a file, whatever closes it.
// Once a file still open has had its writer told, its further writes are not heard until it
// is closed (an ignore mark of its own): a long write costs its writer one event.
//
// The kernel queues a write's event before the writer can do anything else: `flush` reads
// every event queued so far, so that whoever judges an execution after it knows every file
// written before it.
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
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorrin {
class Provenance;
}

namespace quorrin::es::kernel {

// The mounts of this program's mount namespace: whether a file was reached through one of
// them (their ids read again from mountinfo when the kernel says the table changed).
class OwnMounts {
public:
    OwnMounts() = default;
    OwnMounts(const OwnMounts&) = delete;
    OwnMounts& operator=(const OwnMounts&) = delete;
    ~OwnMounts();
    // True where the kernel does not tell a file's mount, or the table cannot be read.
    bool hold(int fd);

private:
    std::set<std::uint64_t> ids_;
    int mountinfo_ = -1;
};

class ProvenanceWatch {
public:
    // The run a writer belongs to: its tool, and when it started (kernel ticks since boot,
    // as /proc gives a process's start) where that is known.
    struct WriterRun {
        std::string tool;
        std::optional<std::uint64_t> startTicks;
    };
    // What is known of process `pid` as the writer of a write queued after `queuedAfter` (a
    // process that ended before then is not its writer, one that ended since may be): the run
    // it belongs to, or belonged to when it wrote; or that it cannot be told (the run tracker
    // may have forgotten it). Never waits.
    struct Writer {
        std::optional<WriterRun> run;
        bool untold = false;
    };
    using ToolOf = std::function<Writer(pid_t pid, std::chrono::steady_clock::time_point queuedAfter)>;
    // Told of each file (open as `fd`) whose mark was set now, with the lock of the group held:
    // it must not call back.
    using Marked = std::function<void(int fd)>;
    // Whether every process event up to that instant is applied, so that ToolOf's answer
    // about a writer seen then is final. Without it, its first answer is.
    using Settled = std::function<bool(std::chrono::steady_clock::time_point)>;
    // The run a write whose writer cannot be told (its file open as `fd`) is credited to: the
    // one started last, or nothing while no run exists (or none the file could be of). Never
    // waits.
    using NewestRun = std::function<std::optional<WriterRun>(int fd)>;
    // Told of each such write (its file open as `fd`, the lock held, no call back): the tool it
    // was credited to, or nothing when it was left unmarked.
    using Untold = std::function<void(int fd, const std::optional<std::string>& creditedTo)>;
    struct Options {
        Marked marked{};
        Settled settled{};
        NewestRun newestRun{};
        Untold untold{};
    };
    ProvenanceWatch(std::shared_ptr<Provenance> provenance, ToolOf toolOf, Options options);
    ProvenanceWatch(std::shared_ptr<Provenance> provenance, ToolOf toolOf);
    ~ProvenanceWatch();
    ProvenanceWatch(const ProvenanceWatch&) = delete;
    ProvenanceWatch& operator=(const ProvenanceWatch&) = delete;

    // Opens the group, or takes back `kept` (one an earlier instance left marked, owned from
    // now on), and starts its reading thread; false (and why) when the kernel refuses.
    bool start(std::string& why, int kept = -1);
    // The group (for the store); -1 when not started.
    int descriptor() const;
    // Watches the writes on the filesystems that hold these folders, and those only (none:
    // nothing watched). What was queued before is read first. `everyWrite`: each write is heard
    // (while a run exists); otherwise only the closes after writing (no run's process writes
    // any more: a write of one that ended was heard before, its close may still come).
    void watch(const std::vector<std::string>& folders, bool everyWrite = true);
    // Stops watching (what was queued is read first), and watches the same filesystems again,
    // each write heard (a run may be starting): a few calls, no file looked at (an execution
    // held on the event source's reading thread).
    void pause();
    void resume();
    // No run is left: the lines of the files runs closed are settled (Provenance::settle), none
    // of their processes being left to change them. Done by `pause` too.
    void settleClosed();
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
    // The writes whose writer could not be told: credited to the run started last, and left
    // unmarked for want of any run.
    std::uint64_t credited() const { return credited_.load(); }
    std::uint64_t untold() const { return untold_.load(); }
    bool watching() const;
    // Whether some write may still be marked: one queued and not read yet, or one whose
    // writer is not known yet. A few calls, no lock taken (an execution's hold may ask).
    bool behind() const;
    // For an execution's hold, while `behind`, so that what it runs and loads is judged by its
    // own files, not by every write of the machine: `readQueued` reads every write queued so
    // far (its file marked where its writer is known), before the files are looked at; then
    // `mayStillMark` says whether a write of one of these files still waits for its writer
    // (reading what was queued meanwhile first).
    void readQueued();
    bool mayStillMark(const std::vector<std::pair<dev_t, ino_t>>& files);

    // Stops reading and closes this program's descriptor of the group. `leaveMarks`: the group
    // is kept elsewhere (the store) for the next start, and keeps hearing the writes meanwhile;
    // otherwise its marks go first.
    void stop(bool leaveMarks = false);

    // Writes kept until their writer's process events are applied, at most.
    static constexpr std::size_t pendingLimit = 4096;
    static constexpr std::chrono::seconds pendingWait{3};

private:
    using FileKey = std::pair<dev_t, ino_t>;
    // A write whose writer no run was known to hold when it was read, while process events
    // before it were still unread: its writer's start may be among them.
    struct Pending {
        int fd;
        pid_t writer;
        std::chrono::steady_clock::time_point readAt, queuedAfter;
        FileKey file;
        bool wrote;  // a write itself (otherwise only the last close after one)
        bool closed;  // a close after writing (the content its writer left)
    };
    void readLocked();
    // `eager`: every waiting write is looked at (a flush: its caller knows more of the runs
    // than the process events applied say); else only those whose writer is known for good.
    void retryLocked(bool eager);
    // What was found of each writer of one read: whether a kernel thread's besides, and whether
    // its run's events were applied by then.
    struct Known {
        Writer writer;
        bool kernels = false;
        bool final = false;
    };
    using Writers = std::unordered_map<pid_t, Known>;
    // Settles the write: marked when its writer is a run's (or cannot be told while a run
    // exists); false while its writer's run may still be among the process events unread and
    // `final` is not given. `waited`: it waited for them.
    bool settleLocked(const Pending& write, bool final, bool waited, Writers* writers = nullptr);
    // `closed`: the content is what the run left at a close (kept beside the mark).
    void markLocked(int fd, const WriterRun& run, bool closed);
    // A waiting write settled: its descriptor closed, its file no longer waited for.
    void settledLocked(const Pending& write);
    // The files whose last write's writer was told (a run's or the user's): a close of one
    // by a kernel thread is explained by it.
    void toldLocked(FileKey file);
    void markLocked();
    void unmarkLocked();

    std::shared_ptr<Provenance> provenance_;
    ToolOf toolOf_;
    Options options_;
    std::vector<Pending> pending_;  // lock_
    std::map<FileKey, std::size_t> pendingFiles_;  // lock_: how many writes of each file wait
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
    bool everyWrite_ = true;            // lock_: each write heard, not only the closes
    bool adopted_ = false;              // lock_: taken back with marks this program did not set
    std::atomic<std::uint64_t> marked_{0}, failed_{0}, unchanged_{0}, unknown_{0}, credited_{0}, untold_{0};
    std::set<FileKey> told_;           // lock_
    std::pair<FileKey, pid_t> lastUntold_{};  // lock_: the last write whose writer was not told
    std::deque<FileKey> toldOrder_;    // lock_: oldest first
    static constexpr std::size_t toldLimit = 16384;
    // lock_: the files open for writing whose writes are not heard until their next close
    // (their writer told already), each with an ignore mark of its own.
    std::set<FileKey> quieted_;
    static constexpr std::size_t quietedLimit = 4096;
    pid_t self_ = 0;
    OwnMounts ownMounts_;  // lock_
    // lock_: the files a run closed since no run was last left whose lines are not settled
    // yet, each by its handle (which holds nothing: a file removed meanwhile is let go). Past
    // the limit, or on a filesystem that gives no handle, a file's lines stay unsettled (its
    // mark stays, whatever becomes of it).
    struct Handle {
        int type = 0;
        std::vector<unsigned char> bytes;
    };
    std::map<FileKey, Handle> unsettled_;
    static constexpr std::size_t unsettledLimit = 4096;
};

}  // namespace quorrin::es::kernel
