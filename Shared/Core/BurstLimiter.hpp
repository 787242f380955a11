#pragma once
// Keeps a stream of similar events from flooding the journal: per key, a fixed window lets
// `allowance` events through and counts the rest as suppressed; once a window has ended
// its suppressed count is reported exactly once. A plain value: its owner serialises calls.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorrin {

class BurstLimiter {
public:
    // One ended window that suppressed something.
    struct Closed {
        std::string key;
        std::int64_t suppressed = 0;  // at least 1
        double lastAt = 0;            // time of the latest suppressed event
        bool operator==(const Closed&) const = default;
    };

    BurstLimiter(double window, std::int64_t allowance) : window_(window), allowance_(allowance) {}

    // True when the event at `at` (seconds) may pass. A key's window opens with its first
    // event and lasts `window` seconds, however many events follow.
    bool admit(const std::string& key, double at);
    // Reports of every window ended by `at` (and of those `admit` closed since the last
    // call), oldest lastAt first. Ended windows are removed.
    std::vector<Closed> closeExpired(double at);

    double window() const { return window_; }
    std::int64_t allowance() const { return allowance_; }
    bool hasWindow(const std::string& key) const { return windows_.contains(key); }

private:
    struct Window {
        double start = 0;
        std::int64_t passed = 0;
        std::int64_t suppressed = 0;
        double lastSuppressedAt = 0;
    };

    bool hasEnded(const Window& w, double at) const { return at - w.start >= window_; }

    double window_;
    std::int64_t allowance_;
    std::map<std::string, Window> windows_;
    std::vector<Closed> rolledOver_;
};

}  // namespace quorrin
