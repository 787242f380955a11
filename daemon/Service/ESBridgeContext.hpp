#pragma once
// What the parts of the Endpoint Security bridge share: its environment, the one lock that
// guards all their changing state, its log, and the bridge itself, which a part's delayed
// work and replies hold while they run.
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "daemon/Service/ESBridgeEnvironment.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

struct ESBridgeContext {
    explicit ESBridgeContext(ESBridgeEnvironment environment) : env(std::move(environment)) {}

    ESBridgeEnvironment env;
    // Never held while waiting for a reply, sleeping, calling the event store or calling an
    // app's reply function; a part's method named "…Locked" is called with it held.
    mutable std::mutex lock;
    Logger logger{"fr.quorrin.daemon", "endpointsecurity"};
    // The bridge, once it is shared.
    std::weak_ptr<void> owner;

    double wallNow() const { return env.clock.wallNow(); }
    MonoTime monoNow() const { return env.clock.monoNow(); }

    // A part of the bridge as a weak pointer that, once locked, keeps the whole bridge alive;
    // empty while the bridge is not shared (being made or going).
    template <class Part>
    std::weak_ptr<Part> weak(Part* part) const {
        if (auto whole = owner.lock()) return std::shared_ptr<Part>(std::move(whole), part);
        return {};
    }

    static MonoTime::duration span(double seconds) {
        return std::chrono::duration_cast<MonoTime::duration>(std::chrono::duration<double>(seconds));
    }
};

}  // namespace quorrin
