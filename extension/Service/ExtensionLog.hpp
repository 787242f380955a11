#pragma once
// The extension's one logger: subsystem "fr.quorrin.endpointsecurity", category "client".
// Paths are logged private; counts, user ids, tool identifiers and reasons public. Repeated
// lines fold by their template in the log file (LogRepeats).
#include "platform/core/Log.hpp"

namespace quorrin {

inline const Logger& extensionLog() {
    static const Logger log("fr.quorrin.endpointsecurity", "client");
    return log;
}

// The same, for the lines each of which the log must show, never folded with its like: the
// changes between quiet and held accesses (when the protected folders were not held), and a
// run's start of a terminal multiplexer (what its server runs is no longer that run's).
inline const Logger& unfoldedLog() {
    static const Logger log("fr.quorrin.endpointsecurity", "client", LogFolding::never);
    return log;
}

}  // namespace quorrin
