/*
 * Converts the facts of an activity to JSON and to message dictionaries and back, and maps their
 * enums to the words stored there. Three tables pair each enum value with its word and serve both
 * directions, through raw and lookUp. The Codec specialisations bring those words into the
 * record_fields conversions, and factFields lists the keys with their rules for absent or mistyped
 * values.
 */
#include "Shared/Core/ActivityFacts.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/RecordFields.hpp"

namespace quorrin {

namespace {

using A = ActivityFacts::Action;
using O = ActivityFacts::Operation;
using R = ActivityFacts::Outcome;

// The sizes of these tables are written by hand and must equal the number of rows. A larger size
// would leave a pair with a null word, which lookUp would then compare as text. An enum value
// without a row is written as "", which does not read back.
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
// Journals and messages hold these words, so changing one makes facts already written with it
// unreadable. The word need not match the enum's name: notUndone is stored as "not-undone".
constexpr std::array<std::pair<R, const char*>, 6> outcomeTable{{
    {R::done, "done"},
    {R::refused, "refused"},
    {R::undone, "undone"},
    {R::notUndone, "not-undone"},
    {R::unanswered, "unanswered"},
    {R::allowed, "allowed"},
}};

template <typename Table, typename Value>
const char* raw(const Table& table, Value value) {
    for (const auto& [v, text] : table)
        if (v == value) return text;
    return "";
}

// Matches the whole word exactly, case included: "read" gives Operation::read and "Read" gives
// nothing. The return type is taken from the table's pairs, so one template serves the three
// enums.
template <typename Table>
auto lookUp(const Table& table, std::string_view text) -> std::optional<typename Table::value_type::first_type> {
    for (const auto& [v, t] : table)
        if (text == t) return v;
    return std::nullopt;
}

}  // namespace

namespace record_fields {

// A word of one of the facts' tables: its raw value, read back only when it is a known one.
template <class E, std::optional<E> (*parse)(std::string_view)>
struct WordCodec {
    static Json toJSON(E v) { return ActivityFacts::rawValue(v); }
    static std::optional<E> fromJSON(const Json& j) {
        // This check must come first, because get_ref throws when the value is not a string.
        if (!j.is_string()) return std::nullopt;
        return parse(j.get_ref<const std::string&>());
    }
    static PlistValue toMessage(E v) { return PlistValue(ActivityFacts::rawValue(v)); }
    static std::optional<E> fromMessage(const PlistValue& v) {
        if (const auto* s = v.string()) return parse(*s);
        return std::nullopt;
    }
};
// These specialisations have to stand before factFields, since a template must be specialised
// before the first use that would instantiate the general one.
template <>
struct Codec<A> : WordCodec<A, &ActivityFacts::actionFrom> {};
template <>
struct Codec<R> : WordCodec<R, &ActivityFacts::outcomeFrom> {};

// The operations: a list of known words only.
template <>
struct Codec<std::vector<O>> {
    using Words = Codec<std::vector<std::string>>;
    // The operations are turned into plain strings and left to the string list's codec, so they
    // are stored in whatever form that codec gives a list of strings, in their own order.
    static std::vector<std::string> words(const std::vector<O>& v) {
        std::vector<std::string> out;
        for (auto o : v) out.emplace_back(ActivityFacts::rawValue(o));
        return out;
    }
    // One unknown word refuses the whole list instead of being dropped, so a reader never gets a
    // shortened list: "read" followed by an unknown word gives nullopt, while an empty list gives
    // an empty list.
    static std::optional<std::vector<O>> operations(const std::optional<std::vector<std::string>>& words) {
        if (!words) return std::nullopt;
        std::vector<O> out;
        for (const auto& word : *words) {
            auto operation = ActivityFacts::operationFrom(word);
            if (!operation) return std::nullopt;
            out.push_back(*operation);
        }
        return out;
    }
    static Json toJSON(const std::vector<O>& v) { return Words::toJSON(words(v)); }
    static std::optional<std::vector<O>> fromJSON(const Json& j) { return operations(Words::fromJSON(j)); }
    static PlistValue toMessage(const std::vector<O>& v) { return Words::toMessage(words(v)); }
    static std::optional<std::vector<O>> fromMessage(const PlistValue& v) { return operations(Words::fromMessage(v)); }
};

}  // namespace record_fields

namespace {

using F = ActivityFacts;
// The same keys in the journal and in the daemon's dictionaries. The action is needed; the
// operations and the outcome are left out when there are none or it is "done", and must
// read when there; a count that is not a whole number fails the facts, where the texts read
// as absent.
constexpr auto factFields = std::make_tuple(
    record_fields::field("action", &F::action),
    record_fields::field("operations", &F::operations).omittedWhenEmpty(),
    record_fields::field("outcome", &F::outcome).omittedWhenDefault(),
    record_fields::field("zone", &F::zone),
    record_fields::field("other", &F::other),
    record_fields::field("count", &F::count).failsWhenMistyped(),
    record_fields::field("reason", &F::reason));

}  // namespace

std::size_t ActivityFacts::hashValue() const {
    // The operations are hashed as numbers in their stored order. That agrees with operator==, for
    // which read then write differs from write then read.
    std::vector<int> ops;
    for (auto o : operations) ops.push_back(static_cast<int>(o));
    return hashFields(static_cast<int>(action), ops, static_cast<int>(outcome), zone, other,
                      count ? std::optional<long long>(*count) : std::nullopt, reason);
}

bool ActivityFacts::has(Operation operation) const {
    // Tells only whether the operation is in the list; neither its position nor how often it
    // occurs matters.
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

nlohmann::json ActivityFacts::toJSON() const { return record_fields::toJSON(*this, factFields); }
PlistValue::Dictionary ActivityFacts::dictionary() const { return record_fields::dictionary(*this, factFields); }
std::optional<ActivityFacts> ActivityFacts::fromJSON(const nlohmann::json& json) {
    return record_fields::fromJSON<ActivityFacts>(json, factFields);
}
std::optional<ActivityFacts> ActivityFacts::from(const PlistValue& dictionary) {
    return record_fields::fromDictionary<ActivityFacts>(dictionary, factFields);
}

}  // namespace quorrin
