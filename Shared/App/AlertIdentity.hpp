#pragma once
// What the app knows an alert by, and what it remembers of alerts between runs.
//
// An alert's identifier is computed from the event it comes from (its instant in whole
// milliseconds, kind, target and app name), so the same event gives the same identifier at
// every refresh, after a restart and on any Mac. The history keeps one record per alert
// ever derived; the status ledger keeps the status the user gave an alert and when. Both
// are keyed by the identifier's upper-case text and are stored as JSON by the alert stores.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/App/UUID.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin {

struct AlertIdentity {
    // Seconds since 1970 times 1000, to the nearest whole number, halves away from zero.
    // Instants beyond the signed 64-bit range are held at its bounds; not-a-number gives 0.
    static std::int64_t milliseconds(double secondsSince1970);
    // Milliseconds|kind|target|appName, nothing escaped.
    static std::string identityText(double timestamp, std::string_view kind, std::string_view target,
                                    std::string_view appName);
    // The first 16 bytes of the SHA-256 digest of the identity text's UTF-8 bytes, marked as
    // a version-5, RFC 4122 identifier.
    static UUID stableID(double timestamp, std::string_view kind, std::string_view target, std::string_view appName);
};

struct AlertGrouping {
    // The items split into groups of equal key, in the order in which each key first
    // appears; inside a group the items keep their order.
    template <typename Element, typename KeyFn>
    static std::vector<std::vector<Element>> group(const std::vector<Element>& items, KeyFn&& keyOf) {
        std::unordered_map<std::string, std::size_t> index;
        std::vector<std::vector<Element>> groups;
        for (const auto& item : items) {
            std::string key = keyOf(item);
            auto [it, fresh] = index.try_emplace(std::move(key), groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(item);
        }
        return groups;
    }
};

struct AlertRecord {
    // Dates in the stored files count seconds since 2001-01-01 00:00:00 UTC.
    static constexpr double referenceDateOffset = 978307200.0;

    UUID id;
    std::string title;
    std::string body;
    std::string severity;  // "critical", "warning", "success", "info" or "neutral"
    double timestamp = 0;  // seconds since 1970
    std::string appName;
    std::string appIcon;
    std::optional<std::string> target;
    ActivityEventRecord::Origin origin = ActivityEventRecord::Origin::app;

    bool operator==(const AlertRecord&) const = default;

    // {"id", "title", "body", "severity", "timestamp", "appName", "appIcon"[, "target"]
    // [, "origin"]}, "origin" written as the activity journal writes it;
    // nothing when a value cannot be written (a timestamp that is not finite).
    std::optional<nlohmann::json> toJSON() const;
    // Every key but "target" and "origin" is required, each of its own type; the origin is
    // read as the activity journal reads it.
    static std::optional<AlertRecord> fromJSON(const nlohmann::json& json);
};

struct AlertHistory {
    std::map<std::string, AlertRecord> records;

    bool operator==(const AlertHistory&) const = default;

    // Adds the records whose identifier is not yet present; a stored record always wins.
    bool merge(const std::vector<AlertRecord>& incoming);
    // Drops the records older than `maxAge` seconds, then all but the `keeping` newest.
    bool prune(double maxAge, std::size_t keeping, double now);
    // Replaces titles by the table from old title to new title, once per record.
    bool retitle(const std::map<std::string, std::string, std::less<>>& titles);
    // Every record, newest first.
    std::vector<AlertRecord> sorted() const;

    std::optional<nlohmann::json> toJSON() const;
    // A record that cannot be read is skipped (counted in `skipped` when given); nothing
    // when the document itself is not a history.
    static std::optional<AlertHistory> fromJSON(const nlohmann::json& json, std::size_t* skipped = nullptr);
};

struct AlertStatusLedger {
    struct Entry {
        std::string status;      // a raw value of the alert status
        double updatedAt = 0;    // seconds since 1970
        bool operator==(const Entry&) const = default;
    };

    std::map<std::string, Entry> entries;

    bool operator==(const AlertStatusLedger&) const = default;

    // Stores the status dated `at`, or removes the alert's entry when there is none.
    void set(const std::optional<std::string>& status, const UUID& id, double at);
    std::optional<std::string> status(const UUID& id) const;
    // Drops the entries set more than `maxAge` seconds before `now`.
    bool prune(double maxAge, double now);

    std::optional<nlohmann::json> toJSON() const;
    // An entry that cannot be read is skipped (counted in `skipped` when given).
    static std::optional<AlertStatusLedger> fromJSON(const nlohmann::json& json, std::size_t* skipped = nullptr);
};

}  // namespace quorrin
