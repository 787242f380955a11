#pragma once
// Keeps bursts of one line from filling a log file: the first of a run of identical lines
// (same subsystem, category, level and message, private values already redacted) is
// written, the copies that follow are counted, and once the run is over one summary line
// says how many there were: "… et 9 999 autres en 1 s". A run is over when no copy came
// for two seconds or a minute after its first line (a later copy then starts a new run, so
// a line repeated for ever still shows twice a minute). Other lines in between do not end
// a run, so two lines taking turns are counted each. The summary is written with the
// next line after the run is over, or by flush(). Times are the entries' own, so the rule
// is tested with any clock.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/Log.hpp"

namespace quorrin {

class LogRepeats {
public:
    struct Limits {
        double window = 60;            // seconds a run lasts from its first line
        double quiet = 2;              // a run with no copy for this long is over
        std::size_t tracked = 32;      // distinct lines followed at once
    };
    LogRepeats() = default;
    explicit LogRepeats(Limits limits) : limits_(limits) {}

    // Appends to `out` what is to be written for `entry`, in order: the summaries of runs
    // that are over, then the entry itself unless it repeats a line of a run still going.
    void admit(const LogEntry& entry, std::vector<LogEntry>& out);
    // Appends the summaries of every run that counted copies, and forgets them all.
    void flush(std::vector<LogEntry>& out);

    // "… et <n> autres en <s> s" (n with its thousands apart, "autre" for one; s whole
    // seconds, at least 1).
    static std::string summary(std::size_t copies, double seconds);

private:
    struct Run {
        LogEntry first;
        std::size_t copies = 0;
        double last = 0;  // time of the last copy
    };
    void close(Run& run, std::vector<LogEntry>& out) const;

    Limits limits_;
    std::vector<Run> runs_;  // oldest first
};

}  // namespace quorrin
