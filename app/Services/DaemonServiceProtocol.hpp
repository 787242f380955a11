#pragma once
// The seam through which the app-wide state reads the daemon. Three implementations exist:
// XPCDaemonService (the real daemon over XPC), MockDaemonService (demonstration data) and
// XPCDaemonServiceStub (in-memory lists with random latencies); the app tells them apart by
// their type.
//
// Calling convention: identifier() is immediate and constant. Every other operation is a
// blocking call that returns once the implementation's work is over (an XPC exchange, a
// simulated delay). Never call them on the main thread: run them on a worker (a SerialQueue
// or a thread of the app's pool) and hand the result back to the main thread. The
// implementations are thread-safe objects: each keeps its state under one lock, never held
// while it waits, so overlapping calls from several threads are allowed.
#include <string>
#include <vector>

#include "app/Models/AIApp.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/UUID.hpp"
#include "app/Services/DaemonServiceError.hpp"
#include "app/Services/DaemonSnapshot.hpp"
#include "app/Services/DaemonStatus.hpp"

namespace quorrin {

class DaemonServiceProtocol {
public:
    virtual ~DaemonServiceProtocol() = default;

    // A short fixed name of the implementation ("XPC (réel)" for the real one).
    virtual const std::string& identifier() const = 0;
    // The connection status as the implementation last established it; never fails.
    virtual DaemonStatus status() = 0;
    // A fresh complete reading.
    virtual DaemonServiceResult<DaemonSnapshot> loadSnapshot() = 0;
    // Inverts `enabled` of the rule in the implementation's own list and returns it as it
    // now stands; ruleNotFound(id) when no rule has that identifier.
    virtual DaemonServiceResult<Rule> toggleRule(const UUID& id) = 0;
    // Removes the zone from the implementation's own list; zoneNotFound(id) when none has it.
    virtual DaemonServiceResult<void> removeSensitiveZone(const UUID& id) = 0;
    // A new inventory of the AI apps.
    virtual DaemonServiceResult<std::vector<AIApp>> rescanAIApps() = 0;
    // Sets the alert's status in the implementation's own list; alertNotFound(id) when no
    // alert has that identifier.
    virtual DaemonServiceResult<void> updateAlertStatus(const UUID& id, SecurityAlert::Status status) = 0;
};

}  // namespace quorrin
