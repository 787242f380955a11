#include "platform/core/LogRepeats.hpp"

#include <algorithm>
#include <cmath>

namespace quorrin {

namespace {
// The reason of a line: its template, or its text when it has none.
const std::string& reasonOf(const LogEntry& e) { return e.reason.empty() ? e.message : e.reason; }

bool sameReason(const LogEntry& a, const LogEntry& b) {
    return a.level == b.level && a.reason.empty() == b.reason.empty() && reasonOf(a) == reasonOf(b) &&
           a.category == b.category && a.subsystem == b.subsystem;
}

std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}
}  // namespace

std::string LogRepeats::summary(std::size_t copies, double seconds, const std::string& reason) {
    const double whole = std::isfinite(seconds) ? std::max(1.0, std::ceil(seconds)) : 1.0;
    std::string out = "… et " + grouped(copies) + (copies == 1 ? " autre en " : " autres en ") +
                      grouped(static_cast<std::size_t>(std::min(whole, 1e15))) + " s";
    if (reason.empty()) return out;
    out += " : ";
    for (std::size_t i = 0; i < reason.size(); ++i) {
        if (reason[i] == '{' && i + 1 < reason.size() && reason[i + 1] == '}') {
            out += "…";
            ++i;
        } else {
            out += reason[i];
        }
    }
    return out;
}

void LogRepeats::close(Run& run, std::vector<LogEntry>& out) const {
    if (run.copies == 0) return;
    LogEntry s = run.first;
    s.time = run.last;
    // The reason is named where the counted lines were not all the line shown, or where
    // the line is a template's (its values may be hidden as private).
    const bool named = run.varied || run.first.reason.find("{}") != std::string::npos;
    s.message = summary(run.copies, run.last - run.first.time, named ? reasonOf(run.first) : std::string());
    // Its fields are the first line's (the others' values may differ), and how many more.
    if (!s.fields.empty()) s.fields.items.emplace_back("repeats", std::to_string(run.copies));
    out.push_back(std::move(s));
}

void LogRepeats::admit(const LogEntry& entry, std::vector<LogEntry>& out) {
    // Runs whose minute is over say how many copies they had, oldest first.
    for (auto it = runs_.begin(); it != runs_.end();) {
        const bool over = !(entry.time - it->first.time < limits_.window) ||
                          (it->copies > 0 && !(entry.time - it->last < limits_.quiet));
        if (!over) {
            ++it;
            continue;
        }
        close(*it, out);
        it = runs_.erase(it);
    }
    if (!entry.folds) {
        out.push_back(entry);
        return;
    }
    auto same = std::find_if(runs_.begin(), runs_.end(), [&](const Run& r) { return sameReason(r.first, entry); });
    if (same != runs_.end()) {
        same->last = entry.time;
        const bool seen = std::find(same->shown.begin(), same->shown.end(), entry.message) != same->shown.end();
        if (!seen && same->shown.size() < limits_.shown) {
            same->shown.push_back(entry.message);
            out.push_back(entry);
            return;
        }
        ++same->copies;
        same->varied = same->varied || !seen;
        return;
    }
    if (runs_.size() >= std::max<std::size_t>(1, limits_.tracked)) {
        close(runs_.front(), out);
        runs_.erase(runs_.begin());
    }
    runs_.push_back(Run{entry, {entry.message}, 0, false, entry.time});
    out.push_back(entry);
}

void LogRepeats::flush(std::vector<LogEntry>& out) {
    for (auto& run : runs_) close(run, out);
    runs_.clear();
}

}  // namespace quorrin
