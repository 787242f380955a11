#pragma once
// The quiet of the permission source (QuietWatch in ESClient.hpp): while no AI tool's run
// exists, each filesystem the source marks gets an ignore mark in each of its permission
// groups (one call each, and one to take it away), so that the kernel holds none of the
// protected folders' opens and reads; every program's execution is held instead, by a group
// of its own with a mark on every filesystem of this program's mounts, until it is told
// whether the program could start a run. One that could brings the protected folders'
// accesses back before it runs, as held as ever; once the caller knows that every such
// execution since started none (their process events read: milliseconds), the quiet comes
// back at once (`resume`), the executions having been held all along.
//
// A script's interpreter is judged with the arguments the kernel gives it, from the script's
// "#!" line (read when the script itself was held, just before) and the arguments the
// process passed; a script through another script lifts the quiet, as does one whose line or
// interpreter does not match what the kernel opened.
//
// The ELF interpreter the kernel opens for a dynamically linked program is held too, as an
// execution of its own: it is that program's, and lifts nothing by itself; the dynamic
// loader executed as a program (`ld-linux-x86-64.so.2 program`) is judged as any program.
// A process whose execution failed between the two opens and that then executes the loader
// itself is taken for the first case: such a start is known when it is reported.
//
// The files of the AI tools' installed code (holdToolCode) get a mark of their own in the
// group of executions, quiet or not: an open of one is held until the watch has judged its
// process (QuietWatch::openedToolCode); one that became a tool's run lifts the quiet before
// its open goes on. The marks stay in the group through a restart where it is kept.
//
// The executions of programs on a filesystem this program does not see mounted (one
// mounted in another mount namespace, a FUSE filesystem, whose server a user could stall,
// a memfd) are not held: such a run is known when its start is reported, a moment later.
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extension/Kernel/ESClient.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/ScriptLine.hpp"

namespace quorrin::es::kernel {

// One line of /proc/self/mountinfo, as far as marking its filesystem needs it.
struct MountEntry {
    dev_t device = 0;
    std::string mountPoint;  // unescaped
    std::string type;
    int id = 0;
    std::string root;  // the folder of its filesystem the mount shows ("/": all of it)
};
std::vector<MountEntry> parseMountInfo(std::string_view text);
// The mounts whose executions are held by marking the mount alone rather than its whole
// filesystem: in a container (outside the initial PID namespace), a filesystem of which every
// mount shows only a folder (a container's root made of a folder of the host's filesystem).
// Its whole filesystem would hold the host's own executions too: the container's processes
// reach its files through these mounts only (this program's own, and those of the mount
// namespace of the container's first process, where its users' sessions run: each namespace
// has copies of its own, and a mount mark holds what goes through that very mount; a process
// in a mount namespace of its own, a sandbox's, is not held there). In the initial namespace
// a mount that shows a folder (a service's private /tmp) is no sign that nobody else uses
// the filesystem: it is marked whole there.
std::vector<bool> markedByMount(const std::vector<MountEntry>& mounts, bool initialNamespace);
// Whether this program runs in the initial PID namespace (not in a container).
bool inInitialPidNamespace();
// Whether the namespaces named by two /proc/<pid>/ns/mnt files are one (false where either
// cannot be read).
bool sameMountNamespace(const char* a, const char* b);
// Whether the filesystem of `device` is marked by its mounts rather than whole, as
// markedByMount says from this process's mounts now (false for a filesystem not mounted).
bool markedByMountHere(dev_t device);
// Takes every mark of a group of executions away, its filesystems' and its mounts'.
void flushExecutionMarks(int group);
// Whether the executions of programs on a filesystem of `type` are held while quiet: every
// type but those that hold no program a user could make (the kernel's own: proc, sysfs and
// the like) and FUSE (a user's server could stall this program's lookups there).
bool holdsExecutionsOn(std::string_view type);
// A script a process executed (its file, held by the kernel just before), and its "#!" line.
struct ScriptExecution {
    dev_t device = 0;
    ino_t inode = 0;
    ScriptLine line;
};
// The arguments (program name first, at most `most`) a process held at its execution of the
// program open as `file` passed to execve(2), read from its memory while it waits: nothing
// where it is not waiting in execve(2) itself, or where the file it named is not that one
// (the loader of a program, a script's interpreter). With `script`, the script that process
// executed just before: where the file it named is that script, and its "#!" line names
// `file` (both resolved as the kernel does, in the process's root and working folder), the
// arguments the kernel gives that interpreter: the line's path and its argument, the script
// as the process named it, then the script's own arguments. Nothing either where there are
// more than `most`.
std::optional<std::vector<std::string>> argumentsOfExecution(pid_t process, int file, std::size_t most,
                                                             const ScriptExecution* script = nullptr);
// The value of the variable `name` in the environment that process `process`, held in
// execve, hands the program it executes; nothing when it has none or it cannot be read.
std::optional<std::string> environmentOfExecution(pid_t process, std::string_view name);

class QuietGate {
public:
    // The permission source's groups: opens (inode marks), whole filesystems, pre-content
    // (or -1); the channel's core, for its log and its writer of answers (never null); the
    // watch of the protected files, whose inode marks go while quiet (or none).
    QuietGate(ChannelCore* core, int opens, int whole, int content, ProtectedFilesWatch* files = nullptr);
    ~QuietGate();

    // The group of executions kept across restarts (LinuxBackend::Options::executionsStarter):
    // the one an earlier instance kept (`kept`, or -1; owned from now on), adopted with what
    // it holds, or this one's handed to the store. Before the reading thread starts.
    void keepExecutions(int kept, const std::string& keptName);
    // The group of executions, for the reading thread's poll (-1 where there is none).
    int executions() const { return exec_.get(); }
    // On the reading thread, when the group of executions is readable: this program's own
    // are let through at once, every other is handed to the judging thread, which lets it
    // through once the accesses are back for a program that could start a run. The reading
    // thread opens no file: an open of this program's on a marked filesystem waits for it.
    void answerExecutions(pid_t self);

    // See QuietWatch and Channel::setQuiet (ESClient.hpp).
    void setWatch(QuietWatch watch);
    // See Channel::holdToolCode (ESClient.hpp).
    void holdToolCode(const std::vector<std::string>& files);
    QuietState set(QuietState wanted);
    QuietState state() const;
    // Whether the group of executions is kept through a restart (in the store).
    bool kept() const;
    // See Channel::resumeQuiet (ESClient.hpp).
    QuietState resume(std::uint64_t lastLift);

    // A filesystem the source marked or unmarked: silenced too while quiet.
    void added(const Filesystem& fs);
    void removed(const Filesystem& fs);

    // The executions still held are let through and none is held any more.
    void stop();

private:
    struct Marked {
        Fd at;  // the filesystem, opened when it was marked (named through /proc for fanotify)
        bool silenced = false;
    };
    bool silenceLocked(Marked& fs, bool on);
    // Out of the quiet: the watch's marks back first, then every ignore mark gone.
    void unsilenceAllLocked();
    bool silenceAllLocked();
    // From watching: every ignore mark placed, then the watch's marks gone.
    QuietState quietLocked();
    void loudLocked();
    // With lock_ held (given through `g`), released meanwhile; turn_ held.
    bool watchExecutions(std::unique_lock<std::mutex>& g);
    void unwatchExecutionsLocked();
    void lift(pid_t process, const std::string& program);
    // On the judging thread: whether the program a held execution runs could start a run
    // (the quiet lifted if so); the program's path, where it can be named.
    std::optional<std::string> lookAt(pid_t process, int fd);
    // The judging thread: the held executions and opens of tools' code, in the order read.
    void judgeLoop(pid_t self);
    // Ends the judging thread; what it had not judged yet is let through.
    void stopJudging();
    // Lets a held execution through (its descriptor closed).
    void answer(int fd, pid_t process, std::string_view program);
    // On the judging thread (at once on the reading thread for this program's own): an open
    // of a tool's code, let through once its process is judged.
    void openedToolCode(int fd, pid_t process, pid_t self);
    // Notes this program's start for the other root programs, and lets theirs through.
    void registerOwnStart(const std::string& starter);
    void log(LogLevel level, const LogFields& fields, const std::string& line) const;

    ChannelCore* core_;
    int opens_, whole_, content_;
    ProtectedFilesWatch* files_;
    Fd exec_;

    std::mutex turn_;  // one change at a time; guards the three below
    Fd mountInfo_;     // polled for a change of this program's mounts
    Fd firstMountInfo_;  // in a container, its first process's (see watchExecutions)
    // The marked filesystems (by device) and mounts (by mount id): {false, device} or
    // {true, id}.
    std::map<std::pair<bool, std::uint64_t>, Fd> executionsWatched_;
    // The marks an earlier instance placed in the adopted group, until the first unwatch.
    bool adoptedMarks_ = false;
    // The store's name of the group of executions, while it is kept.
    std::string keptName_;
    // The files of the tools' code marked, by device and inode (each opened O_PATH).
    std::map<std::pair<dev_t, ino_t>, Fd> toolCode_;

    mutable std::mutex lock_;
    std::shared_ptr<const QuietWatch> watch_;
    QuietState state_ = QuietState::loud;
    bool unsupported_ = false;  // the kernel takes no such ignore mark
    bool liftedSinceWatching_ = false;
    // Executions held without a break since the state was last quiet.
    bool heldSinceQuiet_ = false;
    std::uint64_t lifts_ = 0;  // the number of the last lift begun
    bool stopped_ = false;
    std::map<dev_t, Marked> filesystems_;
    // On the judging thread: by process, the ELF interpreter (device and inode) the kernel
    // opens next for the program it just executed.
    std::map<pid_t, std::pair<dev_t, ino_t>> interpreterNext_;
    // On the judging thread: by process, the script it just executed, whose "#!" line names
    // the program the kernel opens next.
    std::map<pid_t, ScriptExecution> scriptNext_;

    // What waits for the judging thread (started at the first), in the order read.
    struct Held {
        int fd;
        pid_t process;
        bool toolCode;
    };
    std::mutex judging_;
    std::condition_variable judgeWake_;
    std::deque<Held> toJudge_;
    bool judgeStopped_ = false;
    std::thread judge_;
};

}  // namespace quorrin::es::kernel
