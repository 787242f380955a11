#include "app/AppState/IncompleteScan.hpp"

#include "Shared/App/DaemonEventText.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

bool IncompleteScan::isSystemLimit() const {
    return source == ScanSource::tcc && state.isUnavailable() && state.limit().has_value();
}

bool IncompleteScan::isNotOffered() const {
    return source == ScanSource::tcc && state.isUnavailable() && state.limit() == ScanLimit::tccNotOffered;
}

std::string displayName(ScanSource source) {
    switch (source) {
        case ScanSource::tcc: return Localized::string("Permissions système");
        case ScanSource::browserExtensions: return Localized::string("Extensions navigateur");
        case ScanSource::mcp: return Localized::string("Serveurs MCP");
        case ScanSource::apps: return Localized::string("Applications installées");
    }
    return {};
}

std::string displayLabel(const ScanState& state) {
    switch (state.kind()) {
        case ScanState::Kind::partial: return Localized::string("Partielle");
        case ScanState::Kind::unavailable: return Localized::string("Indisponible");
        case ScanState::Kind::complete: return Localized::string("Complète");
    }
    return {};
}

std::string displayReason(const ScanState& state) {
    if (state.isComplete()) return {};
    // Browsers not all read are said from the field that names them, never from the
    // daemon's wording of them.
    if (const auto& unread = state.unreadBrowsers(); !unread.empty())
        return Localized::format("Extensions illisibles : %@", {UnreadBrowser::places(unread)});
    // So is a limit the system sets.
    if (const auto limit = state.limit()) return Localized::string(ScanState::reasonOf(*limit));
    return DaemonEventText::scanReason(state.reason(), [](const std::string& text) { return Localized::known(text); });
}

std::string displayText(const ScanState& state) {
    const std::string reason = displayReason(state);
    if (reason.empty()) return displayLabel(state);
    // In brackets: a reason holds its own colon ("Extensions illisibles : Google Chrome"),
    // and the sentences that list these states have theirs.
    return Localized::format("%1$@ (%2$@)", {displayLabel(state), reason});
}

}  // namespace quorrin
