#pragma once
// Failures of the daemon service seam. Three cases name an item that was not found (the
// identifier travels with the error but is not part of its text); the others are transport
// failures raised by the XPC implementation.
#include <expected>
#include <optional>
#include <string>

#include "app/Models/UUID.hpp"

namespace quorrin {

struct DaemonServiceError {
    enum class Case { ruleNotFound, zoneNotFound, alertNotFound, notConnected, timeout, busy, invalidPayload };

    Case kind = Case::notConnected;
    std::optional<UUID> id;  // the rule, zone or alert of a not-found case

    static DaemonServiceError ruleNotFound(const UUID& id) { return {Case::ruleNotFound, id}; }
    static DaemonServiceError zoneNotFound(const UUID& id) { return {Case::zoneNotFound, id}; }
    static DaemonServiceError alertNotFound(const UUID& id) { return {Case::alertNotFound, id}; }
    static DaemonServiceError notConnected() { return {Case::notConnected, std::nullopt}; }
    static DaemonServiceError timeout() { return {Case::timeout, std::nullopt}; }
    static DaemonServiceError busy() { return {Case::busy, std::nullopt}; }
    static DaemonServiceError invalidPayload() { return {Case::invalidPayload, std::nullopt}; }

    bool isBusy() const { return kind == Case::busy; }

    // The French text, through the current language's table.
    std::string description() const;

    bool operator==(const DaemonServiceError&) const = default;
};

template <typename T>
using DaemonServiceResult = std::expected<T, DaemonServiceError>;

}  // namespace quorrin
