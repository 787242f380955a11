/*
 * Sends NAME=value assignments to systemd through FileDescriptorStore::notify, and nothing when
 * that store says it is not available. A message that could not be sent is logged and the caller
 * is not told.
 */
#include "extension/System/ServiceReadiness.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "extension/System/FileDescriptorStore.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

void ServiceReadiness::send(std::string_view state) {
    if (!FileDescriptorStore::available()) return;
    if (!FileDescriptorStore::notify(state)) {
        static const Logger log("fr.quorrin.platform", "sysext");
        // Only the name is logged: "STATUS=abc" is reported as "STATUS".
        log.error("systemd n'a pas reçu l'état « {} » : {}",
                  {pub(std::string(state.substr(0, state.find('=')))), pub(std::strerror(errno))});
    }
}

void ServiceReadiness::ready() { send("READY=1"); }

void ServiceReadiness::status(std::string_view text) {
    // One line: a line end would start another assignment.
    std::string line = "STATUS=";
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    send(line);
}

}  // namespace quorrin
