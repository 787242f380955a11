#pragma once
// The alerts of the last 30 days, at most 500, kept across launches in "alert-history.json"
// of the app's data folder, so an alert stays listed after its event has left the
// daemon's snapshot. Read once, at construction (titles of earlier versions renamed, old
// records pruned); a missing or unreadable file starts empty, silently. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "Shared/App/AlertIdentity.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Services/AlertStatusStore.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

// Most records the history keeps.
inline constexpr std::size_t kAlertHistoryLimit = 500;

class AlertHistoryStore {
public:
    explicit AlertHistoryStore(std::function<double()> now = Clock::live().wallNow);
    static AlertHistoryStore& shared();

    AlertHistory history;  // assigning does not save

    // Adds the alerts not yet remembered, prunes, saves when anything changed, and returns
    // the whole history as alerts, newest first, with the status new.
    std::vector<SecurityAlert> merging(const std::vector<SecurityAlert>& alerts);
    bool save();

    const std::string& fileURL() const { return fileURL_; }

private:
    Logger logger_{"fr.quorrin.app", "alert.history.store"};
    std::string fileURL_;
    // The file was not read whole: it is copied aside before the next write over it.
    bool keepCopyBeforeWriting_ = false;
    std::function<double()> now_;
};

}  // namespace quorrin
