/*
 * Backs an updater that cannot check: it keeps the automatic-check setting and passes it to one
 * set of observers, while a request to check ends as a log line.
 */
#include "platform/softwareupdate/SoftwareUpdater.hpp"

#include "platform/core/Log.hpp"

namespace quorrin {

namespace {
const Logger& logger() {
    static const Logger l("fr.quorrin.app", "updater");
    return l;
}
}  // namespace

void UnavailableSoftwareUpdater::setAutomaticallyChecks(bool on) {
    automaticallyChecks_ = on;
    if (observers_.automaticallyChecks) observers_.automaticallyChecks(on);
}

void UnavailableSoftwareUpdater::checkForUpdates() {
    logger().notice("[updater] aucun service de mise à jour sur ce système (flux {})", {pub(feedURL_)});
}

void UnavailableSoftwareUpdater::observe(Observers observers) {
    // Stored before the first deliveries; a second call replaces the earlier observers, which then
    // hear nothing more.
    observers_ = std::move(observers);
    if (observers_.canCheckForUpdates) observers_.canCheckForUpdates(false);
    if (observers_.automaticallyChecks) observers_.automaticallyChecks(automaticallyChecks_);
    if (observers_.lastCheckDate) observers_.lastCheckDate(std::nullopt);
}

}  // namespace quorrin
