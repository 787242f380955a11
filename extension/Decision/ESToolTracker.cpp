#include "extension/Decision/ESToolTracker.hpp"

#include <algorithm>

namespace quorrin {

const ESToolTracker::Entry* ESToolTracker::find(const Table& table, ESProcessKey key) {
    auto it = table.find(key.pid);
    if (it == table.end() || it->second.version != key.version) return nullptr;
    return &it->second;
}

void ESToolTracker::dropStale(ESProcessKey key) {
    for (Table* table : {&toolOf_, &roots_}) {
        auto it = table->find(key.pid);
        if (it != table->end() && it->second.version != key.version) table->erase(it);
    }
}

std::optional<std::string> ESToolTracker::tool(ESProcessKey of) const {
    std::lock_guard guard(lock_);
    if (auto* e = find(toolOf_, of)) return e->tool;
    return std::nullopt;
}

std::optional<std::string> ESToolTracker::toolAt(ESProcessKey of, double now) const {
    std::lock_guard guard(lock_);
    if (auto* e = find(toolOf_, of)) return e->tool;
    auto it = ended_.find(of.pid);
    if (it == ended_.end() || it->second.version != of.version) return std::nullopt;
    if (!(now - it->second.at <= keptAfterExit)) return std::nullopt;
    return it->second.tool;
}

std::optional<std::string> ESToolTracker::toolOfId(std::int32_t pid, double now) const {
    std::lock_guard guard(lock_);
    if (auto it = toolOf_.find(pid); it != toolOf_.end()) return it->second.tool;
    auto it = ended_.find(pid);
    if (it == ended_.end() || !(now - it->second.at <= keptAfterExit)) return std::nullopt;
    return it->second.tool;
}

std::optional<ESToolTracker::IdRun> ESToolTracker::runOfIdSince(std::int32_t pid, double since, double now) const {
    std::lock_guard guard(lock_);
    if (auto it = toolOf_.find(pid); it != toolOf_.end()) return IdRun{it->second.tool, it->second.session};
    auto it = ended_.find(pid);
    if (it == ended_.end()) return std::nullopt;
    if (since > 0 ? it->second.at < since : !(now - it->second.at <= keptAfterExit)) return std::nullopt;
    return IdRun{it->second.tool, it->second.session};
}

std::optional<ESToolTracker::IdRun> ESToolTracker::newestRun() const {
    std::lock_guard guard(lock_);
    const Entry* newest = nullptr;
    for (const auto& [_, entry] : toolOf_)
        if (!newest || entry.session.version > newest->session.version) newest = &entry;
    if (!newest) return std::nullopt;
    return IdRun{newest->tool, newest->session};
}

bool ESToolTracker::heldByARunSince(std::int32_t pid, double since) const {
    std::lock_guard guard(lock_);
    if (toolOf_.contains(pid)) return true;
    if (auto it = ended_.find(pid); it != ended_.end() && !(it->second.at < since)) return true;
    // A mark outlives its process until the oldest go: one of any version counts, its own
    // program unread or forked from one that was.
    return unknown_.contains(pid);
}

bool ESToolTracker::mayHaveForgotten(double since) const {
    std::lock_guard guard(lock_);
    return forgotten_ && !(*forgotten_ < since - keptAfterExit);
}

std::optional<ESProcessKey> ESToolTracker::session(ESProcessKey of) const {
    std::lock_guard guard(lock_);
    if (auto* e = find(toolOf_, of)) return e->session;
    return std::nullopt;
}

std::optional<std::string> ESToolTracker::exec(ESProcessKey process, ESProcessKey parent,
                                               std::optional<std::string> tool) {
    std::lock_guard guard(lock_);
    dropStale(process);
    std::optional<Entry> inherited;
    if (auto* e = find(toolOf_, parent)) {
        inherited = *e;
    } else if (auto* own = find(toolOf_, process)) {
        inherited = *own;
    }
    // A process of a tool's run stays that run's whatever it runs: a program copied under
    // another tool's name takes neither that tool's name nor its exceptions.
    if (tool && !inherited) {
        toolOf_[process.pid] = Entry{process.version, *tool, process};
        roots_[process.pid] = Entry{process.version, *tool, process};
        return tool;
    }
    if (inherited) toolOf_[process.pid] = Entry{process.version, inherited->tool, inherited->session};
    return std::nullopt;
}

void ESToolTracker::fork(ESProcessKey parent, ESProcessKey child) {
    std::lock_guard guard(lock_);
    dropStale(child);
    if (find(toolOf_, child)) return;
    if (auto* e = find(toolOf_, parent)) {
        Entry inherited = *e;
        inherited.version = child.version;
        toolOf_[child.pid] = std::move(inherited);
        return;
    }
    if (auto it = unknown_.find(parent.pid); it != unknown_.end() && it->second.version == parent.version)
        markUnknownLocked(child, true);
}

void ESToolTracker::markUnknown(ESProcessKey process) {
    std::lock_guard guard(lock_);
    if (find(toolOf_, process)) return;
    auto it = unknown_.find(process.pid);
    markUnknownLocked(process, it != unknown_.end() && it->second.version == process.version && it->second.forked);
}

void ESToolTracker::markUnknownLocked(ESProcessKey process, bool forked) {
    unknown_[process.pid] = Unknown{process.version, forked};
    unknownOrder_.emplace_back(process.pid, process.version);
    const auto current = [&](const std::pair<std::int32_t, std::uint64_t>& mark) {
        auto it = unknown_.find(mark.first);
        return it != unknown_.end() && it->second.version == mark.second;
    };
    while (unknown_.size() > unknownLimit && !unknownOrder_.empty()) {
        if (current(unknownOrder_.front())) unknown_.erase(unknownOrder_.front().first);
        unknownOrder_.pop_front();
    }
    // Marks that went at their process's exit, dropped from the order now and then.
    if (unknownOrder_.size() > 2 * unknownLimit)
        std::erase_if(unknownOrder_, [&](const auto& mark) { return !current(mark); });
}

bool ESToolTracker::programUnread(ESProcessKey process) const {
    std::lock_guard guard(lock_);
    if (find(toolOf_, process)) return false;
    auto it = unknown_.find(process.pid);
    return it != unknown_.end() && it->second.version == process.version;
}

bool ESToolTracker::unknown(ESProcessKey process) const {
    std::lock_guard guard(lock_);
    if (find(toolOf_, process)) return false;
    auto it = unknown_.find(process.pid);
    return it != unknown_.end() && it->second.version == process.version && it->second.forked;
}

std::optional<std::string> ESToolTracker::trace(ESProcessKey tracer, ESProcessKey target) {
    std::lock_guard guard(lock_);
    dropStale(target);
    if (find(toolOf_, target)) return std::nullopt;
    auto* e = find(toolOf_, tracer);
    if (!e) return std::nullopt;
    Entry joined = *e;
    joined.version = target.version;
    toolOf_[target.pid] = joined;
    return joined.tool;
}

void ESToolTracker::seed(ESProcessKey process, const std::string& tool, bool root,
                         std::optional<ESProcessKey> session) {
    std::lock_guard guard(lock_);
    dropStale(process);
    ESProcessKey run = process;
    if (session) {
        run = *session;
    } else if (auto* e = find(toolOf_, process); e && !root && e->tool == tool) {
        run = e->session;
    }
    toolOf_[process.pid] = Entry{process.version, tool, run};
    if (root) roots_[process.pid] = Entry{process.version, tool, run};
}

void ESToolTracker::rememberEnded(std::int32_t pid, Ended ended) {
    const double at = ended.at;
    // Forget the exits that are too old to matter, and the oldest ones beyond the limit.
    while (!endedOrder_.empty() &&
           (at - endedOrder_.front().second > rememberedAfterExit || endedOrder_.size() >= endedLimit)) {
        auto [oldPid, oldAt] = endedOrder_.front();
        endedOrder_.pop_front();
        if (auto it = ended_.find(oldPid); it != ended_.end() && it->second.at == oldAt) {
            ended_.erase(it);
            forgotten_ = std::max(forgotten_.value_or(oldAt), oldAt);
        }
    }
    ended_.insert_or_assign(pid, std::move(ended));
    endedOrder_.emplace_back(pid, at);
}

std::optional<std::string> ESToolTracker::exit(ESProcessKey process, std::optional<double> at) {
    std::lock_guard guard(lock_);
    // Whatever version is recorded under this id, that process has ended: an earlier
    // holder of the id is gone since the id was reused.
    std::optional<std::string> ended;
    if (auto* r = find(roots_, process)) ended = r->tool;
    // Kept as ended under the version it was tracked with, whichever the exit names: one of
    // them was read wrong (a fork read after its process ended, a record of an earlier holder
    // of the pid), and a change of the process is judged by its own event's version.
    if (auto it = toolOf_.find(process.pid); it != toolOf_.end() && at) {
        const Entry& e = it->second;
        rememberEnded(process.pid, Ended{e.version, e.tool, *at, e.session});
    }
    toolOf_.erase(process.pid);
    roots_.erase(process.pid);
    // An unknown mark outlives its process: what it did may be judged after its exit.
    return ended;
}

std::vector<ESProcessKey> ESToolTracker::tracked() const {
    std::lock_guard guard(lock_);
    std::vector<ESProcessKey> out;
    out.reserve(toolOf_.size());
    for (const auto& [pid, entry] : toolOf_) out.push_back(ESProcessKey{pid, entry.version});
    return out;
}

std::size_t ESToolTracker::trackedCount() const {
    std::lock_guard guard(lock_);
    return toolOf_.size();
}

std::size_t ESToolTracker::rootCount() const {
    std::lock_guard guard(lock_);
    return roots_.size();
}

}  // namespace quorrin
