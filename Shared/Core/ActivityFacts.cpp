#include "Shared/Core/ActivityFacts.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "Shared/Core/Hashing.hpp"

namespace quorrin {

namespace {

using A = ActivityFacts::Action;
using O = ActivityFacts::Operation;
using R = ActivityFacts::Outcome;

constexpr std::array<std::pair<A, const char*>, 7> actionTable{{
    {A::launch, "launch"},
    {A::exit, "exit"},
    {A::access, "access"},
    {A::change, "change"},
    {A::grouped, "grouped"},
    {A::folder, "folder"},
    {A::link, "link"},
}};
constexpr std::array<std::pair<O, const char*>, 6> operationTable{{
    {O::read, "read"},
    {O::write, "write"},
    {O::create, "create"},
    {O::modify, "modify"},
    {O::remove, "remove"},
    {O::rename, "rename"},
}};
constexpr std::array<std::pair<R, const char*>, 5> outcomeTable{{
    {R::done, "done"},
    {R::refused, "refused"},
    {R::undone, "undone"},
    {R::unanswered, "unanswered"},
    {R::allowed, "allowed"},
}};

template <typename Table, typename Value>
const char* raw(const Table& table, Value value) {
    for (const auto& [v, text] : table)
        if (v == value) return text;
    return "";
}

template <typename Table>
auto lookUp(const Table& table, std::string_view text) -> std::optional<typename Table::value_type::first_type> {
    for (const auto& [v, t] : table)
        if (text == t) return v;
    return std::nullopt;
}

// The fields as read from either form: the words, then the checks they share.
struct Read {
    std::optional<std::string> action, outcome, zone, other, reason;
    std::optional<std::vector<std::string>> operations;  // nothing: not a list of texts
    std::optional<std::int64_t> count;
    bool countMistyped = false;
};

std::optional<ActivityFacts> build(const Read& r) {
    if (!r.action || !r.operations || r.countMistyped) return std::nullopt;
    ActivityFacts f;
    auto action = ActivityFacts::actionFrom(*r.action);
    if (!action) return std::nullopt;
    f.action = *action;
    for (const auto& text : *r.operations) {
        auto operation = ActivityFacts::operationFrom(text);
        if (!operation) return std::nullopt;
        f.operations.push_back(*operation);
    }
    if (r.outcome) {
        auto outcome = ActivityFacts::outcomeFrom(*r.outcome);
        if (!outcome) return std::nullopt;
        f.outcome = *outcome;
    }
    f.zone = r.zone;
    f.other = r.other;
    f.reason = r.reason;
    f.count = r.count;
    return f;
}

}  // namespace

std::size_t ActivityFacts::hashValue() const {
    std::vector<int> ops;
    for (auto o : operations) ops.push_back(static_cast<int>(o));
    return hashFields(static_cast<int>(action), ops, static_cast<int>(outcome), zone, other,
                      count ? std::optional<long long>(*count) : std::nullopt, reason);
}

bool ActivityFacts::has(Operation operation) const {
    return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

const char* ActivityFacts::rawValue(Action action) { return raw(actionTable, action); }
const char* ActivityFacts::rawValue(Operation operation) { return raw(operationTable, operation); }
const char* ActivityFacts::rawValue(Outcome outcome) { return raw(outcomeTable, outcome); }
std::optional<ActivityFacts::Action> ActivityFacts::actionFrom(std::string_view text) { return lookUp(actionTable, text); }
std::optional<ActivityFacts::Operation> ActivityFacts::operationFrom(std::string_view text) {
    return lookUp(operationTable, text);
}
std::optional<ActivityFacts::Outcome> ActivityFacts::outcomeFrom(std::string_view text) {
    return lookUp(outcomeTable, text);
}

nlohmann::json ActivityFacts::toJSON() const {
    nlohmann::json j{{"action", rawValue(action)}};
    if (!operations.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (auto o : operations) list.push_back(rawValue(o));
        j["operations"] = std::move(list);
    }
    if (outcome != Outcome::done) j["outcome"] = rawValue(outcome);
    if (zone) j["zone"] = *zone;
    if (other) j["other"] = *other;
    if (count) j["count"] = *count;
    if (reason) j["reason"] = *reason;
    return j;
}

PlistValue::Dictionary ActivityFacts::dictionary() const {
    PlistValue::Dictionary d{{"action", PlistValue(rawValue(action))}};
    if (!operations.empty()) {
        PlistValue::Array list;
        for (auto o : operations) list.emplace_back(rawValue(o));
        d["operations"] = PlistValue(std::move(list));
    }
    if (outcome != Outcome::done) d["outcome"] = PlistValue(rawValue(outcome));
    if (zone) d["zone"] = PlistValue(*zone);
    if (other) d["other"] = PlistValue(*other);
    if (count) d["count"] = PlistValue(*count);
    if (reason) d["reason"] = PlistValue(*reason);
    return d;
}

std::optional<ActivityFacts> ActivityFacts::fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Read r{text("action"), text("outcome"), text("zone"), text("other"), text("reason"), std::vector<std::string>{},
           std::nullopt};
    if (auto it = j.find("outcome"); it != j.end() && !it->is_string()) return std::nullopt;
    if (auto it = j.find("operations"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& item : *it) {
            if (!item.is_string()) return std::nullopt;
            r.operations->push_back(item.get<std::string>());
        }
    }
    if (auto it = j.find("count"); it != j.end()) {
        if (it->is_number_integer())
            r.count = it->get<std::int64_t>();
        else
            r.countMistyped = true;
    }
    return build(r);
}

std::optional<ActivityFacts> ActivityFacts::from(const PlistValue& d) {
    if (!d.isDictionary()) return std::nullopt;
    Read r{d.stringFor("action"), d.stringFor("outcome"), d.stringFor("zone"), d.stringFor("other"),
           d.stringFor("reason"), std::vector<std::string>{}, std::nullopt};
    if (const auto* o = d.find("outcome"); o && !o->string()) return std::nullopt;
    if (d.find("operations")) {
        const auto* list = d.arrayFor("operations");
        if (!list) return std::nullopt;
        for (const auto& item : *list) {
            if (!item.string()) return std::nullopt;
            r.operations->push_back(*item.string());
        }
    }
    if (d.find("count")) {
        r.count = d.int64For("count");
        r.countMistyped = !r.count;
    }
    return build(r);
}

}  // namespace quorrin
