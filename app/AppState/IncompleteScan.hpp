#pragma once
// A scanned source whose last scan was partial or unavailable, and the display texts of
// scan sources and scan states.
#include <string>

#include "Shared/Scan/ScanState.hpp"

namespace quorrin {

struct IncompleteScan {
    ScanSource source;
    ScanState state;  // partial or unavailable, never complete

    ScanSource id() const { return source; }
    // The limit set by the system itself: TCC unavailable because macOS 27 moved its
    // database, or because the system keeps none.
    bool isSystemLimit() const;
    // The system keeps no privacy-permission database at all.
    bool isNotOffered() const;

    bool operator==(const IncompleteScan&) const = default;
};

// "Permissions système", "Extensions navigateur", "Serveurs MCP", in the user's language.
std::string displayName(ScanSource source);
// "Partielle", "Indisponible", "Complète", in the user's language.
std::string displayLabel(const ScanState& state);
// Empty when complete; the browsers whose extensions were not all read, when the state
// names them; the system's limit, when the state has one; otherwise the daemon's reason, piece by piece in the user's language.
std::string displayReason(const ScanState& state);
// The label, then the reason in brackets when there is one: "Partielle (Extensions
// illisibles : Google Chrome — Travail)", never three colons in a row.
std::string displayText(const ScanState& state);

}  // namespace quorrin
