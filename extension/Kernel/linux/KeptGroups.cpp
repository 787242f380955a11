// The permission source's groups kept across its restarts (see KeptGroups.hpp).
#include "extension/Kernel/linux/KeptGroups.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "extension/Kernel/linux/GroupOrder.hpp"

namespace quorrin::es::kernel {

// Hands this source's groups of the protected files (their opens, their reads and writes)
// to the service manager to keep for the next start. Not the group of whole filesystems
// nor that of executions: while they waited for the next start, whatever that start opens
// or executes there (its libraries, its own program) would wait for it too.
void KeptGroups::keepGroups() {
    const auto& keep = core_->options().keepGroup;
    if (!keep || st_->kept) return;
    bool all = keep(st_->opensName, st_->group.get());
    if (all && st_->content) all = keep(st_->contentName, st_->content.get());
    st_->kept = all;
    if (all && files_) files_->keepMarksOnStop();
    if (!all)
        core_->log(LogLevel::error, logEvent("groups-not-kept"), std::string("groupes fanotify non confiés au gestionnaire de services : un "
                                                "redémarrage laissera passer les accès le temps de reprendre (") +
                                        std::strerror(errno) + ")");
}

void KeptGroups::nameOwnGroups() {
    const std::string suffix =
        "-" + std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
    st_->opensName = "fanotify-opens" + suffix;
    if (st_->content) st_->contentName = "fanotify-content" + suffix;
    // The ledger of accesses held for a question goes to the store at once, with no access
    // in it yet: the groups it names may join the store later (KeptGroups::retireKept).
    const auto& keep = core_->options().keepGroup;
    if (!keep) return;
    auto ledger = HeldLedger::make();
    if (ledger && keep(std::string(heldLedgerPrefix) + suffix.substr(1), ledger.fd()))
        st_->ledger = std::move(ledger);
    else
        core_->log(LogLevel::error, logEvent("held-ledger-unavailable"),
                   "registre des accès en attente d'une question non confié au gestionnaire de services : un "
                   "redémarrage pendant une question la refusera sans l'inscrire au journal");
    // The same for the changes told after the fact (renames, creations, removals).
    if (!files_) return;
    auto undos = HeldLedger::make();
    if (undos && keep(std::string(undoLedgerPrefix) + suffix.substr(1), undos.fd()))
        files_->keepUndosIn(std::move(undos));
    else
        core_->log(LogLevel::error, logEvent("undo-ledger-unavailable"),
                   "registre des changements en attente d'une question non confié au gestionnaire de services : "
                   "un redémarrage pendant une question laissera le changement fait, sans l'inscrire au journal");
}

// The groups an earlier instance kept. What it had taken and not answered when it ended
// waits in them for good (the kernel matches an answer to its descriptor number, which
// went with that program): refused here first, an open or a read nobody judged, by every
// number it could have had. What it held for a question and wrote down in its ledger is
// refused first by its own number, and its note handed on to be journaled.
void KeptGroups::adoptKeptGroups(std::vector<LinuxBackend::Options::KeptGroup> groups) {
    std::vector<HeldLedger::Entry> held;
    std::erase_if(groups, [&](const LinuxBackend::Options::KeptGroup& group) {
        if (!group.name.starts_with(heldLedgerPrefix)) return false;
        auto entries = HeldLedger::read(group.fd);
        held.insert(held.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
        ::close(group.fd);
        if (core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(group.name);
        return true;
    });
    if (groups.empty()) return;
    std::atomic<std::size_t> orphans{0};
    std::vector<std::string> names;
    std::vector<std::thread> answering;  // one per group: some hundreds of ms each
    for (auto& group : groups) {
        auto fd = std::make_shared<const Fd>(placeGroup(
            group.fd, group.name.starts_with("fanotify-content-") ? GroupRank::content : GroupRank::kept));
        KeptGroup kept{group.name, fd, false};
        if (group.name.starts_with("fanotify-content-"))
            kept.content = true;
        else if (!group.name.starts_with("fanotify-opens-")) {
            // Not one of this program's groups: given back to the store's close.
            if (core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(group.name);
            continue;
        }
        const int flags = ::fcntl(fd->get(), F_GETFL);
        if (flags >= 0) ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK);
        {
            std::lock_guard g(st_->lock);
            st_->keptNames[fd.get()] = group.name;
        }
        // Refused by its own number: taken by the kernel, it was still waiting.
        for (const auto& entry : held)
            if (entry.group == group.name &&
                core_->answer(fd->get(), entry.fd, Answer::of(AnswerReason::earlierInstance), 0, {}, false)) {
                ++orphans;
                core_->leftByEarlierInstance(entry.note);
            }
        answering.emplace_back([this, fd, &orphans] {
            orphans += core_->answerLeftByEarlierInstance(fd->get(), Answer::of(AnswerReason::earlierInstance));
        });
        names.push_back(group.name);
        kept_.push_back(std::move(kept));
    }
    for (auto& thread : answering) thread.join();
    supersedeOlderStarts();
    st_->earlierKept = !kept_.empty();
    constructedAt_ = Clock::now();
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
    core_->log(LogLevel::notice,
               LogFields{{"event", "kept-groups-adopted"}, {"groups", std::to_string(names.size())},
                         {"unanswered", std::to_string(orphans.load())}},
               "groupes fanotify de l'instance précédente repris (" + list +
                                     ") : leurs accès attendent les règles ; " + std::to_string(orphans.load()) +
                                     " accès laissé(s) sans réponse par cette instance, refusé(s)");
}

std::optional<std::pair<std::uint64_t, std::string>> KeptGroups::startOf(const std::string& name) {
    std::string_view rest(name);
    for (std::string_view prefix : {"fanotify-opens-", "fanotify-content-"})
        if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    if (rest.size() == name.size()) return std::nullopt;
    const auto dash = rest.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
    std::uint64_t time = 0;
    for (char c : rest.substr(dash + 1)) {
        if (c < '0' || c > '9' || time > (UINT64_MAX - 9) / 10) return std::nullopt;
        time = time * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return std::pair{time, std::string(rest)};
}

void KeptGroups::flushMarks(const KeptGroup& kept) const {
    ::fanotify_mark(kept.fd->get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    ::fanotify_mark(kept.fd->get(), FAN_MARK_FLUSH | FAN_MARK_MOUNT, 0, AT_FDCWD, nullptr);
    ::fanotify_mark(kept.fd->get(), FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
}

// Groups of several earlier starts are in the store when a start was killed after it kept
// its own groups and before it closed those it had taken back. Its own were kept only once
// they held what those held (KeptGroups::retireKept), and it took their marks away at once:
// the newest start's groups are the ones that hold. The others lose their marks now (no new
// access waits in them) and go as soon as nothing waits in them any more, so that a storm
// of restarts leaves one set of groups in the store, not one more per kill. Where a start
// cannot be told from its name, or the newest start kept fewer kinds of groups than an
// older one, every group stays as it is.
void KeptGroups::supersedeOlderStarts() {
    std::optional<std::uint64_t> newest;
    std::string newestSuffix;
    for (const auto& k : kept_) {
        const auto start = startOf(k.name);
        if (!start) return;
        if (!newest || start->first > *newest) {
            newest = start->first;
            newestSuffix = start->second;
        }
    }
    bool newestOpens = false, newestContent = false, olderContent = false;
    for (const auto& k : kept_) {
        const bool isNewest = startOf(k.name)->second == newestSuffix;
        if (isNewest) (k.content ? newestContent : newestOpens) = true;
        else if (k.content) olderContent = true;
    }
    if (!newestOpens || (olderContent && !newestContent)) return;
    std::size_t superseded = 0;
    for (auto& k : kept_) {
        if (startOf(k.name)->second == newestSuffix) continue;
        k.superseded = true;
        flushMarks(k);
        ++superseded;
    }
    if (superseded > 0)
        core_->log(LogLevel::notice,
                   LogFields{{"event", "kept-groups-superseded"}, {"groups", std::to_string(superseded)}},
                   "groupes fanotify de démarrages plus anciens que le dernier : leurs marques retirées, fermés dès "
                   "que rien n'y attend");
}

bool KeptGroups::closeSuperseded(std::vector<KeptGroup>& kept) {
    std::vector<KeptGroup> going;
    {
        std::lock_guard g(keptLock_);
        // One reference in kept_, one in the reading thread's snapshot; any other is a reply's.
        // Nothing queued either: marks gone, nothing new comes.
        std::erase_if(kept_, [&](const KeptGroup& k) {
            if (!k.superseded || k.fd.use_count() > 2) return false;
            pollfd p{k.fd->get(), POLLIN, 0};
            if (::poll(&p, 1, 0) != 0) return false;
            going.push_back(k);
            return true;
        });
    }
    if (going.empty()) return false;
    std::erase_if(kept, [&](const KeptGroup& k) {
        return std::any_of(going.begin(), going.end(), [&](const KeptGroup& g) { return g.fd == k.fd; });
    });
    {
        std::lock_guard g(st_->lock);
        for (const auto& k : going) st_->keptNames.erase(k.fd.get());
    }
    // Pre-content groups first, as in retireKept.
    std::stable_partition(going.begin(), going.end(), [](const KeptGroup& k) { return k.content; });
    for (auto& k : going) {
        const std::string name = k.name;
        k.fd.reset();
        if (core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(name);
    }
    if (kept_.empty()) st_->earlierKept = false;
    core_->log(LogLevel::notice,
               LogFields{{"event", "superseded-kept-groups-closed"}, {"groups", std::to_string(going.size())}},
               std::to_string(going.size()) + " groupe(s) fanotify d'un démarrage plus ancien fermé(s)");
    return true;
}

// A kept group, once this program's own groups hold what it held, goes: its marks first
// (no new access waits for it), then, once nothing more is queued, the group.
void KeptGroups::retireKept(std::vector<KeptGroup>& kept, bool readable) {
    if (kept.empty() || !resumed_.load()) return;
    const auto now = Clock::now();
    if (!keptFlushed_) {
        const auto since = Clock::time_point(Clock::duration(resumedAt_.load(std::memory_order_relaxed)));
        const bool walked = !files_ || !files_->wholeMarked();
        if (!walked && now - since < keptLifetime) return;
        // Groups of starts older than the newest still wait for what they hold (accesses
        // parked until the rules, or answered by the user): this program's own join the store
        // only once those are gone. Killed meanwhile, it leaves the next start the newest
        // start's groups and the older ones, as it found them; kept now, it would leave one
        // more start's, and a storm of restarts would pile them up until the store refuses.
        if (supersededLeft() && now - since < keptLifetime) {
            if (!deferLogged_) {
                deferLogged_ = true;
                core_->log(LogLevel::notice, logEvent("own-groups-kept-later"),
                           "groupes fanotify de cette instance confiés au gestionnaire de services une fois fermés "
                           "ceux des démarrages plus anciens");
            }
            return;
        }
        // This program's groups hold what the earlier ones held: kept in their place before
        // those lose their marks.
        if (files_) files_->wholeHeldElsewhere(false);
        keepGroups();
        for (const auto& k : kept) flushMarks(k);
        keptFlushed_ = true;
        return;
    }
    if (readable || awaitingAnswers()) return;
    std::vector<KeptGroup> going;
    {
        std::lock_guard g(keptLock_);
        going.swap(kept_);
    }
    kept.clear();
    st_->earlierKept = false;
    // Closed in the order the kernel reports to them (pre-content groups first): a group
    // whose marks an access still pins while it waits for an earlier group's answer would
    // wait for that answer to be released.
    std::stable_partition(going.begin(), going.end(), [](const KeptGroup& k) { return k.content; });
    for (auto& k : going) {
        const std::string name = k.name;
        k.fd.reset();
        if (core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(name);
    }
    core_->log(LogLevel::notice, logEvent("kept-groups-closed"), "groupes fanotify de l'instance précédente fermés : les accès protégés sont jugés "
                                 "par ceux de cette instance");
}

bool KeptGroups::supersededLeft() {
    std::lock_guard g(keptLock_);
    return std::any_of(kept_.begin(), kept_.end(), [](const KeptGroup& k) { return k.superseded; });
}

// An access read from a kept group and not answered yet (judged by a handler, asked to the
// user) holds the group through its reply. Closed and taken from the store now, the group
// would live on in this program alone, and a kill then lets through what it still holds: the
// kernel allows whatever a closing group has not answered, and an access that waited in it
// since before this program's own marks were placed finds no other group after it. So the
// group stays in the store until each of those is answered: killed meanwhile, this program
// leaves them to the next start, which refuses them (and journals those it had noted).
bool KeptGroups::awaitingAnswers() {
    std::size_t waiting = 0;
    {
        std::lock_guard g(keptLock_);
        // One reference in kept_, one in the reading thread's snapshot; any other is a reply's.
        for (const auto& k : kept_) waiting += static_cast<std::size_t>(std::max(0L, k.fd.use_count() - 2));
    }
    if (waiting > 0 && !awaitingLogged_) {
        awaitingLogged_ = true;
        core_->log(LogLevel::notice, LogFields{{"event", "kept-groups-awaiting-answers"}, {"accesses", std::to_string(waiting)}},
                   "groupes fanotify de l'instance précédente gardés jusqu'à la réponse de " + std::to_string(waiting) +
                       " accès qu'ils retiennent");
    }
    return waiting > 0;
}

// A kept group's events: this program's own opens are let through at once; the others
// wait for the rules (parked), then are judged as this source's own are.
bool KeptGroups::readKept(const KeptGroup& kept, std::array<char, 16384>& buffer, pid_t self) {
    return readHeldEvents(kept.fd->get(), buffer.data(), buffer.size(), [&](const fanotify_event_metadata& md) {
               const pid_t pid = static_cast<pid_t>(md.pid);
               Reply reply{st_.get(), md.fd, kept.content ? From::content : From::kept, false, pid, {}, kept.fd};
               if (!resumed_.load()) {
                   if (ownThread(pid, self))
                       reply.send(Answer::of(AnswerReason::ownProcess));
                   else if (parked_.size() < parkedLimit)
                       parked_.push_back(Parked{std::move(reply), pid});
                   else
                       reply.send(Answer::of(AnswerReason::overflow, {.outsideEveryRun = steps_.outsideEveryRunAtHand(pid)}));
                   return;
               }
               steps_.handleEvent(reply, md, kept.content ? kPreAccess : FAN_OPEN_PERM, self);
           }) > 0;
}

bool KeptGroups::ownThread(pid_t tid, pid_t self) {
    return tid == self || (::syscall(SYS_tgkill, tid, tid, 0) != 0 && ::syscall(SYS_tgkill, self, tid, 0) == 0);
}

void KeptGroups::resume() {
    if (resumed_.exchange(true)) return;
    resumedAt_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(st_->rescan.get(), &one, sizeof one);
}

void KeptGroups::settleParked(bool anyKept, pid_t self) {
    // Waited long enough for the rules: judged with those in place.
    if (anyKept && !resumed_.load() && Clock::now() - constructedAt_ > keptLifetime) {
        core_->log(LogLevel::error, logEvent("kept-groups-rules-missing"), "règles de Protection attendues en vain : les accès retenus par "
                                    "l'instance précédente sont jugés sans elles");
        resume();
    }
    if (resumed_.load() && !parked_.empty()) {
        for (auto& parked : parked_) {
            try {
                steps_.take(parked.reply, parked.process, self);
            } catch (...) {
                if (!parked.reply.done)
                    parked.reply.send(Answer::of(AnswerReason::internalError,
                                                 {.outsideEveryRun = steps_.outsideEveryRunAtHandOrNot(parked.process)}));
            }
        }
        parked_.clear();
    }
}

void KeptGroups::stop() {
    for (auto& parked : parked_)
        parked.reply.send(Answer::of(AnswerReason::stopping, {.outsideEveryRun = steps_.outsideEveryRunAtHand(parked.process)}));
    parked_.clear();
    std::lock_guard g(keptLock_);
    kept_.clear();
}

}  // namespace quorrin::es::kernel
