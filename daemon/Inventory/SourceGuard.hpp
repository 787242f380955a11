#pragma once
// One source of a scan run so that running out of memory on it (a hostile file made to cost
// far more than its size) ends that source alone: it is reported partial with its own reason,
// the log says why, and the other sources and the daemon go on.
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "Shared/Scan/ScanState.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

// `scan` returns a ScanResult; when it throws for lack of memory the result holds no items
// and a partial state of `reason`. `label` opens the log line ("[mcp] Codex").
template <typename Scan>
auto scanWithinMemory(const Logger& log, const std::string& label, const std::string& reason, Scan&& scan)
    -> decltype(scan()) {
    const char* why = nullptr;
    try {
        return std::forward<Scan>(scan)();
    } catch (const std::bad_alloc&) {
        why = "mémoire insuffisante";
    } catch (const std::length_error&) {
        why = "taille hors limites";
    }
    log.error("{} : {}, source abandonnée", {pub(label), pub(why)});
    return {{}, ScanState::partial(reason)};
}

}  // namespace quorrin
