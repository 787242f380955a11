/*
 * Converts file events to and from their wire dictionary and decides which user an event is told
 * to. belongs() first picks its rule by kind, then, for file changes, tests the watched folders
 * before the accounts, leaning on ESAccounts::concerns(). The account fields it reads are neither
 * written by dictionary() nor filled in by from(), so belongs() has to be asked before an event
 * goes through the wire form. Paths are compared here as exact text.
 */
#include "Shared/EndpointSecurity/ESFileEvent.hpp"

#include <array>
#include <utility>

#include "Shared/EndpointSecurity/ESWire.hpp"

namespace quorrin {

namespace {

// Both directions read this table, so the texts are part of the wire format. A kind without a row
// would be written as "" and rejected by from().
constexpr std::array<std::pair<ESFileEvent::Kind, const char*>, 8> kKinds{{
    {ESFileEvent::Kind::create, "create"},
    {ESFileEvent::Kind::write, "write"},
    {ESFileEvent::Kind::rename, "rename"},
    {ESFileEvent::Kind::unlink, "unlink"},
    {ESFileEvent::Kind::launch, "launch"},
    {ESFileEvent::Kind::exit, "exit"},
    {ESFileEvent::Kind::blocked, "blocked"},
    {ESFileEvent::Kind::allowed, "allowed"},
}};

// Begins with `prefix` followed by "/" (the prefix itself when it already ends with "/").
bool beginsWithFolder(std::string_view path, std::string_view folder) {
    if (!folder.empty() && folder.back() == '/') return path.starts_with(folder);
    // The slash test stops a match in the middle of a name: "/a/bc" starts with "/a/b", but its
    // character at index 4 is "c", so it is not in that folder.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool inside(std::string_view path, const std::vector<std::string>& folders) {
    for (const auto& d : folders) {
        if (path == d || beginsWithFolder(path, d)) return true;
    }
    return false;
}

}  // namespace

const char* ESFileEvent::rawValue(Kind kind) {
    for (const auto& [k, raw] : kKinds)
        if (k == kind) return raw;
    return "";
}

std::optional<ESFileEvent::Kind> ESFileEvent::kindFrom(std::string_view raw) {
    for (const auto& [k, text] : kKinds)
        if (raw == text) return k;
    return std::nullopt;
}

PlistValue::Dictionary ESFileEvent::dictionary() const {
    PlistValue::Dictionary d;
    d["seq"] = PlistValue(seq);
    d["time"] = PlistValue(time);
    d["kind"] = PlistValue(rawValue(kind));
    d["path"] = PlistValue(path);
    d["process"] = PlistValue(processPath);
    d["signingID"] = PlistValue(signingID);
    d["teamID"] = PlistValue(teamID);
    d["pid"] = PlistValue(static_cast<std::int64_t>(pid));
    // Optional values are left out when absent, and flags when false; from() reads a missing key
    // back as the same default.
    if (destination) d["destination"] = PlistValue(*destination);
    if (tool) d["tool"] = PlistValue(*tool);
    if (responsible) d["responsible"] = PlistValue(*responsible);
    if (byEndpointSecurity) d["byEndpointSecurity"] = PlistValue(true);
    if (refusal) {
        d["operation"] = PlistValue(refusal->operation);
        if (!refusal->reason.empty()) d["reason"] = PlistValue(refusal->reason);
        if (refusal->undone) d["undone"] = PlistValue(true);
        if (refusal->notUndone) d["notUndone"] = PlistValue(true);
    }
    return d;
}

std::optional<ESFileEvent> ESFileEvent::from(const PlistValue& d) {
    auto seq = eswire::int64For(d, "seq");
    if (!seq) return std::nullopt;
    auto time = eswire::realFor(d, "time");
    if (!time) return std::nullopt;
    auto kindText = d.stringFor("kind");
    if (!kindText) return std::nullopt;
    auto kind = kindFrom(*kindText);
    if (!kind) return std::nullopt;
    auto path = d.stringFor("path");
    if (!path) return std::nullopt;
    auto process = d.stringFor("process");
    if (!process) return std::nullopt;

    // Every required key has been read by now, so no half-filled event can be returned. What
    // follows is optional and falls back to a default.
    ESFileEvent e;
    e.seq = *seq;
    e.time = *time;
    e.kind = *kind;
    e.path = std::move(*path);
    e.processPath = std::move(*process);
    e.destination = d.stringFor("destination");
    e.signingID = d.stringFor("signingID").value_or("");
    e.teamID = d.stringFor("teamID").value_or("");
    // A pid that is missing or cannot be read becomes 0 and does not reject the event.
    e.pid = eswire::int32For(d, "pid").value_or(0);
    e.tool = d.stringFor("tool");
    e.responsible = d.stringFor("responsible");
    e.byEndpointSecurity = d.booleanFor("byEndpointSecurity").value_or(false);
    // A refusal needs both an operation and one of the two answered kinds. Without them "reason",
    // "undone" and "notUndone" are ignored and the event is still accepted.
    if (auto operation = d.stringFor("operation");
        operation && (e.kind == Kind::blocked || e.kind == Kind::allowed))
        e.refusal = Refusal{std::move(*operation), d.stringFor("reason").value_or(""),
                            d.booleanFor("undone").value_or(false), d.booleanFor("notUndone").value_or(false)};
    return e;
}

bool ESFileEvent::belongs(std::uint32_t user, const std::vector<std::string>& watching) const {
    switch (kind) {
        case Kind::launch:
        case Kind::exit:
            // A program belongs to the account it runs as and also to the user of its login
            // session, so one running as uid 0 in the session of user 501 is shown to 501.
            if (uid && *uid == user) return true;
            return sessionUID && *sessionUID != ESAccounts::noSession && *sessionUID == user;
        case Kind::blocked:
        case Kind::allowed:
            // Goes to the one user whose rules decided; the watched folders are not consulted, and
            // with no such user it is shown to nobody.
            return decidedFor && *decidedFor == user;
        case Kind::create:
        case Kind::write:
        case Kind::rename:
        case Kind::unlink:
            break;
    }
    // Either end of a rename is enough, so a file moved out of a watched folder is told as well as
    // one moved in.
    if (!inside(path, watching) && !(destination && inside(*destination, watching))) return false;
    // The Endpoint Security program's own change, told to whoever watches where it was made.
    if (byEndpointSecurity) return true;
    return ESAccounts::concerns(user, {owner, destinationOwner}, uid, sessionUID);
}

bool ESFileEvent::touches(std::string_view candidate) const {
    return path == candidate || (destination && *destination == candidate);
}

bool ESFileEvent::namesChanged(std::string_view candidate) const {
    // With a destination, a create is a link: `path` is the file that already existed and
    // `destination` the name that was added.
    if (kind == Kind::create && destination) return *destination == candidate;
    return touches(candidate);
}

// Any one match is enough: the acting account, its session, or an owner. A file owned by a system
// account concerns every user, so owner 0 matches user 501. Unknown owners are skipped, and an
// empty list simply adds no match.
bool ESAccounts::concerns(std::uint32_t user, const std::vector<std::optional<std::uint32_t>>& owners,
                          std::optional<std::uint32_t> uid, std::optional<std::uint32_t> sessionUID) {
    if (uid && *uid == user) return true;
    // `noSession` marks the lack of a session and must not be compared as if it were a user's
    // number.
    if (sessionUID && *sessionUID != noSession && *sessionUID == user) return true;
    for (const auto& o : owners) {
        if (o && (*o == user || isSystem(*o))) return true;
    }
    return false;
}

bool ESAccounts::mayShow(std::uint32_t user, std::optional<std::uint32_t> owner,
                         std::optional<std::uint32_t> lastKnownOwner, std::string_view path, std::string_view home) {
    // The present owner wins, and the last known one serves when there is none, as for a file
    // already removed. Once either is known it settles the answer: a file of user 502 is not shown
    // to 501 even inside 501's home. The home folder counts only when both are unknown.
    auto o = owner ? owner : lastKnownOwner;
    if (o) return *o == user || isSystem(*o);
    return beginsWithFolder(path, home);
}

}  // namespace quorrin
