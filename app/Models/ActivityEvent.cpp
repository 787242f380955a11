#include "app/Models/ActivityEvent.hpp"

#include "app/Base/EventIdentity.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

std::string ActivityEvent::identityKey() const {
    return EventIdentity::key(timestamp, appName, rawValue(kind), target);
}

std::string ActivityEvent::id() const { return EventIdentity::id(identityKey(), occurrence); }

bool ActivityEvent::isBlockedAccess() const {
    if (blocked) return true;
    return details && details->starts_with(blockedDetailsPrefix);
}

std::string ActivityEvent::titleKey() const {
    if (isBlockedAccess()) return "Accès bloqué dans une zone sensible";
    return typeKey();
}

std::string ActivityEvent::typeKey() const {
    // A file removed or renamed is journaled as a write; its details say which ("Suppression
    // dans ~/.aws"), and so do its title and its type.
    if (kind == Kind::fileWrite && details) {
        if (details->starts_with("Suppression")) return "Suppression de fichier";
        if (details->starts_with("Renommage")) return "Renommage de fichier";
    }
    return std::string(rawValue(kind));
}

std::string ActivityEvent::appDisplayName() const { return Localized::appName(appName); }

std::string_view icon(ActivityEvent::Kind kind) {
    using K = ActivityEvent::Kind;
    switch (kind) {
        case K::fileRead: return "doc.text";
        case K::fileWrite: return "square.and.pencil";
        case K::processExec: return "play.rectangle";
        case K::networkOut: return "arrow.up.right.circle";
        case K::sensitiveAccess: return "lock.shield";
        case K::mcpCall: return "antenna.radiowaves.left.and.right";
        case K::promptInjection: return "exclamationmark.bubble";
    }
    return "";
}

}  // namespace quorrin
