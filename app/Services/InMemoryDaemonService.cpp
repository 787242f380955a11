/*
 * Answers the daemon operations from lists in memory. Each operation first goes through wait(),
 * which asks the subclass for a delay, and then takes the lock to read the lists or hand one to
 * ServiceLists for editing. Because the wait holds no lock, a slow operation does not block the
 * others, and whichever finishes waiting first reaches the lists first.
 */
#include "app/Services/InMemoryDaemonService.hpp"

#include <thread>

#include "app/MockData/MockData.hpp"
#include "app/Services/ServiceLists.hpp"
#include "platform/core/Clock.hpp"

namespace quorrin {

InMemoryDaemonService::Environment InMemoryDaemonService::Environment::live() {
    return Environment{[](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                       [] { return Clock::live().wallNow(); }};
}

InMemoryDaemonService::Lists InMemoryDaemonService::Lists::demonstration() {
    return Lists{MockData::aiApps(), MockData::recentEvents(), MockData::sensitiveZones(), MockData::alerts(),
                 MockData::rules()};
}

InMemoryDaemonService::InMemoryDaemonService(std::string identifier, Lists lists, Environment environment)
    : identifier_(std::move(identifier)), environment_(std::move(environment)), lists_(std::move(lists)) {}

void InMemoryDaemonService::wait(Operation operation) {
    const auto d = delay(operation);
    // A zero or negative delay, or an environment without a sleep function, goes straight on to
    // the operation.
    if (d.count() > 0 && environment_.sleep) environment_.sleep(d);
}

DaemonServiceResult<DaemonSnapshot> InMemoryDaemonService::loadSnapshot() {
    wait(Operation::loadSnapshot);
    // Read after the wait, so the snapshot carries the time of the reading and not of the request;
    // without a clock it is 0.
    const double now = environment_.now ? environment_.now() : 0.0;
    std::lock_guard guard(lock_);
    return DaemonSnapshot{lists_.aiApps, lists_.events, lists_.sensitiveZones, lists_.alerts, lists_.rules, now};
}

DaemonServiceResult<Rule> InMemoryDaemonService::toggleRule(const UUID& id) {
    wait(Operation::quickAction);
    std::lock_guard guard(lock_);
    return ServiceLists::toggleRule(lists_.rules, id);
}

DaemonServiceResult<void> InMemoryDaemonService::removeSensitiveZone(const UUID& id) {
    wait(Operation::quickAction);
    std::lock_guard guard(lock_);
    return ServiceLists::removeZone(lists_.sensitiveZones, id);
}

DaemonServiceResult<std::vector<AIApp>> InMemoryDaemonService::rescanAIApps() {
    wait(Operation::rescan);
    // Nothing is scanned: the result is the stored app list, copied while the lock is held.
    std::lock_guard guard(lock_);
    return lists_.aiApps;
}

DaemonServiceResult<void> InMemoryDaemonService::updateAlertStatus(const UUID& id, SecurityAlert::Status status) {
    wait(Operation::quickAction);
    std::lock_guard guard(lock_);
    return ServiceLists::setAlertStatus(lists_.alerts, id, status);
}

}  // namespace quorrin
