#pragma once
// What the demonstration service and the XPC stub share: five lists held in memory under one
// lock, served after a delay that each subclass chooses per operation. No XPC call is made,
// no alert is derived (a snapshot's alerts are the stored list), and no transport error is
// ever raised. Each operation waits first, outside the lock, then reads or edits the lists.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/Services/DaemonServiceProtocol.hpp"

namespace quorrin {

class InMemoryDaemonService : public DaemonServiceProtocol {
public:
    struct Environment {
        // Blocks the calling thread for the duration (called only for positive durations).
        std::function<void(std::chrono::milliseconds)> sleep;
        std::function<double()> now;  // wall clock, seconds since 1970
        // A thread sleep on the monotonic clock and the system's wall clock.
        static Environment live();
    };

    // Initial contents: the demonstration data set.
    struct Lists {
        std::vector<AIApp> aiApps;
        std::vector<ActivityEvent> events;
        std::vector<SensitiveZone> sensitiveZones;
        std::vector<SecurityAlert> alerts;
        std::vector<Rule> rules;
        static Lists demonstration();
    };

    const std::string& identifier() const override { return identifier_; }
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override;
    DaemonServiceResult<Rule> toggleRule(const UUID& id) override;
    DaemonServiceResult<void> removeSensitiveZone(const UUID& id) override;
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override;
    DaemonServiceResult<void> updateAlertStatus(const UUID& id, SecurityAlert::Status status) override;

protected:
    enum class Operation { loadSnapshot, quickAction, rescan };

    InMemoryDaemonService(std::string identifier, Lists lists, Environment environment);
    // How long the operation waits before it touches the lists.
    virtual std::chrono::milliseconds delay(Operation operation) = 0;

private:
    void wait(Operation operation);

    const std::string identifier_;
    Environment environment_;
    std::mutex lock_;
    Lists lists_;
};

}  // namespace quorrin
