#pragma once
// Keeps bursts of one kind of line from filling a log file. Lines of one reason (same
// subsystem, category, level and template, LogEntry::reason; a line without one by its
// exact text, private values already redacted) make a run: its first few distinct lines are
// written in full, the others that follow are counted, and once the run is over one summary
// line says how many there were: "… et 9 999 autres en 1 s", followed by the reason with its
// values left out when the line is a template's or the counted lines were not all copies of
// a written one ("… et 19 997 autres en 114 s : création refusée dans un dossier protégé :
// défait (processus …)"). A run is over when no line of it came for two seconds or a minute after its first
// line (a later one then starts a new run, so a reason repeated for ever still shows twice
// a minute). Other lines in between do not end a run, so two reasons taking turns are
// counted each. A summary carries the first line's fields, with "repeats": the count. A
// line that does not fold (LogEntry::folds) is always written. The
// summary is written with the next line after the run is over, or by flush(). Times are the
// entries' own, so the rule is tested with any clock.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/Log.hpp"

namespace quorrin {

class LogRepeats {
public:
    struct Limits {
        double window = 60;            // seconds a run lasts from its first line
        double quiet = 2;              // a run with no line for this long is over
        std::size_t tracked = 32;      // distinct reasons followed at once
        std::size_t shown = 3;         // distinct lines of a run written in full
    };
    LogRepeats() = default;
    explicit LogRepeats(Limits limits) : limits_(limits) {}

    // Appends to `out` what is to be written for `entry`, in order: the summaries of runs
    // that are over, then the entry itself unless a run still going counts it.
    void admit(const LogEntry& entry, std::vector<LogEntry>& out);
    // Appends the summaries of every run that counted lines, and forgets them all.
    void flush(std::vector<LogEntry>& out);

    // "… et <n> autres en <s> s" (n with its thousands apart, "autre" for one; s whole
    // seconds, at least 1), then " : <reason>" with each "{}" as "…" when a reason is given.
    static std::string summary(std::size_t copies, double seconds, const std::string& reason = {});

private:
    struct Run {
        LogEntry first;
        std::vector<std::string> shown;  // the texts written in full
        std::size_t copies = 0;          // lines counted
        bool varied = false;             // one counted was none of the texts shown
        double last = 0;                 // time of the last line
    };
    void close(Run& run, std::vector<LogEntry>& out) const;

    Limits limits_;
    std::vector<Run> runs_;  // oldest first
};

}  // namespace quorrin
