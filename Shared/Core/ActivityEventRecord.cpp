/*
 * Turns activity records into journal lines and message dictionaries and back, and gives them an
 * id, a hash and a looser test for repeats. One tuple of field descriptions, eventFields, drives
 * both formats in both directions, so they cannot drift apart. The origin is the one derived
 * field: on reading it comes from its key or, failing that, from the app's name, which must
 * therefore be read first.
 */
#include "Shared/Core/ActivityEventRecord.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/RecordFields.hpp"

namespace quorrin {

namespace {

// Shortest decimal text that reads back to the same double; whole values get ".0".
std::string secondsText(double seconds) {
    std::string text = fmt::format("{}", seconds);
    // fmt writes a whole double without a point, so 1700000000 becomes "1700000000.0" here, while
    // 12.5 and 1e+20 already hold a "." or an "e" and stay as they are. Infinity and NaN get no
    // suffix.
    if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

const char* ActivityEventRecord::rawValue(Origin origin) { return origin == Origin::unknown ? "unknown" : "app"; }

std::optional<ActivityEventRecord::Origin> ActivityEventRecord::originFrom(std::string_view raw) {
    if (raw == "app") return Origin::app;
    if (raw == "unknown") return Origin::unknown;
    return std::nullopt;
}

ActivityEventRecord::Origin ActivityEventRecord::originOf(const std::string* raw, std::string_view appName) {
    // A key holding an unknown word falls through like a missing key, and the app's name then
    // decides.
    if (raw)
        if (auto origin = originFrom(*raw)) return *origin;
    return appName == unknownAppName ? Origin::unknown : Origin::app;
}

std::string ActivityEventRecord::id() const {
    return fmt::format("{}|{}|{}", secondsText(timestamp), bundleIdentifier, kindRaw);
}

bool ActivityEventRecord::repeats(const ActivityEventRecord& other) const {
    // Written as a negation so that a NaN timestamp also ends here, since no comparison with NaN
    // is true. Times 10.0 and 10.0004 go on to the field comparison; 10.0 and 10.002 do not.
    if (!(std::fabs(timestamp - other.timestamp) < 0.001)) return false;
    return kindRaw == other.kindRaw && target == other.target && details == other.details && facts == other.facts &&
           appName == other.appName && origin == other.origin && bundleIdentifier == other.bundleIdentifier &&
           severityRaw == other.severityRaw;
}

std::size_t ActivityEventRecord::hashValue() const {
    // The exact timestamp and the icon are hashed, so two records that repeat each other can still
    // hash differently. The hash goes with operator==, not with repeats.
    std::size_t seed =
        hashFields(timestamp, appName, appIconSymbol, bundleIdentifier, kindRaw, target, details, severityRaw, origin);
    if (facts) hashCombine(seed, facts->hashValue());
    return seed;
}

namespace {

using E = ActivityEventRecord;
// "origin" is written only for activity of unknown origin (originWritten), and read after
// the app's name, which decides it when the key is absent.
constexpr auto eventFields = std::make_tuple(
    record_fields::field("timestamp", &E::timestamp).sentAs("timestampEpoch"),
    record_fields::field("appName", &E::appName),
    record_fields::field("appIconSymbol", &E::appIconSymbol),
    record_fields::field("bundleIdentifier", &E::bundleIdentifier).mayLackInMessages(),
    record_fields::field("kindRaw", &E::kindRaw),
    record_fields::field("target", &E::target),
    record_fields::field("details", &E::details),
    record_fields::field("severityRaw", &E::severityRaw),
    record_fields::field("facts", &E::facts),
    record_fields::derived<E>(
        "origin", [](const E& r) -> const char* { return r.originWritten() ? E::rawValue(r.origin) : nullptr; },
        [](E& r, const std::string* raw) { r.origin = E::originOf(raw, r.appName); }));

}  // namespace

nlohmann::json ActivityEventRecord::toJSON() const { return record_fields::toJSON(*this, eventFields); }

std::optional<ActivityEventRecord> ActivityEventRecord::fromJSON(const nlohmann::json& json) {
    return record_fields::fromJSON<ActivityEventRecord>(json, eventFields);
}

std::string ActivityEventRecord::jsonLine() const { return record_fields::jsonLine<eventFields>(*this); }

PlistValue::Dictionary ActivityEventRecord::dictionary() const { return record_fields::dictionary(*this, eventFields); }

std::optional<ActivityEventRecord> ActivityEventRecord::from(const PlistValue& dictionary) {
    return record_fields::fromDictionary<ActivityEventRecord>(dictionary, eventFields);
}

std::optional<ActivityEventRecord> ActivityEventRecord::fromJSONLine(std::string_view line) {
    // With exceptions off, broken text gives a discarded value instead of a throw, and the next
    // line turns that into nullopt.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return fromJSON(j);
}

}  // namespace quorrin
