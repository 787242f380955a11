// fr.quorrin.app.endpointsecurity: the root Endpoint Security program. It builds its
// clients, listener and timers, then lives on its queues until the system stops it.
#include "extension/Service/Extension.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/RunLoop.hpp"

int main() {
    quorrin::LogSink::openDefault("fr.quorrin.app.endpointsecurity");
    auto started = quorrin::startExtension(quorrin::ExtensionEnvironment::live());
    if (!started) return started.error();
    // No orderly shutdown: the work happens on the clients' and timers' queues.
    quorrin::RunLoop::main().run();
    return 0;
}
