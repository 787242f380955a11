#pragma once
// A stand-in for the XPC daemon service: the demonstration data set served from memory after
// random delays drawn from a latency profile, with a status fixed at construction.
#include <cstdint>
#include <functional>
#include <mutex>

#include "app/Services/InMemoryDaemonService.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

class XPCDaemonServiceStub final : public InMemoryDaemonService {
public:
    // Whole milliseconds, both ends included.
    struct Range {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool operator==(const Range&) const = default;
    };
    struct LatencyProfile {
        Range connect;       // kept in the profile; no operation waits on it
        Range loadSnapshot;  // loadSnapshot()
        Range quickAction;   // toggleRule, removeSensitiveZone, updateAlertStatus
        Range rescan;        // rescanAIApps()
        bool operator==(const LatencyProfile&) const = default;
        // Delays that feel like a local daemon.
        static LatencyProfile typical();
    };
    // Draws a whole number uniformly from a range (both ends included).
    using Draw = std::function<std::int64_t(Range)>;

    explicit XPCDaemonServiceStub(LatencyProfile profile = LatencyProfile::typical(),
                                  DaemonStatus status = DaemonStatus::running, Lists lists = Lists::demonstration(),
                                  Environment environment = Environment::live(), Draw draw = uniformDraw());

    DaemonStatus status() override { return status_; }
    const LatencyProfile& profile() const { return profile_; }

    // A uniform draw from a random engine of its own (a reversed range is read upper to lower).
    static Draw uniformDraw();

private:
    std::chrono::milliseconds delay(Operation operation) override;

    const DaemonStatus status_;
    const LatencyProfile profile_;
    Draw draw_;
    Logger logger_{"fr.quorrin.app", "xpc.stub"};
};

}  // namespace quorrin
