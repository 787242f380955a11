/*
 * Remembers alerts on disk so that they can still be listed later. The constructor loads the saved
 * history, renames old titles and prunes it; merging() turns the current alerts into records, adds
 * them, prunes again and rebuilds alerts from the sorted result. Both write the file only when the
 * history changed. The flag that reading sets is handed to each write, which decides from it
 * whether the file on disk is copied first.
 */
#include "app/Services/AlertHistoryStore.hpp"

#include "app/Services/AlertStoreFile.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/SupportFolder.hpp"

namespace quorrin {

namespace {

// Titles of earlier versions and their current French form.
const std::map<std::string, std::string, std::less<>>& legacyTitles() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> out;
        // Titles that are already canonical are left out, so the table holds only real renames.
        for (const auto& [title, canonical] : Localized::alertTitleSources())
            if (title != canonical) out.emplace(title, canonical);
        return out;
    }();
    return table;
}

}  // namespace

AlertHistoryStore::AlertHistoryStore(std::function<double()> now)
    : fileURL_(SupportFolder::dataFile("alert-history.json")), now_(std::move(now)) {
    if (auto stored = AlertStoreFile::read<AlertHistory>(fileURL_, logger_, "alert.history", keepCopyBeforeWriting_))
        history = std::move(*stored);
    // Both results are computed before the test: written inside the ||, a successful retitle would
    // skip the prune.
    const bool retitled = history.retitle(legacyTitles());
    const bool pruned = history.prune(kAlertMemoryAge, kAlertHistoryLimit, now_());
    if (retitled || pruned) save();
}

AlertHistoryStore& AlertHistoryStore::shared() {
    static AlertHistoryStore store;
    return store;
}

std::vector<SecurityAlert> AlertHistoryStore::merging(const std::vector<SecurityAlert>& alerts) {
    std::vector<AlertRecord> records;
    records.reserve(alerts.size());
    for (const auto& a : alerts)
        records.push_back(
            AlertRecord{a.id, a.title, a.body, std::string(rawValue(a.severity)), a.timestamp, a.appName, a.appIcon, a.target,
                        a.origin});
    const bool added = history.merge(records);
    // Pruning runs even when nothing was added, because records also age with the clock.
    const bool pruned = history.prune(kAlertMemoryAge, kAlertHistoryLimit, now_());
    if (added || pruned) save();

    std::vector<SecurityAlert> out;
    for (const auto& record : history.sorted()) {
        auto severity = fromRawValue<DSStatusKind>(record.severity);
        if (!severity) continue;  // kept on disk, not shown
        SecurityAlert alert;
        alert.id = record.id;
        alert.title = record.title;
        alert.body = record.body;
        alert.severity = *severity;
        alert.timestamp = record.timestamp;
        alert.appName = record.appName;
        alert.origin = record.origin;
        alert.appIcon = record.appIcon;
        alert.target = record.target;
        alert.status = SecurityAlert::Status::new_;
        out.push_back(std::move(alert));
    }
    return out;
}

bool AlertHistoryStore::save() {
    return AlertStoreFile::write(history, fileURL_, logger_, "alert.history", keepCopyBeforeWriting_);
}

}  // namespace quorrin
