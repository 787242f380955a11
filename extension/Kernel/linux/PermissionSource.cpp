// Open authorisations from a fanotify permission group.
//
// Only the selected folders and the files known in them are marked (by the watch of the
// protected files), so that opens elsewhere never leave the kernel; a filesystem is marked
// whole only until they are, or where they cannot all be. Every open of a marked object
// waits until this source answers it, so the reading thread does as little as it can: it
// allows at once the opens of this process and those outside the selected paths, and hands
// the others to the channel's queue with a deadline.
// It never opens a file (a path is read back from /proc/self/fd, which is not on a marked
// filesystem), never logs, and takes only locks that are held for a few memory
// operations. Whatever gets no judgement — still unanswered at its deadline, past the
// bound of waiting accesses, failed in its handler or left unanswered by it — is answered
// by the channel's default judge (refused without one). Every answer, whoever gave it, is
// written by the channel's one writer (ChannelCore::answer) under its reason.
//
// A second group, of the pre-content class, has a mark on each protected file (the watch of
// the protected files puts them): a read or a write through a descriptor, and a truncation by
// path, wait for it too. They are judged as an open for reading and writing, so a descriptor
// an AI tool got without its own open being judged (inherited or passed to it) reads nothing,
// and `truncate` cannot empty the file; in Ask mode they are asked like an open (a "once"
// answer lets the same process through for a while). A descriptor opened before the file was
// marked is not held by the kernel: what is read through it is not judged.
// While a tool runs, every read of a protected file waits for this source, whoever reads: the
// kernel sends one pre-content event per read, and leaves an event out only by an ignore mark
// on the file, its mount or its filesystem, never by the process. The judgement of an open
// cannot stand for the reads that follow it: that same event is all the kernel gives of a
// truncation by path, and of a read through a descriptor that reached a tool's run without an
// open of its own (handed down at the tool's start, sent over a socket with SCM_RIGHTS, taken
// with pidfd_getfd: no listener hears the last two, they show only afterwards in /proc), and
// an ignore mark that spared the user's reads would spare those too. A read of an ordinary
// process is answered on the reading thread from the record at hand (about a microsecond); the
// rest of what it costs the reader is the kernel's round trip (the file opened for the event,
// and the wake-ups of this thread and of the reader).
//
// Its parts: PermissionState.hpp (what waits for an answer), AccessSteps.hpp (the judgement
// of one access on the reading thread), KeptGroups.hpp (the groups kept across restarts).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "extension/Kernel/linux/AccessSteps.hpp"
#include "extension/Kernel/linux/GroupOrder.hpp"
#include "extension/Kernel/linux/KeptGroups.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/PermissionState.hpp"
#include "extension/Kernel/linux/QuietGate.hpp"
#include "extension/System/ServiceStarter.hpp"

namespace quorrin::es::kernel {
namespace {

using Clock = std::chrono::steady_clock;

class FanotifyPermissions final : public PermissionSource {
public:
    // `kept`: the groups an earlier instance kept (taken from the service manager's store).
    FanotifyPermissions(std::shared_ptr<ChannelCore> core, std::shared_ptr<PermissionState> state,
                        std::unique_ptr<ProtectedFilesWatch> files, std::vector<LinuxBackend::Options::KeptGroup> kept)
        : core_(std::move(core)),
          st_(std::move(state)),
          files_(std::move(files)),
          quiet_(core_.get(), st_->group.get(), st_->whole.get(), st_->content.get(), files_.get()) {
        // The group of executions an earlier instance kept goes to the quiet, which keeps its
        // own; the protected files' groups are kept and adopted here.
        int keptExecutions = -1;
        std::string keptExecutionsName;
        std::erase_if(kept, [&](const LinuxBackend::Options::KeptGroup& group) {
            if (!group.name.starts_with(servicestart::kExecutionsGroupPrefix)) return false;
            if (keptExecutions >= 0) {
                ::close(group.fd);
                if (core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(group.name);
            } else {
                keptExecutions = group.fd;
                keptExecutionsName = group.name;
            }
            return true;
        });
        quiet_.keepExecutions(keptExecutions, keptExecutionsName);
        keptGroups_.nameOwnGroups();
        keptGroups_.adoptKeptGroups(std::move(kept));
        // With none taken back, this program's groups are kept from the start. Otherwise only
        // once they hold what those taken back held (KeptGroups::retireKept), just before these
        // go: the store never holds the groups of a start killed before that, so however fast
        // the starts follow one another it holds one set that covers the protected files, two
        // for a moment, never a pile.
        if (!st_->earlierKept)
            keptGroups_.keepGroups();
        else if (files_)
            files_->wholeHeldElsewhere(true);
        reader_ = std::thread([this] { readLoop(); });
        watchdog_ = std::thread([this] { watch(); });
    }
    ~FanotifyPermissions() override { stop(); }

    bool mark(const Filesystem& fs) override;
    void unmark(const Filesystem& fs) override;
    void setQuietWatch(QuietWatch watch) override { quiet_.setWatch(std::move(watch)); }
    void holdToolCode(const std::vector<std::string>& files) override { quiet_.holdToolCode(files); }
    void resumeKeptGroups() override { keptGroups_.resume(); }
    QuietState setQuiet(QuietState wanted) override { return quiet_.set(wanted); }
    QuietState quietState() const override { return quiet_.state(); }
    QuietState resumeQuiet(std::uint64_t lastLift) override { return quiet_.resume(lastLift); }
    bool executionsKept() const override { return quiet_.kept(); }
    void follow(const std::vector<std::string>& folders) override {
        if (files_) files_->follow(folders);
    }

    bool extend(std::uint64_t id, Clock::time_point until) override {
        return st_->extend(id, until) || (files_ && files_->extend(id, until));
    }
    bool note(std::uint64_t id, std::string text) override {
        return st_->note(id, text) || (files_ && files_->note(id, std::move(text)));
    }
    RespondResult answer(std::uint64_t id, Answer answer) override {
        const RespondResult r = st_->answer(id, answer);
        if (r == RespondResult::errNotFound && files_) return files_->answer(id, answer);
        return r;
    }
    void retain(std::uint64_t id) override {
        st_->hold(id);
        if (files_) files_->retain(id);
    }
    void release(std::uint64_t id) override {
        auto selection = core_->selection();
        st_->unhold(id, AnswerReason::unanswered,
                    [&](pid_t process) { return selection->answerUnjudged(process, AnswerReason::unanswered); });
        if (files_) files_->release(id);
    }

    void stop() override;

private:
    void drainAllowing(From from);
    // The reading thread: this source's groups, the executions held while quiet, the kept
    // groups.
    void readLoop();
    // The watchdog: what is past its deadline is answered unjudged.
    void watch();

    std::shared_ptr<ChannelCore> core_;
    std::shared_ptr<PermissionState> st_;
    std::unique_ptr<ProtectedFilesWatch> files_;  // none: judged by path alone
    QuietGate quiet_;
    AccessSteps steps_{core_, st_, files_.get()};
    KeptGroups keptGroups_{core_, st_, files_.get(), steps_};
    std::thread reader_, watchdog_;
};

// The watch of the protected files marks the filesystem whole, then only the selected
// folders and their files once it has walked them. Without it, the whole filesystem stays
// marked and its files are judged by their path alone.
bool FanotifyPermissions::mark(const Filesystem& fs) {
    bool marked = files_ && files_->mark(fs);
    if (!marked) {
        if (files_)
            core_->log(LogLevel::error, LogFields{{"event", "filesystem-not-watched-by-inode"}, {"filesystem", fs.path}},
                       std::string("fichiers protégés non suivis par inode sur ") + fs.path + " : " +
                                            std::strerror(errno));
        marked = ::fanotify_mark(st_->whole.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_PERM | FAN_ONDIR,
                                 AT_FDCWD, fs.path.c_str()) == 0;
    }
    if (marked) quiet_.added(fs);
    return marked;
}

void FanotifyPermissions::unmark(const Filesystem& fs) {
    quiet_.removed(fs);
    ::fanotify_mark(st_->whole.get(), FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                    fs.path.c_str());
    if (files_) files_->unmark(fs);
}

void FanotifyPermissions::stop() {
    {
        std::unique_lock g(st_->lock);
        if (st_->stopping) return;
        st_->stopping = true;
    }
    // Groups kept for the next start are left loud (the protected files' marks back, no
    // ignore mark, executions not held) while the reading thread still answers this
    // program's own opens.
    if (st_->kept) quiet_.stop();
    // First, while its own opens (walking the folders) are still answered.
    if (files_) files_->stop();
    st_->changed.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(st_->wake.get(), &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    if (watchdog_.joinable()) watchdog_.join();
    quiet_.stop();
    std::vector<PermissionState::Pending> held;
    {
        std::unique_lock g(st_->lock);
        for (auto& [_, p] : st_->pending) held.push_back(p);
        for (auto& [_, p] : st_->moved) held.push_back(p);
        st_->pending.clear();
        st_->moved.clear();
        st_->movedDue.clear();
        st_->changed.wait(g, [&] { return st_->inFlight == 0; });
    }
    // Kept groups: what this program took is answered as an access nobody judged (let
    // through only outside every run); what is still queued waits for the next start.
    // Otherwise what waits is let through, as the kernel would at the groups' close.
    for (const auto& p : held)
        st_->reply(p.fd, closingAnswer(*core_, *st_, p.process), p.from,
                   p.to.get(), p.process, p.file);
    keptGroups_.stop();
    if (st_->kept) {
        st_->group.reset();
        st_->whole.reset();
        st_->content.reset();
        return;
    }
    // No new event after this; what is already queued is allowed, and closing the
    // groups lets through anything left.
    ::fanotify_mark(st_->whole.get(), FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
    ::fanotify_mark(st_->group.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    drainAllowing(From::whole);
    drainAllowing(From::opens);
    if (st_->content) {
        ::fanotify_mark(st_->content.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        drainAllowing(From::content);
    }
    st_->group.reset();
    st_->whole.reset();
    st_->content.reset();
}

void FanotifyPermissions::drainAllowing(From from) {
    alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
    while (readHeldEvents(st_->groupOf(from), buffer.data(), buffer.size(), [&](const fanotify_event_metadata& md) {
               st_->reply(md.fd, Answer::of(AnswerReason::notSubscribed), from, nullptr, md.pid, {});
           }) > 0) {
    }
}

void FanotifyPermissions::readLoop() {
    keepPace();
    alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
    const pid_t self = ::getpid();
    // The pre-content group, when there is one, is polled too (a descriptor of -1 is
    // left out by poll), and the group of whole filesystems.
    // And the executions held while quiet: answered first, each a moment.
    // Then the groups an earlier instance kept, while there are any.
    constexpr std::size_t own = 6;
    std::vector<pollfd> fds;
    std::vector<KeptGroups::KeptGroup> kept;
    bool rebuild = true;
    for (;;) {
        if (rebuild) {
            rebuild = false;
            kept = keptGroups_.keptSnapshot();
            fds = {{st_->group.get(), POLLIN, 0},   {st_->wake.get(), POLLIN, 0},
                   {st_->content.get(), POLLIN, 0}, {st_->whole.get(), POLLIN, 0},
                   {quiet_.executions(), POLLIN, 0}, {st_->rescan.get(), POLLIN, 0}};
            for (const auto& k : kept) fds.push_back({k.fd->get(), POLLIN, 0});
            keptGroups_.settleParked(!kept.empty(), self);
        }
        int r = ::poll(fds.data(), fds.size(), kept.empty() ? -1 : 200);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[5].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(st_->rescan.get(), &count, sizeof count);
            rebuild = true;
        }
        if (fds[4].revents & POLLIN) quiet_.answerExecutions(self);
        for (const From from : {From::opens, From::whole, From::content}) {
            const bool content = from == From::content;
            const pollfd& p = fds[content ? 2 : from == From::whole ? 3 : 0];
            if (p.fd < 0 || !(p.revents & POLLIN)) continue;
            const std::uint64_t wanted = content ? kPreAccess : FAN_OPEN_PERM;
            // EINTR, EAGAIN, or EMFILE and the like: the kernel has already refused that
            // event; go on.
            const ssize_t n = readHeldEvents(p.fd, buffer.data(), buffer.size(), [&](const fanotify_event_metadata& md) {
                Reply reply{st_.get(), md.fd, from, false, 0, {}};
                steps_.handleEvent(reply, md, wanted, self);
            });
            if (from == From::whole && n > 0)
                st_->wholeSeen.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        }
        bool keptReadable = false;
        for (std::size_t i = 0; i < kept.size() && own + i < fds.size(); ++i)
            if (fds[own + i].revents & POLLIN) keptReadable = keptGroups_.readKept(kept[i], buffer, self) || keptReadable;
        if (!kept.empty()) {
            if (keptGroups_.closeSuperseded(kept)) rebuild = true;
            keptGroups_.retireKept(kept, keptReadable);
            if (kept.empty()) rebuild = true;
            // The time-out of the rules' wait is looked at on the next round.
            if (!keptGroups_.resumed()) rebuild = true;
        }
    }
}

// Needs no wake-up per event: with nothing waiting it sleeps one answer time, and
// anything that arrives meanwhile is due later than that. Only an arrival due before a
// message whose deadline was moved later, and a deadline moved, wake it.
void FanotifyPermissions::watch() {
    const auto answerTime = std::chrono::duration_cast<Clock::duration>(core_->options().authDeadline);
    std::unique_lock g(st_->lock);
    while (!st_->stopping) {
        const auto first = st_->firstDueLocked();
        if (!first) {
            st_->changed.wait_for(g, answerTime);
            continue;
        }
        const auto [due, id] = *first;  // copied: the entry may go while waiting
        if (due > Clock::now()) {
            st_->changed.wait_until(g, due);
            continue;
        }
        const auto p = st_->takeLocked(id);
        g.unlock();
        Answer answer = Answer::of(AnswerReason::deadline);
        try {
            answer = core_->selection()->answerUnjudged(p->process, AnswerReason::deadline);
        } catch (...) {
        }
        st_->finish(*p, answer);
        g.lock();
    }
}

}  // namespace

std::unique_ptr<PermissionSource> makePermissionSource(const std::shared_ptr<ChannelCore>& core, std::string& error) {
    auto state = std::make_shared<PermissionState>();
    state->core = core.get();
    // An unlimited queue: the kernel allows, unjudged, a permission event that does not fit
    // in a full one. This source bounds what waits itself (PermissionState::pendingLimit).
    state->group.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID | FAN_UNLIMITED_QUEUE,
                                       O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK));
    if (!state->group) {
        error = std::string("fanotify_init : ") + std::strerror(errno);
        return nullptr;
    }
    state->group.reset(placeGroup(state->group.release(), GroupRank::opens));
    state->whole.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID | FAN_UNLIMITED_QUEUE,
                                       O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK));
    if (!state->whole) {
        error = std::string("fanotify_init : ") + std::strerror(errno);
        return nullptr;
    }
    state->whole.reset(placeGroup(state->whole.release(), GroupRank::whole));
    state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    state->rescan.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake || !state->rescan) {
        error = std::string("eventfd : ") + std::strerror(errno);
        return nullptr;
    }
    // Held messages keep their event's descriptor open, and the kernel refuses an open whose
    // event cannot get a descriptor.
    raiseDescriptorLimit();
    // Reads, writes and truncations of the protected files; without it (an older kernel),
    // only their opens are judged.
    state->content.reset(::fanotify_init(FAN_CLASS_PRE_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID | FAN_UNLIMITED_QUEUE,
                                         O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK));
    state->content.reset(placeGroup(state->content.release(), GroupRank::content));
    if (!state->content)
        core->log(LogLevel::error, logEvent("content-group-unavailable"),
                  std::string("lectures par descripteur et troncatures non jugées : fanotify_init : ") +
                                       std::strerror(errno));
    // What an earlier instance kept: the changes it left waiting for a question are undone by
    // the watch as it starts, before it keeps or empties anything.
    auto kept = core->backend->takeKeptGroups();
    std::vector<HeldLedger::Entry> changes;
    std::erase_if(kept, [&](const LinuxBackend::Options::KeptGroup& group) {
        if (!group.name.starts_with(undoLedgerPrefix)) return false;
        for (auto& entry : HeldLedger::read(group.fd))
            if (!entry.undo.empty()) changes.push_back(std::move(entry));
        ::close(group.fd);
        if (core->options().forgetKeptGroup) core->options().forgetKeptGroup(group.name);
        return true;
    });
    std::string why;
    auto files =
        makeProtectedFilesWatch(core, why, state->content.get(), state->group.get(), state->whole.get(), changes);
    if (!files) {
        core->log(LogLevel::error, logEvent("inode-watch-unavailable"), "fichiers protégés jugés sous leur chemin seulement : " + why);
        if (!changes.empty())
            core->log(LogLevel::error, logEvent("left-changes-not-undone"),
                      std::to_string(changes.size()) +
                          " changement(s) laissé(s) en attente d'une question par l'instance précédente : non défait(s)");
    }
    return std::make_unique<FanotifyPermissions>(core, std::move(state), std::move(files), std::move(kept));
}

}  // namespace quorrin::es::kernel
