// Judges one held access on the permission source's reading thread, step by step, and hands
// what no step answers to the handler (see AccessSteps.hpp).
#include "extension/Kernel/linux/AccessSteps.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <string>

namespace quorrin::es::kernel {

using Clock = std::chrono::steady_clock;

// The opened file's status, read with one fstat the first time it is needed.
// Whether it is a folder may be known already (a known protected file), without its owner.
class AccessSteps::Status final : public OpenedFileStatus {
public:
    Status(int fd, std::optional<bool> folder) : fd_(fd), knownFolder_(folder) {}
    Status(int fd, const struct stat& st)
        : fd_(fd), read_(true), folder_(S_ISDIR(st.st_mode)), owner_(st.st_uid), id_(FileID{st.st_dev, st.st_ino}) {}
    std::optional<uid_t> owner() override {
        read();
        return owner_;
    }
    bool folder() override {
        if (knownFolder_) return *knownFolder_;
        read();
        return folder_;
    }
    // The file itself (device and inode), for a grant that holds it whatever its name.
    std::optional<FileID> id() {
        read();
        return id_;
    }

private:
    void read() {
        if (read_) return;
        read_ = true;
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            owner_ = st.st_uid;
            folder_ = S_ISDIR(st.st_mode);
            id_ = FileID{st.st_dev, st.st_ino};
        }
    }
    int fd_;
    std::optional<bool> knownFolder_;
    bool read_ = false, folder_ = false;
    std::optional<uid_t> owner_;
    std::optional<FileID> id_;
};

// What the steps of take() found out about one access so far.
struct AccessSteps::Taking {
    Reply& reply;
    pid_t tid;
    pid_t self;
    std::shared_ptr<const Selection> selection;
    bool content = false;  // from the pre-content group
    // The opener's record, when one is at hand (see atHand).
    std::optional<Process> record = {};
    bool quick = false;
    // The file: its status once read, and the protected path it is judged under.
    struct stat st {};
    bool statted = false;
    std::optional<std::string> path = {};
    std::optional<bool> knownFolder = {};
    std::optional<Status> status = {};  // read once, as the steps ask for it
    bool leader = false;
    pid_t process_ = 0;  // the opener's process (its thread group)
    pid_t process() const { return process_; }
};

// One event from a group (this source's, or a kept one).
void AccessSteps::handleEvent(Reply& reply, const fanotify_event_metadata& md, std::uint64_t wanted, pid_t self) {
    const pid_t pid = static_cast<pid_t>(md.pid);
    reply.tid = pid;
    // A layout this program does not know (a newer kernel's), or an event it did not ask
    // for: not judged, so answered as an internal error is (refused to a tool's run, and
    // to a run not known).
    if (md.vers != FANOTIFY_METADATA_VERSION || !(md.mask & wanted))
        return reply.send(Answer::of(AnswerReason::unknownEvent, {.outsideEveryRun = outsideEveryRunAtHandOrNot(pid)}));
    try {
        take(reply, pid, self);
    } catch (...) {
        // Before it was handed on: answered as an access that could not be judged.
        if (!reply.done)
            reply.send(Answer::of(AnswerReason::internalError, {.outsideEveryRun = outsideEveryRunAtHandOrNot(pid)}));
    }
}

// One open (or, from the pre-content group, one read, write or truncation) waiting for
// its answer: each step in turn may answer it; the last hands it to the handler.
void AccessSteps::take(Reply& reply, pid_t tid, pid_t self) {
    static constexpr Step steps[] = {&AccessSteps::fromThisProgram, &AccessSteps::notFollowed,
                                     &AccessSteps::outsideEveryRunFirst, &AccessSteps::identify,
                                     &AccessSteps::answeredByTheOther, &AccessSteps::fromOwnThread,
                                     &AccessSteps::judgedQuickly, &AccessSteps::handOn};
    reply.tid = tid;
    Taking t{reply, tid, self, core_->selection(), reply.from == From::content};
    for (const Step step : steps)
        if (auto answer = (this->*step)(t)) return reply.send(*answer, t.path ? std::string_view(*t.path) : std::string_view());
}

std::optional<Answer> AccessSteps::fromThisProgram(Taking& t) {
    if (t.tid == t.self) return Answer::of(AnswerReason::ownProcess);
    return std::nullopt;
}

std::optional<Answer> AccessSteps::notFollowed(Taking& t) {
    if (!core_->isOpen()) return closingAnswer(*core_, *st_, t.process());
    if (!t.selection->subscribed(EventType::authOpen)) return Answer::of(AnswerReason::notSubscribed);
    return std::nullopt;
}

// A process whose record is at hand may be judged here, without the queue. A thread id
// the directory holds a live record for leads its own process, which is not this one (its
// leader was seen above): no need to ask the kernel.
// The record is taken without asking the kernel whether the process connector left an
// exec, exit or change of user unread: a refusal may rest on it (none of those takes a
// process out of an AI tool's run), anything let through is confirmed first.
// A muted process, or one that may open any file (a program outside every AI tool's run),
// is let through before the file is even told: its handle, and its path where it is not
// known, are the costliest steps here.
std::optional<Answer> AccessSteps::outsideEveryRunFirst(Taking& t) {
    t.quick = static_cast<bool>(t.selection->quick);
    if (!t.quick) return std::nullopt;
    auto& directory = core_->backend->directory();
    t.record = directory.cachedUnconfirmed(t.tid);
    if (t.record && t.selection->mayOpenAnyFile(*t.record)) {
        if (directory.confirms(*t.record)) return Answer::of(AnswerReason::outsideEveryRun);
        t.record.reset();
        t.quick = false;  // its record is not current: the handler reads it again
    }
    return std::nullopt;
}

// A file of the selected folders is judged under the path it is known by, whatever path
// reached it (moved out, linked, a renamed folder, another mount): found by its handle
// (one call; or by its inode, then its handle telling it from a file given that inode
// number since, where the kernel gives no unique mount ids). Another file only when its
// path is selected (read back only then: the costliest step here).
std::optional<Answer> AccessSteps::identify(Taking& t) {
    const int fd = t.reply.fd;
    if (files_) {
        if (auto told = files_->protectedPathByHandle(fd)) {
            if (*told) {
                t.path = std::move((*told)->path);
                t.knownFolder = (*told)->folder;
            }
        } else if ((t.statted = ::fstat(fd, &t.st) == 0)) {
            t.path = files_->protectedPathOf(fd, t.st);
        }
    }
    if (t.path) return std::nullopt;
    if (!t.content) t.path = pathOfDescriptor(fd);
    // A marked file no longer known (or no longer protected) is let through. Judged by path
    // alone, a path that cannot be read is not judged: answered as an internal error is.
    if (!t.path && !files_ && !t.content) return Answer::of(AnswerReason::internalError, {.outsideEveryRun = outsideEveryRunAtHand(t.tid)});
    if (!t.path || !t.selection->selectsPath(*t.path)) return Answer::of(AnswerReason::notProtected);
    return std::nullopt;
}

// An open heard by both groups is judged once: the second gets the first's answer.
std::optional<Answer> AccessSteps::answeredByTheOther(Taking& t) {
    Reply& reply = t.reply;
    if (st_->bothGroupsLately(reply.from) || (files_ && reply.from == From::opens && files_->wholeMarked())) {
        if (auto given = st_->answeredByTheOther(t.tid, *t.path, reply.from))
            return Answer::of(AnswerReason::sameAnswer, {.allowedBefore = *given});
        reply.tid = t.tid;
        reply.path = *t.path;
    }
    return std::nullopt;
}

// A thread of this process: this program's own opens never wait for it. A thread that
// leads its own group is another process.
std::optional<Answer> AccessSteps::fromOwnThread(Taking& t) {
    t.leader = t.record || ::syscall(SYS_tgkill, t.tid, t.tid, 0) == 0;
    if (!t.leader && ::syscall(SYS_tgkill, t.self, t.tid, 0) == 0) return Answer::of(AnswerReason::ownProcess);
    t.process_ = t.leader ? t.tid : core_->reader.threadGroupOf(t.tid).value_or(t.tid);
    return std::nullopt;
}

// The client's quick judgement, from the record at hand.
std::optional<Answer> AccessSteps::judgedQuickly(Taking& t) {
    if (!t.quick) return std::nullopt;
    auto& directory = core_->backend->directory();
    if (!t.record) t.record = directory.cachedUnconfirmed(t.process());
    if (!t.record) return std::nullopt;
    if (t.selection->mayOpenAnyFile(*t.record)) {
        if (directory.confirms(*t.record)) return Answer::of(AnswerReason::outsideEveryRun);
        return std::nullopt;
    }
    Message m;
    m.id = core_->nextID();
    m.type = EventType::authOpen;
    m.seenAt = Clock::now();
    m.deadline = m.seenAt + std::chrono::duration_cast<Clock::duration>(core_->options().authDeadline);
    m.process = std::move(*t.record);
    t.record.reset();
    m.event.file = File{*t.path, std::nullopt};
    if (t.content) m.event.openFlags = openRead | openWrite;
    if (auto answer = (*t.selection->quick)(m, statusOf(t)))
        if (!answer->allows() || directory.confirms(m.process)) return answer;
    return std::nullopt;
}

AccessSteps::Status& AccessSteps::statusOf(Taking& t) {
    if (!t.status) t.status.emplace(t.statted ? Status(t.reply.fd, t.st) : Status(t.reply.fd, t.knownFolder));
    return *t.status;
}

// Queued for the handler, with a deadline: the watchdog answers it from then on, if
// nobody else does. Nothing is answered here unless the source stops or the queue is full.
std::optional<Answer> AccessSteps::handOn(Taking& t) {
    Reply& reply = t.reply;
    const int fd = reply.fd;
    Status& status = statusOf(t);
    const std::optional<uid_t> owner = status.owner();
    const bool folder = status.folder();
    const std::optional<FileID> opened = status.id();
    const pid_t process = t.process();

    const std::uint64_t id = core_->nextID();
    bool stopping = false, admitted = false, first = false;
    Clock::time_point deadline;
    {
        std::lock_guard g(st_->lock);
        stopping = st_->stopping;
        if (!stopping && st_->admitLocked(process)) {
            admitted = true;
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(core_->options().authDeadline);
            st_->holds.emplace(id, 1);  // the handler's
            st_->pending.emplace(id, PermissionState::Pending{fd, deadline, t.tid, process, reply.from, reply.path, reply.to, *t.path});
            // Alone in arrival order, due before a message whose deadline was moved: the
            // watchdog waits for that one.
            first = st_->pending.size() == 1 && !st_->movedDue.empty() && deadline < st_->movedDue.begin()->first;
            reply.done = true;
        }
    }
    if (first) st_->changed.notify_all();
    if (stopping) return closingAnswer(*core_, *st_, process);
    if (!admitted) return Answer::of(AnswerReason::overflow, {.outsideEveryRun = outsideEveryRunAtHand(process)});
    // A read, write or truncation: the file, to tell a read of it by the call the reader
    // waits in.
    std::optional<std::pair<dev_t, ino_t>> file;
    if (t.content && (t.statted || ::fstat(fd, &t.st) == 0)) file.emplace(t.st.st_dev, t.st.st_ino);
    core_->queue.async([core = core_, st = st_, id, tid = t.tid, deadline, path = std::move(*t.path), owner, folder,
                        file, opened] { deliver(core, st, id, tid, deadline, path, owner, folder, file, opened); });
    return std::nullopt;
}

// On the channel's queue: the message is built (the opener waits, so /proc holds it)
// and handed to the handler.
void AccessSteps::deliver(const std::shared_ptr<ChannelCore>& core, const std::shared_ptr<PermissionState>& st, std::uint64_t id,
                          pid_t tid, Clock::time_point deadline, const std::string& path, std::optional<uid_t> owner,
                          bool folder, std::optional<std::pair<dev_t, ino_t>> content, std::optional<FileID> opened) {
    auto selection = core->selection();
    if (!st->isPending(id)) {  // the watchdog was first
        st->unhold(id, AnswerReason::unanswered, nullptr);
        return;
    }
    Message m;
    m.id = id;
    m.type = EventType::authOpen;
    m.deadline = deadline;
    m.seenAt = deadline - std::chrono::duration_cast<Clock::duration>(core->options().authDeadline);
    const pid_t process = core->reader.threadGroupOf(tid).value_or(tid);
    auto& directory = core->backend->directory();
    const auto changes = directory.changes();
    if (auto p = directory.cached(process)) {
        m.process = std::move(*p);
    } else if (auto read = core->reader.process(process)) {
        directory.remember(*read, changes);
        m.process = std::move(*read);
    } else {
        m.process.token.pid = process;
    }
    m.event.file = File{path, owner, opened};
    // Opening a folder never writes it; an open whose modes cannot be read asks for both.
    // Through the pre-content group, a read of the file by a read call is a read; any
    // other access (a write, a truncation, a fault of a mapping) is judged as both.
    m.event.openFlags = folder    ? openRead
                        : content ? core->reader.pendingContentAccess(tid, content->first, content->second)
                                        .value_or(openRead | openWrite)
                                  : core->reader.pendingOpenFlags(tid).value_or(openRead | openWrite);
    auto message = std::make_shared<const Message>(std::move(m));
    AnswerReason why = AnswerReason::unanswered;
    bool handed = true;
    try {
        handed = core->deliverNow(message);
    } catch (const std::exception& e) {
        why = AnswerReason::internalError;
        core->log(LogLevel::error, logEvent("handler-failed"), std::string("gestionnaire d'autorisation en échec : ") + e.what());
    } catch (...) {
        why = AnswerReason::internalError;
        core->log(LogLevel::error, logEvent("handler-failed"), "gestionnaire d'autorisation en échec");
    }
    // No rule concerns it: no longer selected (Protection turned off meanwhile, say), let
    // through; or the client closed before or while the handler ran, answered as the
    // stop answers (closingAnswer).
    if (!handed) {
        if (!core->isOpen())
            st->unhold(id, AnswerReason::stopping, [&](pid_t p) { return closingAnswer(*core, *st, p); });
        else
            st->unhold(id, AnswerReason::notSubscribed, [](pid_t) { return Answer::of(AnswerReason::notSubscribed); });
        return;
    }
    st->unhold(id, why, [&](pid_t p) { return selection->answerUnjudged(p, why); });
}

}  // namespace quorrin::es::kernel
