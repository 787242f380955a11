#pragma once
// The user's rules, kept in "rules.json" of the app's support folder: one JSON array of
// rule records (trigger and scope as a kind text with a payload, raw values for action and
// priority, instants as seconds since 1970). Read once, at construction (defaults written
// when the file is missing or unreadable; rule texts of earlier versions reworded); every
// change rewrites the file whole, atomically. A rule's identifier is never stored. Used on
// the main thread only.
#include <functional>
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

    // Flips `enabled` of the first rule with this identifier; nothing when there is none.
    void toggle(const UUID& id);
    void add(const Rule& rule);
    // Removes every rule with this identifier; saves even when none matched.
    void remove(const UUID& id);

    const std::string& fileURL() const { return fileURL_; }

    // The record of one rule in the file.
    struct StoredRule {
        static nlohmann::json encode(const Rule& rule);
        // Nothing when a required key is missing or a value has the wrong type.
        static std::optional<Rule> toRule(const nlohmann::json& object);
        static RuleTrigger decodeTrigger(const std::string& kind, const std::optional<std::string>& payload);
        static RuleScope decodeScope(const std::string& kind, const std::vector<std::string>& payload);
    };

private:
    std::vector<Rule> rules_;
    Logger logger_{"fr.quorrin.app", "rules.store"};
    std::string fileURL_;
    std::function<double()> now_;
    std::function<void()> observer_;

    void ensureDirectory();
    void load();
    void save();
    std::vector<Rule> defaultRules() const;
};

}  // namespace quorrin
