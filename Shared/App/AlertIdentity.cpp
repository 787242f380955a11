#include "Shared/App/AlertIdentity.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorrin {

using nlohmann::json;

std::int64_t AlertIdentity::milliseconds(double secondsSince1970) {
    const double ms = std::round(secondsSince1970 * 1000.0);  // halves away from zero
    if (std::isnan(ms)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (ms >= limit) return std::numeric_limits<std::int64_t>::max();
    if (ms < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::string AlertIdentity::identityText(double timestamp, std::string_view kind, std::string_view target,
                                        std::string_view appName) {
    std::string text = std::to_string(milliseconds(timestamp));
    text += '|';
    text += kind;
    text += '|';
    text += target;
    text += '|';
    text += appName;
    return text;
}

UUID AlertIdentity::stableID(double timestamp, std::string_view kind, std::string_view target,
                             std::string_view appName) {
    const std::string text = identityText(timestamp, kind, target, appName);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    UUID id;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16)
        return id;  // the digest cannot fail for in-memory bytes; an all-zero identifier otherwise
    std::copy_n(digest, 16, id.bytes.begin());
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x50);  // version 5
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

namespace {

// Newest first; equal timestamps keep the table's order.
std::vector<AlertRecord> newestFirst(const std::map<std::string, AlertRecord>& records) {
    std::vector<AlertRecord> out;
    out.reserve(records.size());
    for (const auto& [key, record] : records) out.push_back(record);
    std::stable_sort(out.begin(), out.end(),
                     [](const AlertRecord& a, const AlertRecord& b) { return a.timestamp > b.timestamp; });
    return out;
}

std::optional<json> storedDate(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970)) return std::nullopt;
    return json(secondsSince1970 - AlertRecord::referenceDateOffset);
}

std::optional<std::string> stringAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> dateAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>() + AlertRecord::referenceDateOffset;
}

}  // namespace

std::optional<json> AlertRecord::toJSON() const {
    auto date = storedDate(timestamp);
    if (!date) return std::nullopt;
    json out = json::object();
    out["id"] = id.string();
    out["title"] = title;
    out["body"] = body;
    out["severity"] = severity;
    out["timestamp"] = *date;
    out["appName"] = appName;
    out["appIcon"] = appIcon;
    if (target) out["target"] = *target;
    if (ActivityEventRecord::writesOrigin(origin, appName)) out["origin"] = ActivityEventRecord::rawValue(origin);
    return out;
}

std::optional<AlertRecord> AlertRecord::fromJSON(const json& object) {
    if (!object.is_object()) return std::nullopt;
    auto idText = stringAt(object, "id");
    auto parsed = idText ? UUID::parse(*idText) : std::nullopt;
    auto title = stringAt(object, "title");
    auto body = stringAt(object, "body");
    auto severity = stringAt(object, "severity");
    auto timestamp = dateAt(object, "timestamp");
    auto appName = stringAt(object, "appName");
    auto appIcon = stringAt(object, "appIcon");
    if (!parsed || !title || !body || !severity || !timestamp || !appName || !appIcon) return std::nullopt;
    const auto origin = stringAt(object, "origin");
    AlertRecord record{*parsed,   *title,       *body, *severity, *timestamp, *appName, *appIcon, std::nullopt,
                       ActivityEventRecord::originOf(origin ? &*origin : nullptr, *appName)};
    if (auto it = object.find("target"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        record.target = it->get<std::string>();
    }
    return record;
}

bool AlertHistory::merge(const std::vector<AlertRecord>& incoming) {
    bool changed = false;
    for (const auto& record : incoming)
        if (records.try_emplace(record.id.string(), record).second) changed = true;
    return changed;
}

bool AlertHistory::prune(double maxAge, std::size_t keeping, double now) {
    const std::size_t before = records.size();
    std::erase_if(records, [&](const auto& entry) { return now - entry.second.timestamp > maxAge; });
    if (records.size() <= keeping) return records.size() != before;
    auto kept = newestFirst(records);
    kept.resize(keeping);
    records.clear();
    for (auto& record : kept) {
        std::string key = record.id.string();
        records.insert_or_assign(std::move(key), std::move(record));
    }
    return true;
}

bool AlertHistory::retitle(const std::map<std::string, std::string, std::less<>>& titles) {
    bool changed = false;
    for (auto& [key, record] : records) {
        auto it = titles.find(record.title);
        if (it != titles.end() && it->second != record.title) {
            record.title = it->second;
            changed = true;
        }
    }
    return changed;
}

std::vector<AlertRecord> AlertHistory::sorted() const { return newestFirst(records); }

std::optional<json> AlertHistory::toJSON() const {
    json table = json::object();
    for (const auto& [key, record] : records) {
        auto encoded = record.toJSON();
        if (!encoded) return std::nullopt;
        table[key] = std::move(*encoded);
    }
    return json{{"records", std::move(table)}};
}

std::optional<AlertHistory> AlertHistory::fromJSON(const json& object, std::size_t* skipped) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find("records");
    if (it == object.end() || !it->is_object()) return std::nullopt;
    AlertHistory history;
    for (const auto& [key, value] : it->items()) {
        auto record = AlertRecord::fromJSON(value);
        if (!record) {
            if (skipped) ++*skipped;
            continue;
        }
        history.records.insert_or_assign(key, std::move(*record));
    }
    return history;
}

void AlertStatusLedger::set(const std::optional<std::string>& status, const UUID& id, double at) {
    if (status)
        entries.insert_or_assign(id.string(), Entry{*status, at});
    else
        entries.erase(id.string());
}

std::optional<std::string> AlertStatusLedger::status(const UUID& id) const {
    auto it = entries.find(id.string());
    if (it == entries.end()) return std::nullopt;
    return it->second.status;
}

bool AlertStatusLedger::prune(double maxAge, double now) {
    return std::erase_if(entries, [&](const auto& entry) { return now - entry.second.updatedAt > maxAge; }) > 0;
}

std::optional<json> AlertStatusLedger::toJSON() const {
    json table = json::object();
    for (const auto& [key, entry] : entries) {
        auto date = storedDate(entry.updatedAt);
        if (!date) return std::nullopt;
        table[key] = json{{"status", entry.status}, {"updatedAt", *date}};
    }
    return json{{"entries", std::move(table)}};
}

std::optional<AlertStatusLedger> AlertStatusLedger::fromJSON(const json& object, std::size_t* skipped) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find("entries");
    if (it == object.end() || !it->is_object()) return std::nullopt;
    AlertStatusLedger ledger;
    for (const auto& [key, value] : it->items()) {
        std::optional<std::string> status;
        std::optional<double> updatedAt;
        if (value.is_object()) {
            status = stringAt(value, "status");
            updatedAt = dateAt(value, "updatedAt");
        }
        if (!status || !updatedAt) {
            if (skipped) ++*skipped;
            continue;
        }
        ledger.entries.insert_or_assign(key, Entry{*status, *updatedAt});
    }
    return ledger;
}

}  // namespace quorrin
