/*
 * Value types for a rule and its parts. A trigger and a scope each wrap a std::variant whose
 * alternatives carry just the data their kind needs; the static factories build them, as<T>()
 * reads them, and functions in the .cpp give their text, icon and operability. Actions and
 * priorities are enums with raw-value tables. Equality is memberwise and the hashes cover the same
 * fields, so a rule can key an unordered container as long as it is not modified while stored
 * there.
 */
#pragma once
// A rule the user keeps: what triggers it, which AI apps it covers, what it asks for and
// how it ranks. Stored by the rules store; identity lives in memory only.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Shared/Core/Hashing.hpp"
#include "app/Models/AIAppEnums.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "app/Models/TCCPermission.hpp"
#include "app/Models/UUID.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

struct RuleTrigger {
    struct PathAccess {
        std::string pattern;
        bool operator==(const PathAccess&) const = default;
    };
    struct SensitiveCategory {
        SensitiveZone::Category category;
        bool operator==(const SensitiveCategory&) const = default;
    };
    // No domain means any outgoing connection. The optional command hint and server name below
    // work the same way, and an empty string is not equal to an absent one.
    struct NetworkConnection {
        std::optional<std::string> domain;
        bool operator==(const NetworkConnection&) const = default;
    };
    struct ProcessExecution {
        std::optional<std::string> commandHint;
        bool operator==(const ProcessExecution&) const = default;
    };
    struct PermissionGranted {
        TCCPermission::Service service;
        bool operator==(const PermissionGranted&) const = default;
    };
    struct McpCall {
        std::optional<std::string> serverName;
        bool operator==(const McpCall&) const = default;
    };
    struct PromptInjection {
        bool operator==(const PromptInjection&) const = default;
    };
    using Value = std::variant<PathAccess, SensitiveCategory, NetworkConnection, ProcessExecution, PermissionGranted,
                               McpCall, PromptInjection>;

    // Without this initializer the variant would start as its first alternative, a PathAccess with
    // an empty pattern; PromptInjection is complete without data.
    Value value = PromptInjection{};

    // The factories that take text receive it by value and move it into the payload, so a
    // temporary is not copied.
    static RuleTrigger pathAccess(std::string pattern) { return {PathAccess{std::move(pattern)}}; }
    static RuleTrigger sensitiveCategory(SensitiveZone::Category c) { return {SensitiveCategory{c}}; }
    static RuleTrigger networkConnection(std::optional<std::string> domain = std::nullopt) {
        return {NetworkConnection{std::move(domain)}};
    }
    static RuleTrigger processExecution(std::optional<std::string> hint = std::nullopt) {
        return {ProcessExecution{std::move(hint)}};
    }
    static RuleTrigger permissionGranted(TCCPermission::Service s) { return {PermissionGranted{s}}; }
    static RuleTrigger mcpCall(std::optional<std::string> serverName = std::nullopt) {
        return {McpCall{std::move(serverName)}};
    }
    static RuleTrigger promptInjection() { return {PromptInjection{}}; }

    // Null when another alternative is held, so one call both tests and reads. The pointer leads
    // into this object: it must not outlive it, nor be used after `value` switches to another
    // alternative. A T that is not one of the alternatives does not compile.
    template <typename T>
    const T* as() const { return std::get_if<T>(&value); }

    // French summary through the current language's table; payloads are inserted as data.
    std::string summary() const;
    std::string_view icon() const;
    // Whether the app applies this kind of trigger (path and zone-category triggers only).
    bool isOperational() const;

    bool operator==(const RuleTrigger&) const = default;
};

struct RuleScope {
    // The one scope under which Rule::isOperational can be true.
    struct AllAIApps {
        bool operator==(const AllAIApps&) const = default;
    };
    struct SpecificApps {
        // Order and duplicates count in equality: {A, B} and {B, A} are different scopes.
        std::vector<std::string> appNames;
        bool operator==(const SpecificApps&) const = default;
    };
    struct ByKind {
        AIAppKind kind;
        bool operator==(const ByKind&) const = default;
    };
    using Value = std::variant<AllAIApps, SpecificApps, ByKind>;

    // A rule whose scope is left unset covers every AI app.
    Value value = AllAIApps{};

    static RuleScope allAIApps() { return {AllAIApps{}}; }
    static RuleScope specificApps(std::vector<std::string> names) { return {SpecificApps{std::move(names)}}; }
    static RuleScope byKind(AIAppKind kind) { return {ByKind{kind}}; }

    template <typename T>
    const T* as() const { return std::get_if<T>(&value); }

    std::string summary() const;
    std::string_view icon() const;

    bool operator==(const RuleScope&) const = default;
};

// Listed from least to most intrusive; the last two depend on Protection mode, as
// requiresProtectionMode tells.
enum class RuleAction { logOnly, notify, requireConfirmation, block };

// label() looks these texts up as translation keys, so a reworded one needs its translations moved
// along with it.
template <>
struct RawValues<RuleAction> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<RuleAction, std::string_view>, 4> table{{
        {RuleAction::logOnly, "Journaliser uniquement"},
        {RuleAction::notify, "Notifier"},
        {RuleAction::requireConfirmation, "Demander confirmation"},
        {RuleAction::block, "Bloquer"},
    }};
};

std::string label(RuleAction action);
std::string_view icon(RuleAction action);
DSStatusKind statusKind(RuleAction action);
bool requiresProtectionMode(RuleAction action);

// Scoped enums compare by their numbers, so low < critical holds without an operator of its own.
// The table below repeats the same numbers and has to follow any change.
enum class RulePriority { low = 1, normal = 2, high = 3, critical = 4 };

template <>
struct RawValues<RulePriority> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<RulePriority, std::int64_t>, 4> table{{
        {RulePriority::low, 1}, {RulePriority::normal, 2}, {RulePriority::high, 3}, {RulePriority::critical, 4},
    }};
};

std::string label(RulePriority priority);
std::string badgeLabel(RulePriority priority);
DSStatusKind statusKind(RulePriority priority);

struct Rule {
    using Priority = RulePriority;

    // Made afresh for each new object and part of equality, so two rules built from the same
    // fields differ, while a copy stays equal to its source.
    UUID id = UUID::random();
    std::string name;
    std::optional<std::string> ruleDescription;
    RuleTrigger trigger;
    RuleScope scope;
    RuleAction action = RuleAction::notify;
    bool enabled = true;
    Priority priority = Priority::normal;
    double createdAt = 0;  // seconds since 1970
    // Absent, not 0, when there is no such date, since 0 would read as an instant in 1970.
    std::optional<double> lastTriggeredAt;
    std::int64_t triggeredCount = 0;

    // The trigger is operational and the rule covers every AI app; `enabled` is not looked at.
    bool isOperational() const;

    // The trigger date and count take part, so a rule no longer equals an earlier copy once they
    // are updated; compare ids to ask whether two objects are the same rule.
    bool operator==(const Rule&) const = default;
};

}  // namespace quorrin

// This specialization and the next are declared ahead of the one for Rule, which hashes a trigger
// and a scope; declaring them after that use would be ill-formed.
template <>
struct std::hash<quorrin::RuleTrigger> {
    std::size_t operator()(const quorrin::RuleTrigger& t) const;
};
template <>
struct std::hash<quorrin::RuleScope> {
    std::size_t operator()(const quorrin::RuleScope& s) const;
};
// A field added to Rule joins equality by itself but has to be added to this list by hand.
template <>
struct std::hash<quorrin::Rule> {
    std::size_t operator()(const quorrin::Rule& r) const {
        return quorrin::hashFields(r.id, r.name, r.ruleDescription, r.trigger, r.scope, r.action, r.enabled,
                                   r.priority, r.createdAt, r.lastTriggeredAt, r.triggeredCount);
    }
};
