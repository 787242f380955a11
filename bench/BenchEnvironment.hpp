#pragma once
// The extension's surroundings for benchmarks: live processes, clock and apps, private
// queues, no XPC listener, the given event source.
#include <memory>

#include "extension/Service/Extension.hpp"
#include "platform/core/SerialQueue.hpp"

namespace quorrin::bench {

inline ExtensionEnvironment environmentWith(std::shared_ptr<es::Backend> backend) {
    ExtensionEnvironment env;
    env.backend = std::move(backend);
    env.processes = ProcessInfo::live();
    env.clock = Clock::live();
    env.utilityQueue = std::make_shared<SerialQueue>("bench.utility");
    env.userInitiatedQueue = std::make_shared<SerialQueue>("bench.ask");
    env.apps = ResponsibleApps::Lookups::live();
    if (auto groups = ToolGroups::live()) env.toolGroups = *groups;
    return env;
}

}  // namespace quorrin::bench
