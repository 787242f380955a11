#include "daemon/Service/ESBridgeEnvironment.hpp"

#include <sys/stat.h>

#include <thread>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "platform/core/Paths.hpp"
#include "platform/core/SerialQueue.hpp"
#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"

namespace quorrin {

ESBridgeEnvironment ESBridgeEnvironment::live() {
    ESBridgeEnvironment env;
    env.clock = Clock::live();
    env.queue = std::make_shared<SerialQueue>("fr.quorrin.daemon.endpointsecurity");
    env.connect = [](bool privileged) {
        xpc::ConnectionOptions options;
        options.privileged = privileged;
        // As a lookup in a user's domain reaches the system's services on macOS: where no
        // program listens in the user's own folder, the root program's folder is asked at
        // once (the peer is checked all the same), rather than at the next attempt seconds
        // later: a daemon started beside a running root program speaks within a moment.
        if (!privileged) {
            const std::string own = xpc::socketPath(std::string(kQuorrinESMachServiceName), options);
            struct stat st{};
            if (own.empty() || ::lstat(own.c_str(), &st) != 0) options.privileged = true;
        }
        return xpc::Connection::create(kQuorrinESMachServiceName, options);
    };
    env.requirement = QuorrinESXPC::extensionRequirement();
    env.linkQueue = std::make_shared<SerialQueue>("fr.quorrin.daemon.endpointsecurity.link");
    // The journal lies in a protected folder: written in order on a queue of its own.
    auto journal = std::make_shared<SerialQueue>("fr.quorrin.daemon.endpointsecurity.journal");
    env.add = [journal](const ActivityEventRecord& r) {
        journal->async([r] { ActivityEventCollector::shared().add(r); });
    };
    env.journalTouched = [journal] { journal->async([] { ActivityEventCollector::shared().verifyJournal(); }); };
    env.home = Paths::home();
    env.settingsFolder = Paths::settingsFolder();
    env.dataFolder = Paths::dataFolder();
    env.sleep = [](Seconds s) { std::this_thread::sleep_for(s); };
    return env;
}

}  // namespace quorrin
