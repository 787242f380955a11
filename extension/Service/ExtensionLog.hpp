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

// The same, for the changes between quiet and held accesses: each is written, never folded
// with its like, so that the log tells when the protected folders were not held.
inline const Logger& quietLog() {
    static const Logger log("fr.quorrin.endpointsecurity", "client", LogFolding::never);
    return log;
}

}  // namespace quorrin
