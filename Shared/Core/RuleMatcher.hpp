#pragma once
// What the user's alert rules say about one file path: an alert (critical or not), a
// journal entry only, or nothing. Works on a reduced form of the rules so it needs none of
// the app's rule model. Pure; the home folder comes from $HOME at each call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::RuleMatcher {

// What a rule reacts to.
struct Trigger {
    enum class Kind { path, category, other };

    // A path pattern ("~/.ssh/**", "~/.aws", "~/*/secrets/*").
    static Trigger path(std::string pattern) { return {Kind::path, std::move(pattern)}; }
    // Any path whose zone has exactly this category text ("Identifiants & clés").
    static Trigger category(std::string text) { return {Kind::category, std::move(text)}; }
    // Not about files (network, processes, MCP calls): matches nothing.
    static Trigger other() { return {Kind::other, {}}; }

    Kind kind = Kind::other;
    std::string text;  // the pattern or category; empty for `other`

    bool operator==(const Trigger& o) const { return kind == o.kind && (kind == Kind::other || text == o.text); }
};

struct Spec {
    Trigger trigger;
    bool coversAllApps = false;  // rules limited to some apps are ignored
    bool logOnly = false;        // records in the journal only; otherwise alerts
    int priority = 2;            // 1 low, 2 normal, 3 high, 4 critical

    bool operator==(const Spec&) const = default;
};

struct Outcome {
    enum class Kind { alert, none, journalOnly };

    static Outcome alert(bool critical) { return {Kind::alert, critical}; }
    static Outcome none() { return {Kind::none, false}; }
    static Outcome journalOnly() { return {Kind::journalOnly, false}; }

    Kind kind = Kind::none;
    bool critical = false;  // meaningful for `alert` only

    bool operator==(const Outcome& o) const {
        return kind == o.kind && (kind != Kind::alert || critical == o.critical);
    }
};

// Any matching alerting rule gives an alert, critical when one of them has priority 4 or
// more; otherwise any matching log-only rule gives journalOnly; otherwise none. The order
// of the rules does not matter.
Outcome outcome(std::string_view path, const std::optional<std::string>& zoneCategory, const std::vector<Spec>& rules);

// Both sides are first written relative to "~" when they lie in the home folder; the
// pattern is trimmed of blanks. "<folder>/**", "<plain folder>/*" and a plain pattern
// without wildcards cover the folder itself and its whole subtree; any other pattern is a
// shell pattern matched with fnmatch (no flags: "*" and "?" also match "/").
bool pathMatches(std::string_view pattern, std::string_view path);

}  // namespace quorrin::RuleMatcher
