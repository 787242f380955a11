#pragma once
// One entry of the activity journal: something an AI tool did, or an access that
// Protection mode refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/ActivityFacts.hpp"
#include "Shared/Core/Hashing.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

struct ActivityEvent {
    enum class Kind { fileRead, fileWrite, processExec, networkOut, sensitiveAccess, mcpCall, promptInjection };

    // Details of a refused access begin with this text, in journals written before events
    // carried their facts.
    static constexpr std::string_view blockedDetailsPrefix = "Accès bloqué (mode Protection) : ";

    double timestamp = 0;  // seconds since 1970
    std::string appName;
    ActivityEventRecord::Origin origin = ActivityEventRecord::Origin::app;
    std::string appIcon;
    Kind kind = Kind::fileRead;
    std::string target;
    std::optional<std::string> details;
    DSStatusKind severity = DSStatusKind::info;
    std::int64_t occurrence = 0;
    bool blocked = false;
    // What happened, as the daemon told it (its details are made from them in the
    // interface's language); nothing for events journaled before, or made by the app.
    std::optional<ActivityFacts> facts = std::nullopt;

    // Milliseconds|appName|kind|target|occurrence. Takes no part in equality.
    std::string id() const;
    // The identity key shared by events that differ only in occurrence.
    std::string identityKey() const;
    bool isBlockedAccess() const;
    std::string titleKey() const;
    // What kind of event it is, as its detail names it: the kind, or for a write that removed
    // or renamed a file, that removal or rename (the journal keeps such changes as writes).
    std::string typeKey() const;
    std::string appDisplayName() const;
    // The target as a row shows it: for a rename whose old name is known, "~/.ssh/config →
    // config.old" (the old path, then the new name); otherwise the target.
    std::string shownTarget() const;

    bool operator==(const ActivityEvent&) const = default;
};

template <>
struct RawValues<ActivityEvent::Kind> {
    using K = ActivityEvent::Kind;
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<K, std::string_view>, 7> table{{
        {K::fileRead, "Lecture fichier"},
        {K::fileWrite, "Écriture fichier"},
        {K::processExec, "Exécution process"},
        {K::networkOut, "Connexion sortante"},
        {K::sensitiveAccess, "Accès zone sensible"},
        {K::mcpCall, "Appel MCP"},
        {K::promptInjection, "Injection de prompt détectée"},
    }};
};

std::string_view icon(ActivityEvent::Kind kind);

}  // namespace quorrin

template <>
struct std::hash<quorrin::ActivityEvent> {
    std::size_t operator()(const quorrin::ActivityEvent& e) const {
        std::size_t seed = quorrin::hashFields(e.timestamp, e.appName, e.origin, e.appIcon, e.kind, e.target,
                                               e.details, e.severity, e.occurrence, e.blocked);
        if (e.facts) quorrin::hashCombine(seed, e.facts->hashValue());
        return seed;
    }
};
