#pragma once
// Which replies of the extension came late or never, summarised at most once a minute.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorrin {

class ESSlowReplies {
public:
    static constexpr double window = 60;
    static constexpr double givenUpAfter = 10;
    // Replies remembered while their caller's wait has not ended: a reply whose wait never
    // ends (or ended long ago) is forgotten after this long, and at most `answeredLimit`
    // are kept (the oldest go first).
    static constexpr double answeredKept = 600;
    static constexpr std::size_t answeredLimit = 4096;

    struct Summary {
        std::string text;
        bool isError = false;
        bool operator==(const Summary&) const = default;
    };

    ESSlowReplies() = default;

    // A reply for `id` arrived at `at`.
    void answered(std::int64_t id, double at);
    // The caller's wait for `id` (sent at `sent`) ended at `at`, by time-out or not.
    void waitEnded(std::int64_t id, double sent, bool timedOut, double at);
    void connectionLost(double at);
    // The summary of the period when one is due; `timeout` (seconds) only shows in the text.
    std::optional<Summary> take(double at, double timeout);

    // Read-only views for tests and the summary line.
    std::int64_t late() const { return late_; }
    std::int64_t unanswered() const { return unanswered_; }
    double slowest() const { return slowest_; }
    std::optional<double> since() const { return since_; }
    bool isOverdue(std::int64_t id) const { return overdue_.count(id) > 0; }
    bool isGivenUp(std::int64_t id) const { return givenUp_.count(id) > 0; }
    bool isAnswered(std::int64_t id) const { return answered_.count(id) > 0; }
    std::size_t answeredCount() const { return answered_.size(); }

private:
    void countLate(double delay, double at);

    std::map<std::int64_t, double> answered_;  // id -> when the reply came
    std::map<std::int64_t, double> overdue_;
    std::map<std::int64_t, double> givenUp_;
    std::optional<double> lostAt_;
    std::optional<double> since_;
    std::int64_t late_ = 0;
    double slowest_ = 0;
    std::int64_t unanswered_ = 0;
};

}  // namespace quorrin
