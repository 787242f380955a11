// Exec, fork, exit and trace from the kernel's process connector, with programs, arguments
// and ids read from /proc. It also keeps the backend's directory of recent processes, so
// that an exit (and a file event read late) still names its process.
//
// Lineage comes from these events alone: a fork is reported even when its child has
// already ended by the time it is read (the child then has an unknown pid version, 0), so
// the forks of that child, read next, still descend from its parent; a process ends when
// its last thread does, not when its first thread (the group's leader) exits while others
// run on. When the kernel dropped events, every running process is reported again as a
// fork of its parent, so that whoever follows lineage can attach what it missed.
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin::es::kernel {
namespace {

// The program name and the first arguments: enough to find the script of an interpreter
// started with several options of its own, or the program the dynamic loader is given
// after its own (the recognition's ESToolRules::maximumArguments).
constexpr std::size_t maxArguments = 64;

bool sendControl(int fd, proc_cn_mcast_op op) {
    // A netlink header, then the connector header, then the operation.
    alignas(nlmsghdr) char request[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = sizeof request;
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = static_cast<__u32>(::getpid());
    cn_msg message{};
    message.id.idx = CN_IDX_PROC;
    message.id.val = CN_VAL_PROC;
    message.len = sizeof(proc_cn_mcast_op);
    std::memcpy(NLMSG_DATA(header), &message, sizeof message);
    std::memcpy(static_cast<char*>(NLMSG_DATA(header)) + sizeof message, &op, sizeof op);
    return ::send(fd, request, sizeof request, 0) == static_cast<ssize_t>(sizeof request);
}

}  // namespace

bool connectorReportsOwnProcesses() {
    static const bool reports = [] {
        Fd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR));
        if (!socket) return false;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !sendControl(socket.get(), PROC_CN_MCAST_LISTEN))
            return false;
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        bool seen = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        alignas(nlmsghdr) char buffer[8192];
        while (!seen && std::chrono::steady_clock::now() < end) {
            pollfd p{socket.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (got <= 0) continue;
            int length = static_cast<int>(got);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event))) continue;
                const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(h));
                proc_event event{};
                std::memcpy(&event, message->data, sizeof event);
                if (event.what == proc_event::PROC_EVENT_FORK && event.event_data.fork.child_tgid == child) seen = true;
            }
        }
        sendControl(socket.get(), PROC_CN_MCAST_IGNORE);
        return seen;
    }();
    return reports;
}

namespace {

class ProcessConnector final : public Source {
public:
    ProcessConnector(std::shared_ptr<ChannelCore> core, Fd socket, Fd wake)
        : core_(std::move(core)), socket_(std::move(socket)), wake_(std::move(wake)) {
        reader_ = std::thread([this] { readLoop(); });
    }
    ~ProcessConnector() override { stop(); }

    bool mark(const Filesystem&) override { return true; }
    void unmark(const Filesystem&) override {}

    void stop() override {
        if (stopped_.exchange(true)) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(wake_.get(), &one, sizeof one);
        if (reader_.joinable()) reader_.join();
        sendControl(socket_.get(), PROC_CN_MCAST_IGNORE);
        socket_.reset();
    }

private:
    // Every running process into the directory, so that the exit of one started before us
    // carries its pid version.
    void seedDirectory() {
        auto& directory = core_->backend->directory();
        for (pid_t pid : core_->options().processes->allPids())
            if (auto p = core_->reader.process(pid)) directory.put(*p);
    }

    void readLoop() {
        if (const int why = keepPace())
            core_->log(LogLevel::error, std::string("lectures des événements à la priorité ordinaire (nice ") +
                                            std::to_string(paceNice) + " refusé : " + std::strerror(why) + ")");
        seedDirectory();
        auto& directory = core_->backend->directory();
        directory.listening(socket_.get(), &busy_);
        struct Unregister {
            LinuxBackend::Directory& directory;
            ~Unregister() { directory.notListening(); }
        } unregister{directory};
        alignas(nlmsghdr) std::array<char, 65536> buffer;
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        auto lastPrune = std::chrono::steady_clock::now();
        bool lossLogged = false;
        // A relink owed after lost events: one at a time, the next once the last one's
        // messages are handled, so that a storm of losses posts no storm of messages.
        bool relinkOwed = false;
        for (;;) {
            int r = ::poll(fds, 2, relinkOwed ? 50 : lingering_.empty() ? 5000 : 1000);
            if (r < 0 && errno != EINTR) return;
            if (r > 0 && fds[1].revents) return;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPrune > std::chrono::seconds(5)) {
                core_->backend->directory().prune(now);
                lastPrune = now;
            }
            // A group whose last thread's exit was not seen (a traced thread is reaped by
            // its tracer, unseen) is checked again now and then.
            if (!lingering_.empty() && now - lastLingerCheck_ > std::chrono::seconds(1)) {
                lastLingerCheck_ = now;
                busy_.store(true);
                recheckLingering();
                busy_.store(false);
            }
            if (relinkOwed && directory.relinkHandled()) {
                relinkOwed = false;
                busy_.store(true);
                relink();
                busy_.store(false);
            }
            if (r <= 0) continue;
            // Up from before the messages leave the socket until they are applied.
            busy_.store(true);
            ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) {
                if (errno == ENOBUFS) {
                    directory.lost();
                    if (!lossLogged)
                        core_->log(LogLevel::error, "file des événements de processus pleine : des lancements sont perdus");
                    lossLogged = true;
                    if (directory.relinkHandled()) {
                        relink();
                    } else {
                        relinkOwed = true;
                    }
                }
                busy_.store(false);
                continue;
            }
            lossLogged = false;
            std::uint64_t stamp = 0;  // the latest kernel time stamp of this batch
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, static_cast<unsigned>(n));
                 h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_NOOP || h->nlmsg_type == NLMSG_ERROR) continue;
                auto* message = static_cast<cn_msg*>(NLMSG_DATA(h));
                if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC) continue;
                if (message->len < sizeof(proc_event)) continue;
                proc_event event;
                std::memcpy(&event, message->data, sizeof event);
                stamp_ = event.timestamp_ns;
                handle(event);
                stamp = std::max<std::uint64_t>(stamp, event.timestamp_ns);
            }
            if (stamp) directory.applied(stamp);
            busy_.store(false);
        }
    }

    // After lost events: every running process, parents before children (by start time),
    // reported as a fork of its current parent. A follower attaches to a tracked parent
    // whatever child it did not know yet, and keeps what it knew.
    void relink() {
        auto& directory = core_->backend->directory();
        std::vector<Process> running;
        for (pid_t pid : core_->options().processes->allPids())
            if (auto p = core_->reader.process(pid)) running.push_back(std::move(*p));
        std::sort(running.begin(), running.end(), [](const Process& a, const Process& b) {
            return a.token.pidVersion != b.token.pidVersion ? a.token.pidVersion < b.token.pidVersion
                                                            : a.token.pid < b.token.pid;
        });
        for (auto& child : running) {
            directory.put(child);
            if (child.parent.pid <= 0) continue;
            Message m;
            m.type = EventType::notifyFork;
            m.process = known(child.parent.pid);
            child.parent = m.process.token;
            m.event.process = std::move(child);
            send(std::move(m));
        }
        // Groups waiting for their last thread may have ended unseen.
        recheckLingering();
        directory.relinked();
    }

    // Whether the thread group led by `leader` has ended: gone from /proc, its id taken by
    // another process, or its leader ended with no thread left. A leader that runs again
    // (another thread of the group executed a program and took its place) has not ended.
    enum class Group { ended, leaderEnded, running };
    Group groupState(pid_t leader) const {
        const auto group = core_->reader.threadGroup(leader);
        if (!group) return Group::ended;
        if (auto p = core_->backend->directory().find(leader);
            p && p->token.pidVersion != 0 && p->token.pidVersion != group->startTime)
            return Group::ended;
        if (!group->leaderEnded) return Group::running;
        return group->threads <= 1 ? Group::ended : Group::leaderEnded;
    }

    void ended(pid_t leader) {
        auto& directory = core_->backend->directory();
        directory.changed(leader);
        Message m;
        m.type = EventType::notifyExit;
        m.process = known(leader);
        directory.exited(leader, std::chrono::steady_clock::now());
        send(std::move(m));
    }

    // Groups whose leader ended while other threads ran: ended now?
    void recheckLingering() {
        for (auto it = lingering_.begin(); it != lingering_.end();) {
            const Group g = groupState(*it);
            if (g == Group::leaderEnded) {
                ++it;
                continue;
            }
            const pid_t leader = *it;
            it = lingering_.erase(it);
            if (g == Group::ended) ended(leader);
        }
    }

    Process known(pid_t pid) const {
        if (auto p = core_->backend->directory().find(pid)) return *p;
        if (auto p = core_->reader.process(pid)) return *p;
        Process p;
        p.token.pid = pid;
        p.token.auditUID = static_cast<uid_t>(-1);
        p.responsible = p.token;
        return p;
    }

    void handle(const proc_event& event) {
        auto& directory = core_->backend->directory();
        switch (event.what) {
            case proc_event::PROC_EVENT_FORK: {
                const auto& f = event.event_data.fork;
                if (f.child_pid != f.child_tgid) return;  // a new thread, not a process
                directory.changed(f.child_tgid);
                const Process parent = known(f.parent_tgid);
                auto child = core_->reader.process(f.child_tgid);
                if (!child) {
                    // Already gone: still a child of its parent, with an unknown pid
                    // version, for the forks it made, which are read next.
                    child.emplace();
                    child->token = parent.token;
                    child->token.pid = f.child_tgid;
                    child->token.pidVersion = 0;
                    child->responsible = child->token;
                    child->executablePath = parent.executablePath;
                    child->platformBinary = parent.platformBinary;
                    child->executableSealed = parent.executableSealed;
                }
                child->parent = parent.token;
                directory.put(*child, event.timestamp_ns);
                Message m;
                m.type = EventType::notifyFork;
                m.process = parent;
                m.event.process = std::move(*child);
                send(std::move(m));
                return;
            }
            case proc_event::PROC_EVENT_EXEC: {
                const pid_t pid = event.event_data.exec.process_tgid;
                directory.changed(pid);
                auto image = core_->reader.process(pid, true);
                auto previous = directory.find(pid);
                // Ended before its exec was read (gone, or a zombie whose program can no
                // longer be read): what it ran is not known (an empty path says so), and so
                // whether it started a run, nor whose the processes it forked are; unless its
                // execution was held while it waited, and what it executed then could start
                // no run, or started one whose tool was told then.
                if (!image || image->executablePath.empty()) {
                    if (!image && !previous) return;
                    Message m;
                    m.type = EventType::notifyExec;
                    m.process = previous ? *previous : *image;
                    m.event.process = image ? *image : *previous;
                    m.event.process->executablePath.clear();
                    m.event.process->platformBinary = m.event.process->executableSealed = false;
                    if (auto held = directory.heldBefore(pid, event.timestamp_ns); held && (!held->mayStartRun || held->runStarted)) {
                        m.event.process->executablePath = held->program;
                        m.event.runStarted = held->runStarted;
                    }
                    directory.put(*m.event.process);
                    directory.executed(pid, event.timestamp_ns);
                    send(std::move(m));
                    return;
                }
                Message m;
                m.type = EventType::notifyExec;
                m.process = previous ? *previous : *image;
                if (auto pa = core_->reader.programAndArguments(pid, maxArguments)) m.event.arguments = std::move(pa->arguments);
                directory.put(*image);
                directory.executed(pid, event.timestamp_ns);
                m.event.process = std::move(*image);
                send(std::move(m));
                return;
            }
            case proc_event::PROC_EVENT_EXIT: {
                // The process ends with its last thread. An ordinary exit costs one read
                // of the leader's stat; a thread's exit, a look-up in a set that is
                // almost always empty.
                const auto& e = event.event_data.exit;
                const pid_t leader = e.process_tgid;
                if (e.process_pid != leader) {
                    if (lingering_.empty() || !lingering_.contains(leader)) return;
                    if (groupState(leader) == Group::leaderEnded) return;
                    lingering_.erase(leader);
                    ended(leader);
                    return;
                }
                switch (groupState(leader)) {
                    case Group::ended:
                        lingering_.erase(leader);
                        ended(leader);
                        return;
                    case Group::leaderEnded:
                        lingering_.insert(leader);
                        return;
                    case Group::running:
                        return;
                }
                return;
            }
            case proc_event::PROC_EVENT_PTRACE: {
                // An attach (a detach names no tracer). Attached to any thread, the tracer
                // holds the whole process.
                const auto& t = event.event_data.ptrace;
                directory.changed(t.process_tgid);
                if (t.tracer_tgid <= 0) return;
                Message m;
                m.type = EventType::notifyTrace;
                m.process = known(t.tracer_tgid);
                Process target = known(t.process_tgid);
                target.tracer = t.tracer_tgid;
                m.event.process = std::move(target);
                send(std::move(m));
                return;
            }
            case proc_event::PROC_EVENT_UID: {
                const auto& id = event.event_data.id;
                directory.changed(id.process_tgid);
                if (id.process_pid == id.process_tgid) directory.setEffectiveUID(id.process_tgid, id.e.euid);
                return;
            }
            default:
                return;
        }
    }

    void send(Message m) {
        m.id = core_->nextID();
        // When the kernel reported it (its clock is the monotonic one): what lifted the quiet
        // before this instant is known by it.
        m.seenAt = MonoTime(std::chrono::duration_cast<MonoTime::duration>(std::chrono::nanoseconds(stamp_)));
        auto& directory = core_->backend->directory();
        const std::uint64_t number = directory.posting(stamp_);
        core_->post(std::make_shared<const Message>(std::move(m)), [&directory, number](bool) { directory.handled(number); });
    }

    std::shared_ptr<ChannelCore> core_;
    std::uint64_t stamp_ = 0;  // the kernel time stamp of the event being handled
    Fd socket_, wake_;
    std::thread reader_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> busy_{false};
    // Thread groups whose leader ended while other threads ran (reading thread only).
    std::unordered_set<pid_t> lingering_;
    std::chrono::steady_clock::time_point lastLingerCheck_{};
};

}  // namespace

std::unique_ptr<Source> makeConnectorSource(const std::shared_ptr<ChannelCore>& core, std::string& error) {
    // Outside the initial PID namespace the kernel tells this program nothing of its own
    // processes, and what another listener's subscription brings in names processes by
    // the initial namespace's pids: none of it is taken.
    if (!connectorReportsOwnProcesses()) {
        error = "muet pour les processus de ce programme (hors de l'espace de noms de processus initial)";
        return nullptr;
    }
    Fd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
    if (!socket) {
        error = std::string("socket : ") + std::strerror(errno);
        return nullptr;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    address.nl_pid = 0;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("bind : ") + std::strerror(errno);
        return nullptr;
    }
    const int size = 4 << 20;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (!sendControl(socket.get(), PROC_CN_MCAST_LISTEN)) {
        error = std::string("abonnement au connecteur : ") + std::strerror(errno);
        return nullptr;
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        error = std::string("eventfd : ") + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<ProcessConnector>(core, std::move(socket), std::move(wake));
}

}  // namespace quorrin::es::kernel
