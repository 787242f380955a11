#include "Shared/Core/ActivityEventRecord.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/JSONFields.hpp"
#include "platform/core/JSONText.hpp"

namespace quorrin {

namespace {

// Shortest decimal text that reads back to the same double; whole values get ".0".
std::string secondsText(double seconds) {
    std::string text = fmt::format("{}", seconds);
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
    if (raw)
        if (auto origin = originFrom(*raw)) return *origin;
    return appName == unknownAppName ? Origin::unknown : Origin::app;
}

std::string ActivityEventRecord::id() const {
    return fmt::format("{}|{}|{}", secondsText(timestamp), bundleIdentifier, kindRaw);
}

bool ActivityEventRecord::repeats(const ActivityEventRecord& other) const {
    if (!(std::fabs(timestamp - other.timestamp) < 0.001)) return false;
    return kindRaw == other.kindRaw && target == other.target && details == other.details && facts == other.facts &&
           appName == other.appName && origin == other.origin && bundleIdentifier == other.bundleIdentifier &&
           severityRaw == other.severityRaw;
}

std::size_t ActivityEventRecord::hashValue() const {
    std::size_t seed =
        hashFields(timestamp, appName, appIconSymbol, bundleIdentifier, kindRaw, target, details, severityRaw, origin);
    if (facts) hashCombine(seed, facts->hashValue());
    return seed;
}

nlohmann::json ActivityEventRecord::toJSON() const {
    nlohmann::json j{
        {"timestamp", timestamp},
        {"appName", appName},
        {"appIconSymbol", appIconSymbol},
        {"bundleIdentifier", bundleIdentifier},
        {"kindRaw", kindRaw},
        {"target", target},
        {"severityRaw", severityRaw},
    };
    json_fields::putOptional(j, "details", details);
    if (facts) j["facts"] = facts->toJSON();
    if (originWritten()) j["origin"] = rawValue(origin);
    return j;
}

std::optional<ActivityEventRecord> ActivityEventRecord::fromJSON(const nlohmann::json& json) {
    json_fields::Reader r(json);
    ActivityEventRecord v{
        .timestamp = r.number("timestamp"),
        .appName = r.string("appName"),
        .appIconSymbol = r.string("appIconSymbol"),
        .bundleIdentifier = r.string("bundleIdentifier"),
        .kindRaw = r.string("kindRaw"),
        .target = r.string("target"),
        .details = r.optionalString("details"),
        .severityRaw = r.string("severityRaw"),
        .facts = json.is_object() && json.contains("facts") ? ActivityFacts::fromJSON(json["facts"]) : std::nullopt,
    };
    if (!r.ok()) return std::nullopt;
    const auto origin = json.find("origin");
    const std::string* raw = origin != json.end() ? origin->get_ptr<const std::string*>() : nullptr;
    v.origin = originOf(raw, v.appName);
    return v;
}

std::string ActivityEventRecord::jsonLine() const {
    // Written by hand (one buffer, no tree), keys in the library's order: the same bytes as
    // the dump below, which serves only when a text is not valid UTF-8.
    std::string out;
    out.reserve(160 + appName.size() + appIconSymbol.size() + bundleIdentifier.size() + kindRaw.size() +
                target.size() + (details ? details->size() : 0) + severityRaw.size());
    // A key (with what comes before it) and its text; false when the text is not valid UTF-8.
    const auto field = [&out](const char* key, const std::string& text) {
        out += key;
        return json_text::appendString(out, text);
    };
    const bool written = field("{\"appIconSymbol\":", appIconSymbol) && field(",\"appName\":", appName) &&
                         field(",\"bundleIdentifier\":", bundleIdentifier) &&
                         (!details || field(",\"details\":", *details)) && field(",\"kindRaw\":", kindRaw) &&
                         (!originWritten() || field(",\"origin\":", rawValue(origin))) &&
                         field(",\"severityRaw\":", severityRaw) && field(",\"target\":", target);
    if (written && facts) {
        // The facts' words are this program's own, the zone and the names are data.
        const std::string object = facts->toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const std::size_t at = out.find(",\"kindRaw\":");
        out.insert(at, ",\"facts\":" + object);
    }
    if (written) {
        out += ",\"timestamp\":";
        json_text::appendNumber(out, timestamp);
        out += '}';
        return out;
    }
    return toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ActivityEventRecord> ActivityEventRecord::fromJSONLine(std::string_view line) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return fromJSON(j);
}

}  // namespace quorrin
