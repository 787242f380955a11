#pragma once
// The inventory scanners' loggers: subsystem "fr.quorrin.daemon", one category each.
#include "platform/core/Log.hpp"

namespace quorrin::ScannerLogs {

inline const Logger& scanner() {
    static const Logger logger("fr.quorrin.daemon", "scanner");
    return logger;
}
inline const Logger& browser() {
    static const Logger logger("fr.quorrin.daemon", "browser.scanner");
    return logger;
}
inline const Logger& mcp() {
    static const Logger logger("fr.quorrin.daemon", "mcp.scan");
    return logger;
}

}  // namespace quorrin::ScannerLogs
