#pragma once
// For each kind of authorisation event, the range of seconds left before the deadline
// when the extension answered.
#include <map>
#include <optional>
#include <string>

namespace quorrin {

class ESDeadlineStats {
public:
    struct Range {
        double min = 0;
        double max = 0;
        long long count = 0;
        bool operator==(const Range&) const = default;
    };

    ESDeadlineStats() = default;
    void record(const std::string& kind, double secondsLeft);
    // "open : 0.50 à 2.00 s (3) ; rename : …", kinds in ascending order; nothing when
    // empty. Starts a new period either way.
    std::optional<std::string> takeSummary();
    const std::map<std::string, Range>& ranges() const { return ranges_; }

private:
    std::map<std::string, Range> ranges_;
};

}  // namespace quorrin
