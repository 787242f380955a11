#pragma once
// One entry of the daemon's activity history and one line of its journal "events.jsonl".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/PlistValue.hpp"

#include "Shared/Core/ActivityFacts.hpp"

namespace quorrin {

struct ActivityEventRecord {
    // Whom the activity is of: an app (appName names it), or nobody the system could name.
    enum class Origin { app, unknown };
    // The app name written for activity of unknown origin, which the screens and exports
    // show as such.
    static constexpr const char* unknownAppName = "Système";

    double timestamp = 0;           // seconds since 1970 (wall clock)
    std::string appName{};            // unknownAppName when the origin is unknown
    std::string appIconSymbol{};      // "folder.badge.questionmark" when none is known
    std::string bundleIdentifier{};   // may be empty
    std::string kindRaw{};            // "Écriture fichier", "Exécution process", "Accès zone sensible", ...
    std::string target{};             // a path ("~" for the home folder) or the app's name
    // A French explanation for the user: what records journaled before `facts` existed
    // carry; records made now leave it out and say what happened in `facts`.
    std::optional<std::string> details{};
    std::string severityRaw{};        // "info", "warning", "critical" (the app also accepts "success", "neutral")
    std::optional<ActivityFacts> facts{};  // what happened, as fields (key "facts")
    Origin origin = Origin::app;           // key "origin" (see originWritten)

    static const char* rawValue(Origin origin);  // "app", "unknown"
    static std::optional<Origin> originFrom(std::string_view raw);
    // Whether the "origin" key is written: for an unknown origin, and for an app whose name
    // is unknownAppName. Any other record leaves it out, as every record did before the key
    // existed. (The alerts' stored records follow the same rule.)
    static bool writesOrigin(Origin origin, std::string_view appName) {
        return origin == Origin::unknown || appName == unknownAppName;
    }
    bool originWritten() const { return writesOrigin(origin, appName); }
    // The origin a journal line or a message gives: its "origin" key when it has a known
    // one; otherwise (written before the key existed) unknown exactly when the app name is
    // unknownAppName.
    static Origin originOf(const std::string* raw, std::string_view appName);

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
    // The dictionary the daemon sends, its time under "timestampEpoch", and a record read
    // from one (RecordFields: forgiving); nothing when a needed field does not read.
    PlistValue::Dictionary dictionary() const;
    static std::optional<ActivityEventRecord> from(const PlistValue& dictionary);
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
