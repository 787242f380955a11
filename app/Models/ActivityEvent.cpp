/*
 * Derives what an activity event shows, its identity, title, type, target and symbol, from its
 * stored fields. Structured facts, when present, take precedence over the details text, which is
 * read only for events without them. titleKey falls back on isBlockedAccess and then on typeKey;
 * nothing here changes the event.
 */
#include "app/Models/ActivityEvent.hpp"

#include "Shared/App/ActivityFactsText.hpp"
#include "app/Base/EventIdentity.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

std::string ActivityEvent::identityKey() const {
    return EventIdentity::key(timestamp, appName, rawValue(kind), target);
}

std::string ActivityEvent::id() const { return EventIdentity::id(identityKey(), occurrence); }

bool ActivityEvent::isBlockedAccess() const {
    if (blocked || (facts && facts->refused())) return true;
    // Once facts are present, details that open with the blocked prefix no longer count.
    if (facts) return false;
    return details && details->starts_with(blockedDetailsPrefix);
}

std::string ActivityEvent::titleKey() const {
    if (facts)
        if (auto key = ActivityFactsText::titleKey(*facts)) return std::string(*key);
    if (isBlockedAccess()) return "Accès bloqué dans une zone sensible";
    return typeKey();
}

namespace {
// Whether `details` opens with the daemon's action word `key`, as journaled (French) or as
// the app shows it (the details are put in the interface's language when they are read).
bool opensWith(const std::string& details, std::string_view key) {
    if (details.starts_with(key)) return true;
    std::string shown = Localized::string(key);
    // Only the words before the placeholder can match real details: "Renommage de %@" is compared
    // as "Renommage de ". A translation that begins with the placeholder leaves an empty string,
    // rejected below because every text starts with it.
    if (const auto placeholder = shown.find("%@"); placeholder != std::string::npos) shown.resize(placeholder);
    return !shown.empty() && details.starts_with(shown);
}
}  // namespace

std::string ActivityEvent::typeKey() const {
    // A file removed or renamed is journaled as a write; its details say which ("Suppression
    // dans ~/.aws"), and so do its title and its type.
    if (facts) {
        if (auto key = ActivityFactsText::typeKey(*facts); key && kind == Kind::fileWrite) return std::string(*key);
        return std::string(rawValue(kind));
    }
    if (kind == Kind::fileWrite && details) {
        if (opensWith(*details, "Suppression")) return "Suppression de fichier";
        // The second key matters for translated details; in French the first already matches
        // "Renommage de x".
        if (opensWith(*details, "Renommage") || opensWith(*details, "Renommage de %@")) return "Renommage de fichier";
    }
    return std::string(rawValue(kind));
}

// For a rename, target holds the new path: "/a/new.txt" with other "old.txt" gives "/a/old.txt →
// new.txt". Other events return target unchanged.
std::string ActivityEvent::shownTarget() const {
    if (!facts || !facts->other || facts->other->empty() || !facts->has(ActivityFacts::Operation::rename) ||
        facts->action != ActivityFacts::Action::change)
        return target;
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string newName = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string& old = *facts->other;
    // An old name without a slash is placed in the new file's folder; one with a slash is kept
    // whole.
    const std::string oldPath = old.find('/') == std::string::npos ? folder + old : old;
    return oldPath + " → " + newName;
}

std::string ActivityEvent::appDisplayName() const { return Localized::appName(appName, origin); }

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
