/*
 * Gives each simulated operation its waiting time: the operation picks a range of the latency
 * profile, the draw turns that range into milliseconds, and the delay override hands the result to
 * the in-memory base.
 */
#include "app/Services/XPCDaemonServiceStub.hpp"

#include <algorithm>
#include <memory>
#include <random>

namespace quorrin {

XPCDaemonServiceStub::LatencyProfile XPCDaemonServiceStub::LatencyProfile::typical() {
    return LatencyProfile{{20, 80}, {80, 250}, {15, 60}, {800, 2000}};
}

XPCDaemonServiceStub::Draw XPCDaemonServiceStub::uniformDraw() {
    struct Engine {
        std::mutex lock;
        std::mt19937_64 random{std::random_device{}()};
    };
    // Shared because std::function copies its target: all copies advance one engine under one
    // lock.
    auto engine = std::make_shared<Engine>();
    return [engine](Range range) {
        // The distribution requires lo <= hi; {80, 20} draws from 20 to 80.
        const auto lo = std::min(range.lower, range.upper), hi = std::max(range.lower, range.upper);
        std::lock_guard guard(engine->lock);
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(engine->random);
    };
}

XPCDaemonServiceStub::XPCDaemonServiceStub(LatencyProfile profile, DaemonStatus status, Lists lists,
                                           Environment environment, Draw draw)
    : InMemoryDaemonService("XPC (simulé)", std::move(lists), std::move(environment)),
      status_(status),
      profile_(profile),
      draw_(std::move(draw)) {}

std::chrono::milliseconds XPCDaemonServiceStub::delay(Operation operation) {
    const Range& range = operation == Operation::loadSnapshot ? profile_.loadSnapshot
                         : operation == Operation::rescan     ? profile_.rescan
                                                              : profile_.quickAction;
    // Without a draw the delay is fixed: 80 ms for loadSnapshot in the typical profile.
    const std::int64_t ms = draw_ ? draw_(range) : range.lower;
    // A negative draw, say -5, becomes no delay.
    return std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
}

}  // namespace quorrin
