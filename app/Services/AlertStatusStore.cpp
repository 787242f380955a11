/*
 * Keeps the status the user gave each alert and lays it over freshly built alerts. The constructor
 * loads the ledger and prunes it, applying() copies the alerts and fills in stored statuses, and
 * set() changes the ledger and writes it out.
 */
#include "app/Services/AlertStatusStore.hpp"

#include "app/Services/AlertStoreFile.hpp"
#include "app/Services/SupportFolder.hpp"

namespace quorrin {

AlertStatusStore::AlertStatusStore(std::function<double()> now)
    : fileURL_(SupportFolder::dataFile("alert-statuses.json")), now_(std::move(now)) {
    if (auto stored = AlertStoreFile::read<AlertStatusLedger>(fileURL_, logger_, "alert.status", keepCopyBeforeWriting_))
        ledger = std::move(*stored);
    if (ledger.prune(kAlertMemoryAge, now_())) save();
}

AlertStatusStore& AlertStatusStore::shared() {
    static AlertStatusStore store;
    return store;
}

std::vector<SecurityAlert> AlertStatusStore::applying(const std::vector<SecurityAlert>& alerts) const {
    std::vector<SecurityAlert> out = alerts;
    // An alert without an entry, or whose stored text matches no status, keeps the status it came
    // with.
    for (auto& alert : out)
        if (auto text = ledger.status(alert.id))
            if (auto status = fromRawValue<SecurityAlert::Status>(*text)) alert.status = *status;
    return out;
}

void AlertStatusStore::set(SecurityAlert::Status status, const std::vector<UUID>& ids) {
    for (const auto& id : ids) {
        // New is represented by the absence of an entry, so going back to it clears the stored
        // one.
        if (status == SecurityAlert::Status::new_)
            ledger.set(std::nullopt, id, now_());
        else
            ledger.set(std::string(rawValue(status)), id, now_());
    }
    save();
}

bool AlertStatusStore::save() {
    return AlertStoreFile::write(ledger, fileURL_, logger_, "alert.status", keepCopyBeforeWriting_);
}

}  // namespace quorrin
