#pragma once
// An alert derived from an activity event, with the status the user gives it.
#include <optional>
#include <string>

#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/Hashing.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Models/UUID.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

struct SecurityAlert {
    enum class Status { new_, reviewing, resolved, ignored };

    UUID id = UUID::random();  // the alert derivation sets the stable identity of the event
    std::string title;
    std::string body;
    DSStatusKind severity = DSStatusKind::info;
    double timestamp = 0;  // seconds since 1970
    std::string appName;
    std::string appIcon;
    std::optional<std::string> target;
    Status status = Status::new_;
    ActivityEventRecord::Origin origin = ActivityEventRecord::Origin::app;  // whom appName names

    bool operator==(const SecurityAlert&) const = default;
};

template <>
struct RawValues<SecurityAlert::Status> {
    using S = SecurityAlert::Status;
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<S, std::string_view>, 4> table{{
        {S::new_, "Nouveau"}, {S::reviewing, "En cours"}, {S::resolved, "Résolu"}, {S::ignored, "Ignoré"},
    }};
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::SecurityAlert> {
    std::size_t operator()(const quorrin::SecurityAlert& a) const {
        return quorrin::hashFields(a.id, a.title, a.body, a.severity, a.timestamp, a.appName, a.origin, a.appIcon,
                                   a.target, a.status);
    }
};
