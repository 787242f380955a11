#pragma once
// The user's rules, kept in "rules.json" of the app's support folder: one JSON array of
// rule records (trigger and scope as a kind text with a payload, raw values for action and
// priority, instants as seconds since 1970). Read once, at construction (defaults written
// when the file is missing or unreadable; rule texts of earlier versions reworded); every
// change rewrites the file whole, atomically. A rule's identifier is never stored. Used on
// the main thread only.
//
// A record that cannot be read is skipped (and logged) and the others kept; a file that
// cannot be read at all is copied aside before the defaults replace it, as is a file with
// skipped records before anything is written over it. A rule whose trigger or scope kind
// this version does not know is shown disabled, cannot be switched on, and is written back
// exactly as it was read. A change that cannot be written is undone in memory and its
// failure returned.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Models/Rule.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

class RulesStore {
public:
    // Reads the file of the current user's support folder ($HOME). `now` dates the default
    // rules.
    explicit RulesStore(std::function<double()> now = Clock::live().wallNow);
    static RulesStore& shared();

    const std::vector<Rule>& rules() const { return rules_; }
    // Replaces the list in memory (observers are told only of a different list); not saved.
    void setRules(std::vector<Rule> rules);
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Nothing, or the French description of why the change was not made.
    using Result = std::expected<void, std::string>;

    // Flips `enabled` of the first rule with this identifier; nothing when there is none.
    Result toggle(const UUID& id);
    Result add(const Rule& rule);
    // Removes every rule with this identifier; saves even when none matched.
    Result remove(const UUID& id);

    const std::string& fileURL() const { return fileURL_; }

    // The record of one rule in the file.
    struct StoredRule {
        static nlohmann::json encode(const Rule& rule);
        // Nothing when a required key is missing or a value has the wrong type.
        static std::optional<Rule> toRule(const nlohmann::json& object);
        static RuleTrigger decodeTrigger(const std::string& kind, const std::optional<std::string>& payload);
        static RuleScope decodeScope(const std::string& kind, const std::vector<std::string>& payload);
        // Whether this version knows the record's trigger kind and scope kind.
        static bool hasKnownKinds(const nlohmann::json& object);
    };

private:
    std::vector<Rule> rules_;
    Logger logger_{"fr.quorrin.app", "rules.store"};
    std::string fileURL_;
    std::function<double()> now_;
    std::function<void()> observer_;

    void ensureDirectory();
    void load();
    Result save();
    // Sets the list and saves it; on failure the previous list comes back.
    Result change(std::vector<Rule> rules);
    // Records of rules with kinds this version does not know, by rule identifier.
    std::map<std::string, nlohmann::json> unknownKinds_;
    bool keepCopyBeforeWriting_ = false;
    std::vector<Rule> defaultRules() const;
};

}  // namespace quorrin
