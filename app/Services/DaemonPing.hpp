#pragma once
// What the app reads of the daemon's ping reply. Decoding never fails: every key has a
// fallback when it is missing or holds another type.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Shared/Core/DaemonFreshness.hpp"
#include "Shared/Core/FullDiskAccessProbe.hpp"
#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct DaemonPing {
    std::string version = "?";
    std::optional<std::string> build;
    std::optional<std::string> executablePath;
    std::int64_t pid = 0;
    std::int64_t uptimeSeconds = 0;
    FullDiskAccessStatus fdaStatus = FullDiskAccessStatus::undetermined;
    std::optional<bool> endpointSecurityLinked;  // "esLinked"
    std::optional<bool> protectionApplied;       // "protApplied"
    std::optional<std::int64_t> protectedZones;  // "protZones"
    // "protInterruptedSince": since when (seconds since 1970) Protection is interrupted, the
    // root program not answering the daemon (present only then).
    std::optional<double> protectionInterruptedSince;
    // "journalProblem": why the daemon's activity journal is not being written (present
    // only then); the activity it sees waits in its memory meanwhile.
    std::optional<std::string> journalProblem;
    std::set<std::string> capabilities;          // "caps"; empty when one element is not a text

    // Capabilities the app looks for.
    static constexpr const char* clearHistoryCapability = "clearHistory";
    static constexpr const char* protectionStatusCapability = "protectionStatus";

    DaemonPing() = default;
    explicit DaemonPing(const PlistValue::Dictionary& reply);

    bool hasCapability(const std::string& name) const { return capabilities.contains(name); }
    // Version (always present, "?" when the reply had none), build and executable path.
    DaemonReport report() const { return DaemonReport{version, build, executablePath}; }

    bool operator==(const DaemonPing&) const = default;
};

}  // namespace quorrin
