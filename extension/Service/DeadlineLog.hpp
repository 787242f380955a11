#pragma once
// The time macOS left to answer each kind of authorisation, summarised once a minute.
#include <mutex>
#include <optional>
#include <string>

#include "extension/Decision/ESDeadlineStats.hpp"

namespace quorrin {

class DeadlineLog {
public:
    void record(const std::string& kind, double secondsLeft) {
        std::lock_guard g(lock_);
        stats_.record(kind, secondsLeft);
    }
    std::optional<std::string> takeSummary() {
        std::lock_guard g(lock_);
        return stats_.takeSummary();
    }

private:
    std::mutex lock_;
    ESDeadlineStats stats_;
};

}  // namespace quorrin
