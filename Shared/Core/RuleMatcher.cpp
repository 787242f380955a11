/*
 * Turns one path and a list of rules into a single verdict. The outcome function tests the rules
 * in turn and sends path triggers to pathMatches, which rewrites pattern and path through
 * canonical and then either asks ZonePathRules::isInZone for a subtree test or falls back to
 * fnmatch. Nothing is kept between calls.
 */
#include "Shared/Core/RuleMatcher.hpp"

#include <fnmatch.h>

#include <cstdlib>

#include "Shared/Core/TextServices.hpp"
#include "Shared/Core/ZonePathRules.hpp"

namespace quorrin::RuleMatcher {

namespace T = TextServices;

namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    // An unset HOME and a HOME of "/" both end up empty here, and canonical then leaves paths as
    // they are.
    std::string h = home ? home : "";
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h;
}

// The path written relative to "~" when it lies in the home folder.
std::string canonical(std::string_view path) {
    const std::string home = homeFolder();
    if (home.empty()) return std::string(path);
    if (T::canonicallyEqual(path, home)) return "~";
    // The added slash keeps siblings out: with home "/Users/al", the path "/Users/alice/x" stays
    // absolute.
    if (auto length = T::prefixLength(path, home + "/")) return "~/" + std::string(path.substr(*length));
    return std::string(path);
}

bool hasWildcard(std::string_view text) { return T::contains(text, "*") || T::contains(text, "?"); }

}  // namespace

bool pathMatches(std::string_view pattern, std::string_view path) {
    const std::string p = canonical(T::trimmingWhitespace(pattern));
    const std::string q = canonical(path);
    if (p.empty()) return false;
    if (T::hasSuffix(p, "/**")) return ZonePathRules::isInZone(q, std::string_view(p).substr(0, p.size() - 3));
    if (T::hasSuffix(p, "/*")) {
        const std::string_view folder = std::string_view(p).substr(0, p.size() - 2);
        if (!hasWildcard(folder)) return ZonePathRules::isInZone(q, folder);
    }
    if (!hasWildcard(p)) return ZonePathRules::isInZone(q, p);
    // Composed forms, so a decomposed accent in one matches a precomposed one in the other.
    return ::fnmatch(T::composed(p).c_str(), T::composed(q).c_str(), 0) == 0;
}

Outcome outcome(std::string_view path, const std::optional<std::string>& zoneCategory, const std::vector<Spec>& rules) {
    bool alertSeen = false, critical = false, journalSeen = false;
    for (const Spec& spec : rules) {
        if (!spec.coversAllApps) continue;
        bool matches = false;
        switch (spec.trigger.kind) {
            case Trigger::Kind::path: matches = pathMatches(spec.trigger.text, path); break;
            case Trigger::Kind::category:
                // A path without a zone category matches no category rule.
                matches = zoneCategory && T::canonicallyEqual(*zoneCategory, spec.trigger.text);
                break;
            case Trigger::Kind::other: matches = false; break;
        }
        if (!matches) continue;
        if (spec.logOnly) {
            journalSeen = true;
        } else {
            alertSeen = true;
            // Priority counts only for matching rules that alert; a log-only rule of priority 4
            // still gives just a journal entry.
            if (spec.priority >= 4) critical = true;
        }
    }
    if (alertSeen) return Outcome::alert(critical);
    return journalSeen ? Outcome::journalOnly() : Outcome::none();
}

}  // namespace quorrin::RuleMatcher
