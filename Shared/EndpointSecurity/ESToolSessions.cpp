/*
 * Holds each launch back until it is old enough, then releases it and remembers its pid so that
 * the matching exit can follow. A call first applies the batch's launches and exits in time order,
 * then ages what is pending, then trims both maps to the limit. An exit whose pid is in neither
 * map is dropped.
 */
#include "Shared/EndpointSecurity/ESToolSessions.hpp"

#include <algorithm>
#include <utility>

namespace quorrin {

namespace {

// Removes the (size - limit) entries with the earliest instants.
template <typename Map, typename InstantOf>
void evictOldest(Map& map, std::size_t limit, InstantOf instantOf) {
    if (map.size() <= limit) return;
    std::vector<std::pair<double, std::int32_t>> byAge;
    byAge.reserve(map.size());
    for (const auto& [pid, value] : map) byAge.emplace_back(instantOf(value), pid);
    auto excess = map.size() - limit;
    // With 503 entries and a limit of 500, excess is 3 and the three earliest land in slots 0 to
    // 2. The early return above keeps excess - 1 from wrapping.
    std::nth_element(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(excess - 1), byAge.end());
    for (std::size_t i = 0; i < excess; ++i) map.erase(byAge[i].second);
}

}  // namespace

std::vector<ESFileEvent> ESToolSessions::receive(const std::vector<ESFileEvent>& events, double now) {
    std::vector<const ESFileEvent*> ordered;
    ordered.reserve(events.size());
    for (const auto& e : events) ordered.push_back(&e);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ESFileEvent* a, const ESFileEvent* b) { return a->time < b->time; });

    std::vector<ESFileEvent> out;
    for (const ESFileEvent* e : ordered) {
        if (e->kind == ESFileEvent::Kind::exit) {
            if (pending_.erase(e->pid) > 0) continue;
            if (shown_.erase(e->pid) > 0) out.push_back(*e);
        } else if (e->kind == ESFileEvent::Kind::launch) {
            pending_.insert_or_assign(e->pid, *e);
        }
    }

    // Runs after the whole batch, so a launch and its later exit fetched together leave nothing,
    // however long the run lasted. A launch at 100 is shown from now = 130.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (now - it->second.time >= minimumLifetime) {
            shown_[it->first] = it->second.time;
            out.push_back(std::move(it->second));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }

    evictOldest(shown_, limit, [](double t) { return t; });
    evictOldest(pending_, limit, [](const ESFileEvent& e) { return e.time; });

    // Exits were added before launches, and launches came in hash order.
    std::stable_sort(out.begin(), out.end(), [](const ESFileEvent& a, const ESFileEvent& b) { return a.time < b.time; });
    return out;
}

}  // namespace quorrin
