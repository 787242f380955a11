// The accesses the permission source holds: taken out once, answered once, each with its
// deadline, its holds and the bounds of what may wait (see PermissionState.hpp).
#include "extension/Kernel/linux/PermissionState.hpp"

namespace quorrin::es::kernel {

using Clock = PermissionState::Clock;

bool PermissionState::bothGroupsLately(From from) const {
    if (from == From::content) return false;
    if (from == From::whole || from == From::kept) return true;
    const auto now = Clock::now().time_since_epoch().count();
    const auto kept = std::chrono::duration_cast<Clock::duration>(answerKept).count();
    return now - wholeSeen.load(std::memory_order_relaxed) < kept ||
           now - answerKeptAt.load(std::memory_order_relaxed) < kept;
}

void PermissionState::remember(pid_t tid, const std::string& path, From from, bool allow) {
    if (from == From::content || path.empty()) return;
    const auto now = Clock::now();
    std::lock_guard g(answeredLock);
    if (answered.size() >= answeredLimit)
        std::erase_if(answered, [&](const auto& e) { return now - e.second.at > answerKept; });
    if (answered.size() >= answeredLimit) return;
    answered.insert_or_assign(answeredKey(tid, path), Answered{from, allow, now});
    if (from == From::whole || from == From::kept)
        answerKeptAt.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

// The answer the other group gave this thread's open of `path` a moment ago, taken once.
std::optional<bool> PermissionState::answeredByTheOther(pid_t tid, const std::string& path, From from) {
    if (from == From::content) return std::nullopt;
    std::lock_guard g(answeredLock);
    auto it = answered.find(answeredKey(tid, path));
    if (it == answered.end()) return std::nullopt;
    const Answered a = it->second;
    if (a.from == from || Clock::now() - a.at > answerKept) return std::nullopt;
    answered.erase(it);
    return a.allow;
}

// Takes an unanswered message out (lock held); nothing when it is not waiting.
std::optional<PermissionState::Pending> PermissionState::takeLocked(std::uint64_t id) {
    std::optional<Pending> taken;
    if (auto it = pending.find(id); it != pending.end()) {
        taken = it->second;
        pending.erase(it);
    } else if (auto m = moved.find(id); m != moved.end()) {
        taken = m->second;
        moved.erase(m);
        movedDue.erase({taken->deadline, id});
    } else {
        return std::nullopt;
    }
    const Pending& p = *taken;
    if (auto n = pendingOf.find(p.process); n != pendingOf.end() && --n->second == 0) pendingOf.erase(n);
    ++inFlight;
    return taken;
}

// Room for one more access of `process` (lock held); counted when there is.
bool PermissionState::admitLocked(pid_t process) {
    if (pending.size() + moved.size() >= pendingLimit) return false;
    auto& n = pendingOf[process];
    if (n >= perProcessLimit) return false;
    ++n;
    return true;
}

bool PermissionState::note(std::uint64_t id, std::string text) {
    {
        std::lock_guard g(lock);
        Pending* p = nullptr;
        if (auto it = pending.find(id); it != pending.end())
            p = &it->second;
        else if (auto m = moved.find(id); m != moved.end())
            p = &m->second;
        if (!p) return false;
        p->note = std::move(text);
    }
    rewriteLedger();
    return true;
}

void PermissionState::rewriteLedger() {
    if (!ledger) return;
    std::lock_guard order(ledgerLock);
    std::vector<HeldLedger::Entry> entries;
    {
        std::lock_guard g(lock);
        for (const auto* list : {&pending, &moved})
            for (const auto& [_, p] : *list) {
                if (p.note.empty()) continue;
                std::string name;
                if (p.to) {
                    if (auto k = keptNames.find(p.to.get()); k != keptNames.end()) name = k->second;
                } else if (p.from == From::opens) {
                    name = opensName;
                } else if (p.from == From::content) {
                    name = contentName;
                }
                // The group of whole filesystems is never kept: what waits there goes with it.
                if (!name.empty()) entries.push_back({std::move(name), p.fd, p.note});
            }
    }
    ledger.write(entries);
}

bool PermissionState::finish(const Pending& p, Answer answer) {
    remember(p.tid, p.path, p.from, answer.allows());
    const bool ok = reply(p.fd, answer, p.from, p.to.get(), p.process, p.file);
    // Answered: out of the ledger (after the answer: an entry the next instance finds
    // answered already is not taken for one it refuses).
    if (!p.note.empty()) rewriteLedger();
    bool wake = false;
    {
        std::lock_guard g(lock);
        wake = --inFlight == 0 && stopping;
    }
    if (wake) changed.notify_all();  // only stop() waits for this
    return ok;
}

RespondResult PermissionState::answer(std::uint64_t id, Answer answer) {
    std::optional<Pending> p;
    {
        std::lock_guard g(lock);
        p = takeLocked(id);
        if (!p) return holds.contains(id) ? RespondResult::errDuplicateResponse : RespondResult::errNotFound;
    }
    return finish(*p, answer) ? RespondResult::success : RespondResult::errInternal;
}

// Moves the watchdog's instant for an unanswered message; false when it is not waiting.
bool PermissionState::extend(std::uint64_t id, Clock::time_point until) {
    {
        std::lock_guard g(lock);
        if (auto it = pending.find(id); it != pending.end()) {
            auto node = pending.extract(it);
            node.mapped().deadline = until;
            moved.insert(std::move(node));
        } else if (auto m = moved.find(id); m != moved.end()) {
            movedDue.erase({m->second.deadline, id});
            m->second.deadline = until;
        } else {
            return false;
        }
        movedDue.emplace(until, id);
    }
    changed.notify_all();
    return true;
}

// The unanswered message due first (lock held); nothing when none waits.
std::optional<std::pair<Clock::time_point, std::uint64_t>> PermissionState::firstDueLocked() const {
    std::optional<std::pair<Clock::time_point, std::uint64_t>> first;
    if (!pending.empty()) first.emplace(pending.begin()->second.deadline, pending.begin()->first);
    if (!movedDue.empty() && (!first || *movedDue.begin() < *first)) first = *movedDue.begin();
    return first;
}

bool PermissionState::isPending(std::uint64_t id) {
    std::lock_guard g(lock);
    return pending.contains(id) || moved.contains(id);
}

void PermissionState::hold(std::uint64_t id) {
    std::lock_guard g(lock);
    if (auto it = holds.find(id); it != holds.end()) ++it->second;
}

// Drops one hold; a message nobody holds any more that is still unanswered is answered
// by `answerOf` its process (called without the lock); without one, or where it throws,
// as `why` answers a process not known to be outside every run. True when that happened.
bool PermissionState::unhold(std::uint64_t id, AnswerReason why, const std::function<Answer(pid_t)>& answerOf) {
    std::optional<Pending> p;
    {
        std::lock_guard g(lock);
        auto it = holds.find(id);
        if (it == holds.end()) return false;
        if (--it->second > 0) return false;
        holds.erase(it);
        p = takeLocked(id);
    }
    if (!p) return false;
    Answer answer = Answer::of(why);
    try {
        if (answerOf) answer = answerOf(p->process);
    } catch (...) {
    }
    finish(*p, answer);
    return true;
}

bool outsideEveryRunAt(ChannelCore& core, pid_t process) {
    auto selection = core.selection();
    auto& directory = core.backend->directory();
    auto record = directory.cachedUnconfirmed(process);
    return record && selection->mayOpenAnyFile(*record) && directory.confirms(*record);
}

bool outsideEveryRunAtOrNot(ChannelCore& core, pid_t process) noexcept {
    try {
        return outsideEveryRunAt(core, process);
    } catch (...) {
        return false;
    }
}

Answer closingAnswer(ChannelCore& core, const PermissionState& st, pid_t process) noexcept {
    if (!st.kept && !st.earlierKept) return Answer::of(AnswerReason::notSubscribed);
    bool outside = false;
    try {
        outside = outsideEveryRunAt(core, process);
    } catch (...) {
    }
    return Answer::of(AnswerReason::stopping, {.outsideEveryRun = outside});
}

}  // namespace quorrin::es::kernel
