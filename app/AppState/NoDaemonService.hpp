#pragma once
// The daemon service of a state that has no daemon to talk to: the status is stopped and
// every call fails with notConnected.
#include "app/Services/DaemonServiceProtocol.hpp"

namespace quorrin {

class NoDaemonService final : public DaemonServiceProtocol {
public:
    const std::string& identifier() const override {
        static const std::string name = "Aucun service";
        return name;
    }
    DaemonStatus status() override { return DaemonStatus::stopped; }
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override { return fail<DaemonSnapshot>(); }
    DaemonServiceResult<Rule> toggleRule(const UUID&) override { return fail<Rule>(); }
    DaemonServiceResult<void> removeSensitiveZone(const UUID&) override { return fail<void>(); }
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override { return fail<std::vector<AIApp>>(); }
    DaemonServiceResult<void> updateAlertStatus(const UUID&, SecurityAlert::Status) override { return fail<void>(); }

private:
    template <typename T>
    static DaemonServiceResult<T> fail() {
        return std::unexpected(DaemonServiceError::notConnected());
    }
};

}  // namespace quorrin
