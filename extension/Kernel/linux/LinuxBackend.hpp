#pragma once
// The kernel's event source on Linux, behind the same Backend/Channel interface as the
// in-memory one:
//
// - file events (create, close after writing, rename, unlink) from a fanotify notification
//   group that reports directory handles and names, marked on the selected folders and the
//   folders below them (the whole filesystem only past a limit of folder marks), and
//   narrowed to the selected paths in user space;
// - exec, fork, exit and trace (a ptrace attach) from the kernel's process connector, with
//   program and arguments read from /proc;
// - open authorisations from a fanotify permission group (FAN_OPEN_PERM) marked on the
//   selected folders and the files in them (on their whole filesystems only until those marks
//   are placed, or where they cannot all be), answered through the fanotify descriptor. The
//   files of the selected folders are also known by inode (ProtectedFiles.hpp): an open
//   that reaches one by another path (moved out, a hard link, a renamed folder, another
//   mount) is delivered as an open of the path it is known by. New names given to those
//   files (hard links, anywhere on their filesystem) are delivered as notifyLink events.
//
// A channel becomes one or more of these when it subscribes: file types start the
// notification group, process types the connector, authOpen the permission group.
// fanotify cannot hold a rename, a creation, an unlink, a link or a mount. Renames and
// removals of the files known by inode (and moves into their folders) and creations in those
// folders are delivered once done, as authRename, authUnlink and authCreate with the acting
// process: refused, they are undone (ProtectedUndo.hpp); their deadline only bounds how long
// the undo is kept. The other authorisation types are accepted but never delivered.
//
// Target-path selection works with inverted muting only (the selected paths are the only
// ones reported); a channel whose muting is not inverted receives no file or authorisation
// events, since marking every filesystem of the machine is never wanted.
//
// Safety of the permission group: every open of a marked file or folder waits for this
// program, so
// - every permission event is answered exactly once, by the channel's one writer
//   (ChannelCore::answer), with a reason from one table (es::AnswerReason) it is counted by;
// - opens of this process (any of its threads), and opens outside the selected paths of
//   files not known by inode (one fstat, one look-up), are allowed at once on the thread
//   that reads the group, which never opens a file,
//   takes no lock held across I/O and never logs;
// - an open by a process whose record is cached (see Directory) is offered to the
//   client's quick judgement (es::QuickJudge) on that same thread, and answered there
//   when it decides; otherwise it goes to the handler on the channel's queue;
// - an event still unanswered at its deadline (a watchdog), one past the bound of events
//   waiting for the handler (of one process, or in all), one whose handler failed, returned
//   without answering or retaining it, or whose last retain is released unanswered, is
//   answered by the channel's default judge (es::DefaultJudge), refused without one;
// - the groups' queues are unlimited: the kernel would allow an event that does not fit;
// - when the program ends, the kernel allows every open still waiting.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "extension/Kernel/ESClient.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace quorrin::es {

class LinuxBackend final : public Backend, public std::enable_shared_from_this<LinuxBackend> {
public:
    // The time an open may wait for its answer. Long enough for a question in Ask mode:
    // a question is opened only with at least 4 s left before deadline − 1.5 s, so a user
    // gets about 28 s to answer.
    static constexpr double defaultAuthDeadline = 30;

    struct Options {
        Seconds authDeadline{defaultAuthDeadline};
        std::shared_ptr<ProcessInfo> processes = ProcessInfo::live();
        // Where the backend's own lines go, as their stable fields (LogFields), a template
        // and its values (the template is the line's reason: lines of one fold together in the
        // log file); empty: the platform logger ("fr.quorrin.platform", category "es").
        std::function<void(LogLevel, const LogFields& fields, std::string_view format, const std::vector<LogArg>& args)>
            log;

        // Permission groups kept across this program's restarts by its service manager
        // (systemd's file descriptor store). `keepGroup` hands a new group over under a name
        // ("fanotify-<kind>-…"; false when it could not), `forgetKeptGroup` takes a kept one
        // back once closed. A group kept so is left as it is when the program stops (loud,
        // its marks in place, what waits unanswered): the accesses it holds wait for the
        // next start instead of passing.
        std::function<bool(const std::string& name, int fd)> keepGroup;
        std::function<void(const std::string& name)> forgetKeptGroup;
        // The groups an earlier instance kept, given back at this start (owned; see
        // LinuxChannel's resumeKeptGroups): their accesses are read from the start, this
        // program's own answered at once, the others judged once the rules are in place.
        struct KeptGroup {
            std::string name;
            int fd = -1;
        };
        std::vector<KeptGroup> keptGroups;
        // The starter this program was executed by under systemd (ServiceStarter.hpp), a
        // system program; empty otherwise. With it (and `keepGroup`), the group of executions
        // is kept too: killed while quiet, the programs started before the next instance
        // wait for it.
        std::string executionsStarter;
    };

    // What this system offers.
    struct Availability {
        bool privileged = false;     // running as root
        bool notifications = false;  // notification groups with directory handles and names
        bool permissions = false;    // permission groups (FAN_CLASS_CONTENT)
        bool connector = false;      // process connector
        std::string reason;          // why something is missing, empty when nothing is
        // The file-event client, which the extension cannot run without, can be served.
        bool usable() const { return privileged && notifications; }
    };
    static Availability probe();

    static std::shared_ptr<LinuxBackend> make();
    static std::shared_ptr<LinuxBackend> make(Options options);
    explicit LinuxBackend(Options options);
    ~LinuxBackend() override;

    std::expected<std::unique_ptr<Channel>, NewClientResult> open(Deliver deliver) override;
    std::optional<AuditToken> ownAuditToken() override;
    // The process connector has read and applied what the kernel reported so far, and the
    // process client's handler has run every message it posted (false after `limit`).
    bool awaitProcessEvents(std::chrono::duration<double> limit) override;
    bool processEventsHandledUpTo(MonoTime instant) override;
    bool processSeenEnded(pid_t pid, MonoTime by, std::chrono::duration<double> lossless) override;
    bool processEventsLostWithin(MonoTime by, std::chrono::duration<double> window) override;

    const Options& options() const { return options_; }
    // The kept groups of Options, taken once (by the first permission source).
    std::vector<Options::KeptGroup> takeKeptGroups();
    // Message ids, unique within this backend.
    std::uint64_t nextMessageID() { return nextID_.fetch_add(1) + 1; }

    // The recently seen processes (fed by the process connector of a channel that
    // subscribed to process events): gives the record of a process that has already
    // ended when a file event of it is read. Internal, shared by the channels.
    class Directory;
    Directory& directory() { return *directory_; }

private:
    Options options_;
    std::mutex keptLock_;
    std::vector<Options::KeptGroup> kept_;
    std::unique_ptr<Directory> directory_;
    std::atomic<std::uint64_t> nextID_{0};
};

}  // namespace quorrin::es
