#pragma once
// One entry of the daemon's activity history and one line of its journal "events.jsonl".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorrin {

struct ActivityEventRecord {
    double timestamp = 0;           // seconds since 1970 (wall clock)
    std::string appName{};            // "Système" when none is known
    std::string appIconSymbol{};      // "folder.badge.questionmark" when none is known
    std::string bundleIdentifier{};   // may be empty
    std::string kindRaw{};            // "Écriture fichier", "Exécution process", "Accès zone sensible", ...
    std::string target{};             // a path ("~" for the home folder) or the app's name
    std::optional<std::string> details{};  // French explanation for the user
    std::string severityRaw{};        // "info", "warning", "critical" (the app also accepts "success", "neutral")

    // "<timestamp>|<bundleIdentifier>|<kindRaw>", the time in its shortest round-trip
    // decimal form with ".0" for whole seconds.
    std::string id() const;
    // The same activity seen twice: timestamps less than a millisecond apart and the same
    // kind, target, details, app name, bundle identifier and severity (the icon is ignored).
    bool repeats(const ActivityEventRecord& other) const;

    bool operator==(const ActivityEventRecord&) const = default;
    std::size_t hashValue() const;

    nlohmann::json toJSON() const;
    static std::optional<ActivityEventRecord> fromJSON(const nlohmann::json& json);
    // One journal line: the JSON object without line breaks (no trailing newline). Bytes
    // that are not valid UTF-8 are written as U+FFFD.
    std::string jsonLine() const;
    // Nothing when the line is not a JSON object or lacks a required field.
    static std::optional<ActivityEventRecord> fromJSONLine(std::string_view line);
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::ActivityEventRecord> {
    std::size_t operator()(const quorrin::ActivityEventRecord& v) const { return v.hashValue(); }
};
