#pragma once
// The daemon's connection status as the app shows it. The raw value is the French label of
// the status on the screens.
#include <optional>
#include <string_view>

#include "app/Base/RawValue.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

enum class DaemonStatus { running, stopped, connecting, error, mock };

template <>
struct RawValues<DaemonStatus> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<DaemonStatus, std::string_view>, 5> table{{
        {DaemonStatus::running, "Actif"},
        {DaemonStatus::stopped, "Arrêté"},
        {DaemonStatus::connecting, "Connexion en cours"},
        {DaemonStatus::error, "Erreur"},
        {DaemonStatus::mock, "Mode démonstration"},
    }};
};

// Exactly one of the five labels (byte for byte), or nothing.
inline std::optional<DaemonStatus> daemonStatusFrom(std::string_view raw) { return fromRawValue<DaemonStatus>(raw); }

// True for running and mock: the app treats the daemon as running.
constexpr bool isHealthy(DaemonStatus status) {
    return status == DaemonStatus::running || status == DaemonStatus::mock;
}

// The severity that colours the status's badges and pills.
constexpr DSStatusKind statusKind(DaemonStatus status) {
    switch (status) {
        case DaemonStatus::running: return DSStatusKind::success;
        case DaemonStatus::stopped: return DSStatusKind::critical;
        case DaemonStatus::connecting: return DSStatusKind::warning;
        case DaemonStatus::error: return DSStatusKind::critical;
        case DaemonStatus::mock: return DSStatusKind::info;
    }
    return DSStatusKind::neutral;
}

}  // namespace quorrin
