#pragma once
// The daemon's view of AI-tool runs: a launch is shown once it is at least 30 seconds old
// and its run has not ended; its exit only after the launch was shown; a run that ends
// before being shown leaves no trace. No lock: its owner serialises calls.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Shared/EndpointSecurity/ESFileEvent.hpp"

namespace quorrin {

class ESToolSessions {
public:
    static constexpr std::size_t limit = 500;
    static constexpr double minimumLifetime = 30;

    ESToolSessions() = default;

    // Takes the fetched events (only launch and exit matter) and answers the events to
    // show now, oldest first.
    std::vector<ESFileEvent> receive(const std::vector<ESFileEvent>& events, double now);

    std::size_t pendingCount() const { return pending_.size(); }
    std::size_t shownCount() const { return shown_.size(); }
    bool isPending(std::int32_t pid) const { return pending_.count(pid) > 0; }
    bool isShown(std::int32_t pid) const { return shown_.count(pid) > 0; }

private:
    std::unordered_map<std::int32_t, ESFileEvent> pending_;
    std::unordered_map<std::int32_t, double> shown_;
};

}  // namespace quorrin
