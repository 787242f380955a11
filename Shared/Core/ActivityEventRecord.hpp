#pragma once
// One entry of the daemon's activity history and one line of its journal "events.jsonl".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Core/ActivityFacts.hpp"

namespace quorrin {

struct ActivityEventRecord {
    // The app name of activity that no app can be named for, as journals keep it: the one
    // place it is spelled, and the one test of it.
    static constexpr const char* unknownAppName = "Système";
    static bool isUnattributed(std::string_view appName) { return appName == unknownAppName; }

    double timestamp = 0;           // seconds since 1970 (wall clock)
    std::string appName{};            // unknownAppName when none is known
    std::string appIconSymbol{};      // "folder.badge.questionmark" when none is known
    std::string bundleIdentifier{};   // may be empty
    std::string kindRaw{};            // "Écriture fichier", "Exécution process", "Accès zone sensible", ...
    std::string target{};             // a path ("~" for the home folder) or the app's name
    // A French explanation for the user: what records journaled before `facts` existed
    // carry; records made now leave it out and say what happened in `facts`.
    std::optional<std::string> details{};
    std::string severityRaw{};        // "info", "warning", "critical" (the app also accepts "success", "neutral")
    std::optional<ActivityFacts> facts{};  // what happened, as fields (key "facts")

    // "<timestamp>|<bundleIdentifier>|<kindRaw>", the time in its shortest round-trip
    // decimal form with ".0" for whole seconds.
    std::string id() const;
    // The same activity seen twice: timestamps less than a millisecond apart and the same
    // kind, target, details, facts, app name, bundle identifier and severity (the icon is ignored).
    bool repeats(const ActivityEventRecord& other) const;

    bool operator==(const ActivityEventRecord&) const = default;
    std::size_t hashValue() const;

    nlohmann::json toJSON() const;
    static std::optional<ActivityEventRecord> fromJSON(const nlohmann::json& json);
    // One journal line: the JSON object without line breaks (no trailing newline). Bytes
    // that are not valid UTF-8 are written as U+FFFD.
    std::string jsonLine() const;
    // Nothing when the line is not a JSON object or lacks a required field. Facts that do not
    // read leave the record without facts.
    static std::optional<ActivityEventRecord> fromJSONLine(std::string_view line);
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::ActivityEventRecord> {
    std::size_t operator()(const quorrin::ActivityEventRecord& v) const { return v.hashValue(); }
};
