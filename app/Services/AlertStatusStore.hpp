#pragma once
// The statuses the user gave alerts (under review, resolved, ignored), kept across launches
// in "alert-statuses.json" of the app's data folder (SupportFolder::dataPath). The file is
// read once, at construction, and entries older than 30 days are dropped then; a missing or unreadable
// file starts empty, silently, and is replaced by the next save. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "Shared/App/AlertIdentity.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

// Age beyond which statuses and history records are dropped: 30 days.
inline constexpr double kAlertMemoryAge = 2'592'000;

class AlertStatusStore {
public:
    explicit AlertStatusStore(std::function<double()> now = Clock::live().wallNow);
    static AlertStatusStore& shared();

    AlertStatusLedger ledger;  // assigning does not save

    // The same alerts; those with a stored status that is a status's raw value carry it.
    std::vector<SecurityAlert> applying(const std::vector<SecurityAlert>& alerts) const;
    // New removes an alert's entry; any other status is stored with the current time. Saves
    // once, also for an empty list.
    void set(SecurityAlert::Status status, const std::vector<UUID>& ids);
    bool save();

    const std::string& fileURL() const { return fileURL_; }

private:
    Logger logger_{"fr.quorrin.app", "alert.status.store"};
    std::string fileURL_;
    // The file was not read whole: it is copied aside before the next write over it.
    bool keepCopyBeforeWriting_ = false;
    std::function<double()> now_;
};

}  // namespace quorrin
