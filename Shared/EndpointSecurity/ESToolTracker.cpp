/*
 * Keeps two tables under one lock: the tool each tracked process belongs to, and the processes
 * that began a run. Forks and execs carry a tool from parent to child, seeding adds processes
 * already running, and an exit clears both tables. Entries are stored by pid with the version
 * beside them, so a lookup with another version finds nothing.
 */
#include "Shared/EndpointSecurity/ESToolTracker.hpp"

namespace quorrin {

const ESToolTracker::Entry* ESToolTracker::find(const Table& table, ESProcessKey key) {
    auto it = table.find(key.pid);
    if (it == table.end() || it->second.version != key.version) return nullptr;
    return &it->second;
}

// Callers hold the lock. Both tables are cleared because a fork or exec may go on to write only
// toolOf_, or neither, which would leave an earlier holder's root in place.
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

std::optional<std::string> ESToolTracker::exec(ESProcessKey process, ESProcessKey parent,
                                               std::optional<std::string> tool) {
    std::lock_guard guard(lock_);
    dropStale(process);
    std::optional<std::string> inherited;
    // The parent's tool comes first; the process's own entry, left by a fork or an earlier exec,
    // serves when the parent is not tracked.
    if (auto* e = find(toolOf_, parent)) {
        inherited = e->tool;
    } else if (auto* own = find(toolOf_, process)) {
        inherited = own->tool;
    }
    if (tool) {
        toolOf_[process.pid] = Entry{process.version, *tool};
        // Tool A executed inside a run of B, or outside any run, becomes a root; A inside A adds
        // none.
        if (!inherited || *inherited != *tool) {
            roots_[process.pid] = Entry{process.version, *tool};
            return tool;
        }
        return std::nullopt;
    }
    if (inherited) toolOf_[process.pid] = Entry{process.version, *inherited};
    return std::nullopt;
}

void ESToolTracker::fork(ESProcessKey parent, ESProcessKey child) {
    std::lock_guard guard(lock_);
    dropStale(child);
    if (auto* e = find(toolOf_, parent)) {
        std::string t = e->tool;
        toolOf_[child.pid] = Entry{child.version, std::move(t)};
    }
}

void ESToolTracker::seed(ESProcessKey process, const std::string& tool, bool root) {
    std::lock_guard guard(lock_);
    dropStale(process);
    toolOf_[process.pid] = Entry{process.version, tool};
    if (root) roots_[process.pid] = Entry{process.version, tool};
}

std::optional<std::string> ESToolTracker::exit(ESProcessKey process) {
    std::lock_guard guard(lock_);
    // Whatever version is recorded under this id, that process has ended: an earlier
    // holder of the id is gone since the id was reused.
    std::optional<std::string> ended;
    // The version must match: a root of version 5 is not answered for an exit of version 6, yet it
    // is erased below.
    if (auto* r = find(roots_, process)) ended = r->tool;
    toolOf_.erase(process.pid);
    roots_.erase(process.pid);
    return ended;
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
