#pragma once
// What the reports screen draws and exports from the alert history: the records of a
// period, the chart's span and granularity, per-hour or per-day counts by severity, the
// most frequent titles and most affected zones, and the semicolon-separated CSV export.
// `ActivityGrouping` folds activity lists into runs of consecutive items sharing a key.
// Pure functions; the clock enters only through `now`.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shared/App/AlertIdentity.hpp"
#include "Shared/App/ReportCalendar.hpp"

namespace quorrin {

struct AlertReport {
    static constexpr std::string_view csvHeader = "date;gravité;titre;application;cible";

    struct DayCount {
        double day = 0;  // start of the hour or day
        std::int64_t info = 0;
        std::int64_t warning = 0;
        std::int64_t critical = 0;
        std::int64_t total() const { return info + warning + critical; }
        bool operator==(const DayCount&) const = default;
    };

    struct LabelCount {
        std::string label;
        std::int64_t count = 0;
        bool operator==(const LabelCount&) const = default;
    };

    struct ChartWindow {
        double period = 0;  // seconds
        bool byHour = false;
        bool operator==(const ChartWindow&) const = default;
    };

    // A zone as the reports see it: its label and its path.
    using Zone = std::pair<std::string, std::string>;

    // The records dated within `period` seconds up to `now`, both ends included.
    static std::vector<AlertRecord> alerts(const std::vector<AlertRecord>& records, double period, double now);
    // The chart of a period covers that period: hourly up to a day, daily beyond.
    static ChartWindow chartWindow(double period);
    // Oldest first, ending with the current hour or day.
    static std::vector<DayCount> buckets(const std::vector<AlertRecord>& records, double period, bool byHour,
                                         double now, const ReportCalendar& calendar);
    static std::vector<LabelCount> countsByTitle(const std::vector<AlertRecord>& records, std::size_t limit);
    // Each record counts for the first zone, in the given order, that contains its target
    // (at folder boundaries; a leading "~" of a zone or a target stands for `home`).
    static std::vector<LabelCount> countsByZone(const std::vector<AlertRecord>& records, const std::vector<Zone>& zones,
                                                std::size_t limit, std::string_view home = {});
    static std::string csv(const std::vector<AlertRecord>& records, std::string_view header);

    // Count descending, then label in Unicode scalar order of the composed forms.
    static std::vector<LabelCount> ranked(const std::vector<std::pair<std::string, std::int64_t>>& counts,
                                          std::size_t limit);
    // Quoted; a leading "=", "+", "-", "@", tab or carriage return is defused with a "'";
    // invalid UTF-8 is replaced by U+FFFD.
    static std::string csvField(std::string_view value);
};

struct ActivityGrouping {
    // Consecutive elements with equal keys (canonically equivalent texts are equal).
    template <typename Element, typename KeyFn>
    static std::vector<std::vector<Element>> runs(const std::vector<Element>& elements, KeyFn&& keyOf) {
        std::vector<std::vector<Element>> out;
        std::string previous;
        for (const auto& element : elements) {
            std::string key = keyOf(element);
            if (out.empty() || !sameKey(key, previous)) out.emplace_back();
            out.back().push_back(element);
            previous = std::move(key);
        }
        return out;
    }

    // The folder of a path, at most `depth` levels deep ("/Users/u/p/src/main.c" at 3 gives
    // "/Users/u/p"); paths that start with neither "/" nor "~" come back unchanged.
    static std::string folderKey(std::string_view path, std::size_t depth);

    static bool sameKey(std::string_view a, std::string_view b);
};

}  // namespace quorrin
