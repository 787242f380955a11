#pragma once
// The extension's one logger: subsystem "fr.quorrin.endpointsecurity", category "client".
// Paths are logged private; counts, user ids, tool identifiers and reasons public.
#include "platform/core/Log.hpp"

namespace quorrin {

inline const Logger& extensionLog() {
    static const Logger log("fr.quorrin.endpointsecurity", "client");
    return log;
}

}  // namespace quorrin
