/*
 * Turns a user's settings JSON into protection rules with an expiry time. The constructor parses
 * the text leniently into plain fields, with each exception passing through ExceptionEntry on its
 * way to the rules' own form. Nothing is resolved or checked against the file system at that
 * stage. rules() then combines those fields with the caller's zones, guarded folders and clock,
 * passes every folder through the resolver and hands the lists to ESProtectionRules, which
 * normalises them.
 */
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "Shared/EndpointSecurity/ESTime.hpp"
#include "Shared/EndpointSecurity/SafeFileRead.hpp"

namespace quorrin {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// All or nothing: one element that is not text rejects the whole list, so callers can tell a bad
// list (nothing) from a valid empty one.
std::optional<std::vector<std::string>> strings(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& e : value) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

ESProtectionSettings::ESProtectionSettings(const std::optional<std::string>& data) {
    if (!data) return;
    nlohmann::json root = nlohmann::json::parse(*data, nullptr, /*allow_exceptions=*/false);
    // Text that fails to parse gives a discarded value, which is not an object either. Returning
    // here keeps Protection disabled and, unlike a readable object, leaves Ask mode off.
    if (!root.is_object()) return;

    if (auto it = root.find("enabled"); it != root.end()) enabled = it->is_boolean() && it->get<bool>();

    // A readable settings object without a boolean "ask" means Ask mode on.
    ask = true;
    if (auto it = root.find("ask"); it != root.end() && it->is_boolean()) ask = it->get<bool>();

    // A mistyped list becomes nothing, so rules() falls back to the block zones. An empty array
    // stays a present, empty list and replaces them with no zones.
    if (auto it = root.find("paths"); it != root.end()) paths = strings(*it);

    if (auto it = root.find("lease"); it != root.end() && it->is_number()) {
        // Out-of-range numbers are pulled to the nearest limit rather than dropped: 5 gives 10,
        // 3600 gives 600.
        lease = std::clamp(it->get<double>(), 10.0, 600.0);
    }

    if (auto it = root.find("trusted"); it != root.end()) {
        if (auto list = strings(*it)) {
            for (auto& t : *list)
                if (!t.empty()) trusted.push_back(std::move(t));
        }
    }

    if (auto it = root.find("exceptions"); it != root.end() && it->is_array()) {
        // One element that is not an object discards every exception, whereas an object that
        // decode() refuses is skipped alone.
        bool allObjects = std::all_of(it->begin(), it->end(), [](const nlohmann::json& e) { return e.is_object(); });
        if (allObjects) {
            for (const auto& e : *it)
                if (auto entry = ExceptionEntry::decode(e)) exceptions.push_back(entry->rule());
        }
    }
}

std::optional<ESProtectionSettings::ExceptionEntry> ESProtectionSettings::ExceptionEntry::decode(
    const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    auto tool = element.find("tool");
    auto path = element.find("path");
    if (tool == element.end() || !tool->is_string() || path == element.end() || !path->is_string()) return std::nullopt;
    ExceptionEntry entry{tool->get<std::string>(), path->get<std::string>(), std::nullopt, ESGrantScope::all};
    if (auto u = element.find("until"); u != element.end() && u->is_number()) entry.until = u->get<double>();
    bool readOnly = false;
    if (auto r = element.find("readOnly"); r != element.end()) readOnly = !(r->is_boolean() && !r->get<bool>());
    std::optional<std::string_view> scope;
    bool scopeMistyped = false;
    if (auto c = element.find("scope"); c != element.end()) {
        // The view points into the element's own string. A copy from get<std::string>() would die
        // at the end of this statement and leave the view dangling before keptScopeOf reads it.
        if (c->is_string()) scope = c->get_ref<const std::string&>();
        else scopeMistyped = true;
    }
    entry.scope = keptScopeOf(readOnly, scope, scopeMistyped);
    return entry;
}

nlohmann::json ESProtectionSettings::ExceptionEntry::encode() const {
    nlohmann::json entry = {{"tool", tool}, {"path", path}};
    if (until) entry["until"] = *until;
    if (keptReadOnly(scope)) entry["readOnly"] = true;
    if (keptScopeWritten(scope)) entry["scope"] = rawValue(scope);
    return entry;
}

ESProtectionRules::Exception ESProtectionSettings::ExceptionEntry::rule() const {
    // The rules hold an exception only while now < until, so an entry without end needs a far-off
    // instant; the field's default of 0 would already have expired.
    return ESProtectionRules::Exception{
        .tool = tool, .path = path, .until = until.value_or(ESTime::distantFuture), .scope = scope};
}

std::vector<std::string> ESProtectionSettings::blockingZones(std::string_view zonesFile) {
    std::vector<std::string> out;
    const auto json = nlohmann::json::parse(zonesFile, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) return out;
    // Unlike strings(), a malformed entry is skipped alone and the remaining zones still count.
    for (const auto& zone : json) {
        if (!zone.is_object()) continue;
        auto path = zone.find("path");
        auto monitoring = zone.find("monitoringRaw");
        if (path == zone.end() || !path->is_string() || monitoring == zone.end() || !monitoring->is_string()) continue;
        if (monitoring->get<std::string>() == "Bloquer") out.push_back(path->get<std::string>());
    }
    return out;
}

ESProtectionSettings ESProtectionSettings::read(const std::string& path) {
    return ESProtectionSettings(safeReadFile(path));
}

ESProtectionRules ESProtectionSettings::rules(const std::vector<std::string>& blockZones,
                                              const std::vector<std::string>& guarded,
                                              const std::optional<std::string>& home,
                                              const std::optional<std::string>& policyFile, const Resolver& resolve,
                                              double now, const std::optional<std::string>& journalFile) const {
    if (!enabled) return ESProtectionRules::off();
    // An empty resolver leaves folders as written; one that returns nothing drops the folder, or
    // the exception on it.
    auto through = [&](const std::string& folder) -> std::optional<std::string> {
        return resolve ? resolve(folder) : std::optional<std::string>(folder);
    };

    std::vector<std::string> protectedPaths;
    for (const auto& folder : paths ? *paths : blockZones) {
        if (auto r = through(folder)) protectedPaths.push_back(std::move(*r));
    }

    std::vector<ESProtectionRules::Exception> kept;
    // Each exception keeps every field it was read with; only its folder goes through `resolve`.
    for (const auto& e : exceptions) {
        if (auto r = through(e.path)) {
            ESProtectionRules::Exception resolved = e;
            resolved.path = std::move(*r);
            kept.push_back(std::move(resolved));
        }
    }

    // The defaults come first and a user entry equal to one already listed is not repeated.
    std::vector<std::string> trustedList = ESProtectionRules::defaultTrusted();
    for (const auto& t : trusted)
        if (!contains(trustedList, t)) trustedList.push_back(t);

    std::vector<std::string> guardedPaths;
    for (const auto& folder : guarded) {
        if (auto r = through(folder)) guardedPaths.push_back(std::move(*r));
    }

    // Parents below the home folder, nearest first; the rules add those above it.
    std::vector<std::string> ancestors;
    if (home) {
        for (const auto* list : {&protectedPaths, &guardedPaths}) {
            for (const auto& folder : *list) {
                // With home /Users/a, the folder /Users/a/x/y yields /Users/a/x. This must read
                // both folder lists before they are moved into the rules below.
                for (auto& a : ESProtectionRules::ancestors(folder, *home))
                    if (!contains(ancestors, a)) ancestors.push_back(std::move(a));
            }
        }
    }

    // The lease counts from the caller's clock: now 1000 with a lease of 120 gives rules that end
    // at 1120.
    return ESProtectionRules(std::move(protectedPaths), std::move(trustedList), std::move(kept), now + lease, ask,
                             std::move(guardedPaths), std::move(ancestors), policyFile, journalFile);
}

}  // namespace quorrin
