/*
 * Keeps a process list in one map under one mutex, so one thread can change the list while another
 * reads it. Readers copy their answer out before the lock is released, so a result stays as it was
 * when the entry is later replaced or removed. A pid that is not in the map reads as a process
 * that is gone.
 */
#include "platform/process/ProcessTable.hpp"

namespace quorrin {

void ProcessTable::add(pid_t pid, pid_t parent, std::optional<std::string> executable, std::vector<std::string> arguments,
                       uid_t effectiveUID, std::uint64_t startTime) {
    std::lock_guard g(lock_);
    // The entry is replaced whole, and the tracer goes back to 0, so setTracer() has to come after
    // add().
    entries_[pid] = Entry{ProcessRecord{pid, parent, effectiveUID, startTime}, std::move(executable), std::move(arguments)};
}

void ProcessTable::remove(pid_t pid) {
    std::lock_guard g(lock_);
    entries_.erase(pid);
}

void ProcessTable::setTracer(pid_t pid, pid_t tracer) {
    std::lock_guard g(lock_);
    if (auto it = entries_.find(pid); it != entries_.end()) it->second.record.tracer = tracer;
}

void ProcessTable::clear() {
    std::lock_guard g(lock_);
    entries_.clear();
}

std::size_t ProcessTable::recordReads() const {
    std::lock_guard g(lock_);
    return recordReads_;
}

std::vector<pid_t> ProcessTable::allPids() const {
    std::lock_guard g(lock_);
    std::vector<pid_t> out;
    out.reserve(entries_.size());
    for (const auto& [pid, e] : entries_) out.push_back(pid);
    return out;
}

std::optional<ProcessRecord> ProcessTable::record(pid_t pid) const {
    std::lock_guard g(lock_);
    // Counted before the lookup, so a walk that ends on a missing pid counts that last step too;
    // parent() passes through here as well.
    ++recordReads_;
    auto it = entries_.find(pid);
    if (it == entries_.end()) return std::nullopt;
    return it->second.record;
}

std::optional<std::string> ProcessTable::executablePath(pid_t pid) const {
    std::lock_guard g(lock_);
    auto it = entries_.find(pid);
    if (it == entries_.end()) return std::nullopt;
    return it->second.executable;
}

std::optional<ProgramAndArguments> ProcessTable::programAndArguments(pid_t pid, std::size_t maxArguments) const {
    std::lock_guard g(lock_);
    auto it = entries_.find(pid);
    if (it == entries_.end() || !it->second.executable) return std::nullopt;
    ProgramAndArguments out{*it->second.executable, it->second.arguments};
    // Guarded because resize() would otherwise pad a shorter list with empty arguments.
    if (out.arguments.size() > maxArguments) out.arguments.resize(maxArguments);
    return out;
}

}  // namespace quorrin
