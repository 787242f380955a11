// Reports the changes of the protected folders after the fact, and answers those left
// unjudged: see ChangeReports.hpp.
#include "extension/Kernel/linux/ChangeReports.hpp"

#include <fcntl.h>
#include <sys/stat.h>


namespace quorrin::es::kernel {
namespace {

// What no answer reached is undone for a tool's run or an unknown one, as the channel's
// default judge says. A process not known when its change was seen, or no longer running
// under its pid (ended, or another in its place: the judge would speak of that one), is
// not known: its change is undone.
std::shared_ptr<PendingUndos> pendingUndos(const std::shared_ptr<ChannelCore>& core, std::function<void()> wake) {
    return std::make_shared<PendingUndos>(
        [core](pid_t pid, std::uint64_t version, AnswerReason why) {
            const auto now = version != 0 && core->options().processes ? core->options().processes->record(pid)
                                                                        : std::nullopt;
            const Answer answer = now && now->startTime == version ? core->selection()->answerUnjudged(pid, why)
                                                                    : Answer::of(why);
            core->counted(answer, pid);
            return answer;
        },
        [core](LogLevel level, const LogFields& fields, std::string_view format, const std::vector<LogArg>& args) {
            core->log(level, fields, format, args);
        },
        std::move(wake));
}

}  // namespace

ChangeReports::ChangeReports(std::shared_ptr<ChannelCore> core, const ProtectedFiles& files,
                             std::shared_ptr<KeptLinks> kept, MountOf mountOf, std::function<void()> wake)
    : core_(std::move(core)),
      files_(files),
      kept_(std::move(kept)),
      mountOf_(std::move(mountOf)),
      undos_(pendingUndos(core_, std::move(wake))) {}

RespondResult ChangeReports::answer(std::uint64_t id, Answer answer) {
    bool notUndone = false;
    const bool taken =
        undos_->settle(id, answer,
                       [this](LogLevel level, const LogFields& fields, std::string_view format,
                              const std::vector<LogArg>& args) { core_->log(level, fields, format, args); },
                       &notUndone);
    if (!taken) return RespondResult::errNotFound;
    core_->counted(answer);
    return notUndone ? RespondResult::notUndone : RespondResult::success;
}

// The process of an event as /proc has it now, unless it has ended (its pid may then be
// another process's).
std::optional<Process> ChangeReports::runningProcess(pid_t pid, const Parsed& event) const {
    auto p = core_->reader.process(pid);
    if (p && endedSince(event)) p.reset();
    return p;
}

// A folder descriptor (O_PATH) from an event's folder record.
std::shared_ptr<Fd> ChangeReports::folderOf(const Record& r) const {
    if (!r.present()) return nullptr;
    auto mount = mountOf(r.fsid);
    Fd fd(mount ? openHandle(mount->get(), r, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
    return fd ? std::make_shared<Fd>(std::move(fd)) : nullptr;
}

// What undoing an event's change takes: the filesystem, the file's key, and the folders
// it was in and is in now (for a creation, the folder it was made in).
std::optional<Undo> ChangeReports::undoOf(Undo::Kind kind, const Parsed& info) const {
    auto mount = mountOf(info.self.fsid);
    if (!mount) return std::nullopt;
    Undo u;
    u.kind = kind;
    u.mount = std::move(mount);
    u.key = keyOf(info.self);
    const Record& now = kind == Undo::Kind::rename ? info.to : info.directory;
    u.to = folderOf(now);
    u.toName = std::string(now.name);
    if (kind == Undo::Kind::rename) {
        u.from = folderOf(info.from);
        u.fromName = std::string(info.from.name);
    }
    return u;
}

// A rename that the handler judges after the fact (undone when refused): a known file
// moved anywhere, or another file moved into a known folder.
void ChangeReports::reportRename(pid_t pid, const Parsed& info, const std::optional<ProtectedFiles::Known>& before,
                                 const std::optional<std::string>& over) {
    if (!core_->selection()->subscribed(EventType::authRename)) return;
    std::optional<std::string> source;
    if (before) {
        source = before->path;
    } else if (info.to.present() && info.from.present()) {
        auto into = files_.byKey(keyOf(info.to));
        if (!into || !into->folder) return;
        if (auto from = pathOf(info.from)) source = joined(*from, info.from.name);
    }
    if (!source) return;
    auto undo = undoOf(Undo::Kind::rename, info);
    if (!undo) return;
    // Where it went: the new name the event gives, else the file's own path now.
    std::optional<NewPath> destination;
    Fd file(openHandle(undo->mount->get(), info.self, O_PATH | O_CLOEXEC));
    if (auto to = info.to.present() ? pathOf(info.to) : std::nullopt) {
        destination = NewPath{File{*to, std::nullopt}, std::string(info.to.name)};
    } else if (auto now = file ? pathOfDescriptor(file.get()) : std::nullopt;
               now && now->starts_with('/') && !now->ends_with(" (deleted)")) {
        const auto slash = now->find_last_of('/');
        destination = NewPath{File{slash == 0 ? std::string("/") : now->substr(0, slash), std::nullopt},
                              now->substr(slash + 1)};
    }
    struct stat st {};
    const std::optional<uid_t> owner = file && ::fstat(file.get(), &st) == 0 ? std::optional<uid_t>(st.st_uid) : std::nullopt;
    undo->folder = file && S_ISDIR(st.st_mode);
    undo->kept = kept_;
    if (over) undo->overKey = *over;
    Event e;
    e.file = File{*source, owner};
    e.newPath = std::move(destination);
    judgeAfterTheFact(EventType::authRename, pid, info, std::move(e), std::move(*undo));
}

// A file or folder made in a known folder, judged after the fact (removed when refused).
void ChangeReports::reportMade(pid_t pid, const Parsed& info, const std::string& path, bool folder,
                               const std::optional<std::string>& lost) {
    if (!core_->selection()->subscribed(EventType::authCreate)) return;
    auto undo = undoOf(Undo::Kind::create, info);
    if (!undo || !undo->to) return;
    undo->folder = folder;
    undo->kept = kept_;
    // Given back its name once this one is removed.
    if (lost && *lost != undo->key) undo->overKey = *lost;
    struct stat st {};
    Event e;
    e.file = File{path, ::fstatat(undo->to->get(), undo->toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                            ? std::optional<uid_t>(st.st_uid)
                            : std::nullopt};
    judgeAfterTheFact(EventType::authCreate, pid, info, std::move(e), std::move(*undo));
}

// A name removed in the protected folders, judged after the fact: a known file is linked back
// from the link kept of it when refused. What nothing can give back — a file made and removed
// before the watch knew it (or below a folder it had not walked yet), a folder, a file no link
// was kept of, one whose folder went with it — is judged all the same, beyond undo: refused,
// it is told as not undone.
void ChangeReports::reportRemoved(pid_t pid, const Parsed& info, const std::optional<ProtectedFiles::Known>& known,
                                  const std::string& path) {
    if (!core_->selection()->subscribed(EventType::authUnlink)) return;
    const auto keptLink = known && !known->folder ? kept_->find(keyOf(info.self)) : std::nullopt;
    auto undo = undoOf(Undo::Kind::unlink, info);
    if (!known || known->folder || !keptLink || !undo || !undo->to)
        return reportBeyondUndo(pid, info, std::move(undo), path,
                                !known          ? "fichier pas encore suivi, rien n'en est gardé"
                                : known->folder ? "dossier, rien ne le rend"
                                : !keptLink     ? "aucun lien gardé"
                                                : "son dossier est supprimé");
    undo->kept = kept_;
    // The file's owner, from the link kept of it: whose file it was when the process that
    // removed it is no longer known (ended before its events were read) says whose rules
    // judge the removal — without it, nobody's, and the removal would stand unjudged.
    struct stat st {};
    const bool owned = keptLink->folder && *keptLink->folder &&
                       ::fstatat(keptLink->folder->get(), keptLink->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    Event e;
    e.file = File{path, owned ? std::optional<uid_t>(st.st_uid) : std::nullopt};
    judgeAfterTheFact(EventType::authUnlink, pid, info, std::move(e), std::move(*undo));
}

// A removal nothing can be given back from, within the bound of those waiting. Its owner is
// the folder's it was removed from (the file is gone): whose folder it is says whose rules
// judge it when its process is no longer known.
void ChangeReports::reportBeyondUndo(pid_t pid, const Parsed& info, std::optional<Undo> undo, const std::string& path,
                                     std::string why) {
    if (beyondWaiting_->load() >= beyondUndoLimit) {
        if (dropped_++ == 0 && !droppedSaid_) {
            droppedSaid_ = true;
            core_->log(LogLevel::error,
                       LogFields{{"event", "removals-dropped"}, {"limit", std::to_string(beyondUndoLimit)}},
                       "suppressions dans les dossiers protégés trop nombreuses : au-delà de " +
                           std::to_string(beyondUndoLimit) +
                           " en attente, celles que rien ne peut défaire ne sont plus jugées");
        }
        return;
    }
    logDropped();
    Undo u = undo ? std::move(*undo) : Undo{};
    u.kind = Undo::Kind::unlink;
    u.key = keyOf(info.self);
    u.kept = nullptr;
    u.overKey.clear();
    u.beyond = std::move(why);
    ++*beyondWaiting_;
    u.waiting = std::shared_ptr<const void>(nullptr, [count = beyondWaiting_](const void*) { --*count; });
    struct stat st {};
    const bool owned = u.to && ::fstat(u.to->get(), &st) == 0;
    Event e;
    e.file = File{path, owned ? std::optional<uid_t>(st.st_uid) : std::nullopt};
    judgeAfterTheFact(EventType::authUnlink, pid, info, std::move(e), std::move(u));
}

// How many removals were dropped, once their flood is over (or at the stop): the flood's
// beginning is said once in the program's life, its count at each end.
void ChangeReports::logDropped() {
    if (dropped_ == 0) return;
    core_->log(LogLevel::error, LogFields{{"event", "removals-dropped-count"}, {"count", std::to_string(dropped_)}},
               "{} suppressions dans les dossiers protégés non jugées (trop nombreuses à la fois)", {pub(dropped_)});
    dropped_ = 0;
}

void ChangeReports::stop() {
    late_.stop();
    logDropped();
}

void ChangeReports::judgeAfterTheFact(EventType type, pid_t pid, const Parsed& info, Event event, Undo undo) {
    Message m;
    m.type = type;
    m.afterTheFact = true;
    m.id = core_->nextID();
    m.seenAt = std::chrono::steady_clock::now();
    m.deadline = m.seenAt +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(core_->options().authDeadline);
    m.event = std::move(event);
    const std::uint64_t id = m.id;
    undo.pid = pid;
    // The process as it is now (or as its record was kept once it ended): an answer given
    // without judgement later must not be another process's that took its pid meanwhile.
    std::optional<Process> alive = runningProcess(pid, info);
    if (alive) {
        undo.pidVersion = alive->token.pidVersion;
    } else if (auto ended = core_->backend->directory().find(pid)) {
        undo.pidVersion = ended->token.pidVersion;
    }
    undos_->add(id, std::move(undo), m.deadline);
    // Once delivered, the delivery's hold goes: unanswered and not retained, it is judged
    // as such. When no rule concerns it any more (the client closed before or while the
    // handler ran, or the change is no longer selected: Protection turned off meanwhile,
    // say), nothing is undone.
    auto delivered = [undos = undos_, id](bool handed) {
        if (!handed) {
            undos->settle(id, Answer::of(AnswerReason::notSubscribed), {});
            return;
        }
        undos->release(id);
    };
    if (!core_->isOpen()) return delivered(false);
    postInOrder(std::move(m), pid, std::move(alive), std::move(delivered));
}

// These changes reach the handler in the order they were made (an undo may need the one
// before it done), through a queue of their own: a process ended already (a short-lived
// mv, rm or ln) has its record from the connector, which may not have reported its start
// yet, and is awaited there, so that no open the handler judges waits behind it. Not
// known then, it is judged unknown.
void ChangeReports::postInOrder(Message m, pid_t pid, std::optional<Process> alive, std::function<void(bool)> delivered) {
    late_.async([core = core_, m = std::move(m), pid, alive = std::move(alive),
                 delivered = std::move(delivered)]() mutable {
        // The process events before the change, so that the handler knows the run and
        // decides these in order (a run not known yet would be decided later).
        core->backend->directory().awaitHandledUpTo(m.seenAt, std::chrono::seconds(3));
        if (!alive) alive = core->backend->directory().find(pid);
        if (alive) {
            m.process = std::move(*alive);
        } else {
            m.process.token.pid = pid;
            m.process.token.auditUID = static_cast<uid_t>(-1);
            m.process.responsible = m.process.token;
        }
        core->post(std::make_shared<const Message>(std::move(m)), std::move(delivered));
    });
}

void ChangeReports::reportLink(pid_t pid, const Parsed& info, const ProtectedFiles::Known& known, const std::string& folder,
                               std::string_view name) {
    auto selection = core_->selection();
    if (!selection->subscribed(EventType::notifyLink)) return;
    Message m;
    m.type = EventType::notifyLink;
    m.id = core_->nextID();
    m.seenAt = std::chrono::steady_clock::now();
    m.event.file = File{known.path, std::nullopt};
    m.event.newPath = NewPath{File{folder, std::nullopt}, std::string(name)};
    postInOrder(std::move(m), pid, runningProcess(pid, info));
}

}  // namespace quorrin::es::kernel
