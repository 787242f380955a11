#pragma once
// A pending deep link into the activity screen, held by the app state until that screen
// consumes it: an event (by its ActivityEvent id), the alert group holding an alert, or
// the alert list.
#include <string>

#include "app/Models/UUID.hpp"

namespace quorrin {

struct ActivityRequest {
    enum class Kind { event, alert, alerts };

    static ActivityRequest event(std::string eventID) { return {Kind::event, std::move(eventID), {}}; }
    static ActivityRequest alert(const UUID& alertID) { return {Kind::alert, {}, alertID}; }
    static ActivityRequest alerts() { return {Kind::alerts, {}, {}}; }

    Kind kind = Kind::alerts;
    std::string eventID;  // event only
    UUID alertID{};       // alert only

    // Same case and equal payload.
    bool operator==(const ActivityRequest&) const = default;
};

}  // namespace quorrin
