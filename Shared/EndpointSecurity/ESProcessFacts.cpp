/*
 * Remembers what was worked out about each process, so that later events of the same process need
 * not repeat it. The map holds one entry for each pid, and an entry counts only when version and
 * executable both match, which rules out a reused pid or a program replaced by exec. One mutex
 * guards the map; results leave as copies, so no caller holds a reference into it.
 */
#include "Shared/EndpointSecurity/ESProcessFacts.hpp"

#include <algorithm>

namespace quorrin {

void ESArgumentFiles::merge(const ESArgumentFiles& other) {
    // Files are joined without duplicates. `handed` is true if either side was handed something,
    // but `known` stays true only if both sides are: one unread part makes the whole unknown.
    for (const auto& f : other.files)
        if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
    handed = handed || other.handed;
    known = known && other.known;
}

ESProcessFacts ESProcessFactsCache::facts(std::int32_t pid, std::uint64_t version, const std::string& executable,
                                          const std::function<ESProcessFacts()>& compute) {
    {
        std::lock_guard guard(lock_);
        auto it = facts_.find(pid);
        if (it != facts_.end() && it->second.version == version && it->second.facts.executable == executable)
            return it->second.facts;
    }
    ESProcessFacts fresh = compute ? compute() : ESProcessFacts{executable, false, std::nullopt};
    if (!fresh.lineageKnown) return fresh;
    // The lock was released while `compute` ran, so two threads may have worked out the same pid;
    // the later one to get here replaces the entry.
    std::lock_guard guard(lock_);
    // The size is cast to signed because `limit_` may be negative; compared as unsigned, a
    // negative limit would look huge. With a limit of 0 or less the map is emptied before each
    // store and holds one entry at most.
    if (static_cast<std::ptrdiff_t>(facts_.size()) >= limit_) facts_.clear();
    facts_.insert_or_assign(pid, Entry{version, fresh});
    return fresh;
}

std::optional<ESProcessFacts> ESProcessFactsCache::cached(std::int32_t pid, std::uint64_t version,
                                                          const std::string& executable) const {
    std::lock_guard guard(lock_);
    auto it = facts_.find(pid);
    if (it != facts_.end() && it->second.version == version && it->second.facts.executable == executable)
        return it->second.facts;
    return std::nullopt;
}

bool ESProcessFactsCache::knownOutsideEveryRun(std::int32_t pid, std::uint64_t version,
                                               const std::string& executable) const {
    std::lock_guard guard(lock_);
    auto it = facts_.find(pid);
    // False also means that nothing is cached for this instance, so it must not be read as proof
    // that the process belongs to a tool.
    if (it == facts_.end() || it->second.version != version) return false;
    const ESProcessFacts& f = it->second.facts;
    return f.executable == executable && !f.tool && f.lineageKnown;
}

void ESProcessFactsCache::forget(std::int32_t pid) {
    std::lock_guard guard(lock_);
    facts_.erase(pid);
}

void ESProcessFactsCache::forgetAll() {
    std::lock_guard guard(lock_);
    facts_.clear();
}

std::size_t ESProcessFactsCache::count() const {
    std::lock_guard guard(lock_);
    return facts_.size();
}

}  // namespace quorrin
