/*
 * Counts events per key in fixed windows: admit passes events up to the allowance and counts the
 * rest, and closeExpired reports what the ended windows held back. An ended window that admit
 * replaces first leaves its count in rolledOver_, so the next closeExpired still reports it.
 */
#include "Shared/Core/BurstLimiter.hpp"

#include <algorithm>

namespace quorrin {

bool BurstLimiter::admit(const std::string& key, double at) {
    auto it = windows_.find(key);
    if (it != windows_.end() && hasEnded(it->second, at)) {
        if (it->second.suppressed > 0) rolledOver_.push_back({key, it->second.suppressed, it->second.lastSuppressedAt});
        windows_.erase(it);
        it = windows_.end();
    }
    if (it == windows_.end()) it = windows_.emplace(key, Window{at, 0, 0, at}).first;
    Window& w = it->second;
    // With a window of 10 and an allowance of 2, events at 0 and 1 pass, one at 2 is counted, and
    // one at 10 opens a new window.
    if (w.passed < allowance_) {
        ++w.passed;
        return true;
    }
    ++w.suppressed;
    w.lastSuppressedAt = at;
    return false;
}

std::vector<BurstLimiter::Closed> BurstLimiter::closeExpired(double at) {
    std::vector<Closed> result = std::move(rolledOver_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    rolledOver_.clear();
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (!hasEnded(it->second, at)) {
            ++it;
            continue;
        }
        const Window& w = it->second;
        if (w.suppressed >= 1) result.push_back({it->first, w.suppressed, w.lastSuppressedAt});
        it = windows_.erase(it);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Closed& a, const Closed& b) { return a.lastAt < b.lastAt; });
    return result;
}

}  // namespace quorrin
