#include "daemon/Service/DaemonStartup.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/PlacesMove.hpp"
#include "platform/core/ProcessHardening.hpp"

int main() {
    // Before anything else: no other process of the user may trace this one or read its
    // memory. A daemon open to them would hand out the user's answers: it does not run.
    quorrin::ProcessHardening::refuseDebuggers();
    // The user's files from the places used before, before any of them is opened.
    const auto moved = quorrin::PlacesMove::run();
    quorrin::LogSink::openDefault("QuorrinDaemon");
    quorrin::PlacesMove::log(moved, quorrin::Logger("fr.quorrin.daemon", "lifecycle"));
    if (!quorrin::ProcessHardening::startHardened(quorrin::Logger("fr.quorrin.daemon", "lifecycle"))) return 1;
    return quorrin::DaemonStartup::run();
}
