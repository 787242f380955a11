/*
 * Converts questions, answers, scopes and refusals to and from their wire words and dictionaries,
 * and works out which operations an answer lets through. A question's items pass through
 * shownItems into shownOperations, whose bit set then decides the grant in lastingScopeOf and
 * coverageOf. The dictionary method writes a question and from reads it back, with the poll reply
 * functions adding one outer "question" entry. An unreadable scope falls back to reads, and an
 * unknown refusal word to the user's refusal.
 */
#include "Shared/EndpointSecurity/ESQuestion.hpp"

#include <algorithm>

#include "Shared/EndpointSecurity/ESWire.hpp"

namespace quorrin {

namespace {
// One table per enumeration gives both directions.
template <typename Table, typename Value>
const char* rawIn(const Table& table, Value value, const char* otherwise) {
    for (const auto& [v, raw] : table)
        if (v == value) return raw;
    return otherwise;
}
// Compares the whole text, case included, so "Read" finds no row; an unknown word comes back as
// nothing and the caller picks the fallback.
template <typename Table>
auto valueIn(const Table& table, std::string_view raw) -> std::optional<typename Table::value_type::first_type> {
    for (const auto& [v, text] : table)
        if (raw == text) return v;
    return std::nullopt;
}

// A new enumerator needs a row here and a larger array size; without the row it is written as an
// empty word and cannot be read back.
constexpr std::array<std::pair<ESOperation, const char*>, 4> kOperations{{
    {ESOperation::read, "read"},
    {ESOperation::write, "write"},
    {ESOperation::remove, "remove"},
    {ESOperation::rename, "rename"},
}};
}  // namespace

const char* rawValue(ESOperation operation) { return rawIn(kOperations, operation, ""); }

std::optional<ESOperation> esOperationFrom(std::string_view raw) { return valueIn(kOperations, raw); }

std::vector<ESQuestionItem> ESQuestion::shownItems() const {
    if (!items.empty()) return items;
    // The result is never empty. When the sender gave no operation, the single item counts as a
    // write, so a lasting answer to it covers reads and writes, not removals.
    return {ESQuestionItem{path, operation.value_or(ESOperation::write), std::nullopt}};
}

namespace {
constexpr std::array<std::pair<ESGrantScope, const char*>, 3> kScopes{{
    {ESGrantScope::read, "read"},
    {ESGrantScope::write, "write"},
    {ESGrantScope::all, "all"},
}};
// Bits 1, 2, 4 and 8, so 15 in all. A new operation must be added here too, or the mask in
// coverageOf drops it from a "once" answer.
constexpr ESOperations kEvery = bit(ESOperation::read) | bit(ESOperation::write) | bit(ESOperation::remove) |
                                bit(ESOperation::rename);
}  // namespace

const char* rawValue(ESGrantScope scope) { return rawIn(kScopes, scope, ""); }

std::optional<ESGrantScope> esGrantScopeFrom(std::string_view raw) { return valueIn(kScopes, raw); }

ESOperations operationsOf(ESGrantScope scope) {
    switch (scope) {
        case ESGrantScope::read: return bit(ESOperation::read);
        case ESGrantScope::write: return bit(ESOperation::read) | bit(ESOperation::write);
        case ESGrantScope::all: return kEvery;
    }
    // Reached only by a value outside the enumeration, which gets the narrowest grant.
    return bit(ESOperation::read);
}

ESGrantScope lastingScopeOf(ESOperations shown) {
    // The widest need is tested first, because one removal or rename among reads and writes must
    // give `all`. For example, read and write (1 | 2 = 3) give `write`, while write and remove (2
    // | 4 = 6) give `all`.
    if ((shown & (bit(ESOperation::remove) | bit(ESOperation::rename))) != 0) return ESGrantScope::all;
    if ((shown & bit(ESOperation::write)) != 0) return ESGrantScope::write;
    return ESGrantScope::read;
}

ESGrantScope keptScopeOf(bool readOnly, const std::optional<std::string_view>& scope, bool scopeMistyped) {
    if (scopeMistyped) return ESGrantScope::read;
    // Without a scope text, "readOnly" alone decides between the two extremes.
    if (!scope) return readOnly ? ESGrantScope::read : ESGrantScope::all;
    const auto known = esGrantScopeFrom(*scope);
    // "readOnly" beside the scope "all" is a contradiction, settled as reads. "readOnly" beside
    // "write" is the normal stored form and stays `write`.
    if (!known || (readOnly && *known == ESGrantScope::all)) return ESGrantScope::read;
    return *known;
}

ESOperations coverageOf(ESAnswer answer, ESOperations shown) {
    switch (answer) {
        case ESAnswer::refuse: return 0;
        // The mask removes bits that belong to no operation, and a write brings its read along.
        // Write and remove (6) become 7, still without rename; the same set answered with "hour"
        // gives 15.
        case ESAnswer::once: return (shown & kEvery) | ((shown & bit(ESOperation::write)) != 0 ? bit(ESOperation::read) : 0);
        case ESAnswer::hour:
        case ESAnswer::always: return operationsOf(lastingScopeOf(shown));
    }
    return 0;
}

ESOperations ESQuestion::shownOperations() const {
    ESOperations out = 0;
    // Goes through shownItems rather than `items`, so a question without a list still yields the
    // bit of its own path and the set is never zero.
    for (const auto& item : shownItems()) out |= bit(item.operation);
    return out;
}

PlistValue::Dictionary ESQuestion::dictionary() const {
    PlistValue::Dictionary d{
        {"id", PlistValue(id)},
        {"tool", PlistValue(tool)},
        {"zone", PlistValue(zone)},
        {"path", PlistValue(path)},
        {"program", PlistValue(program)},
        {"pid", PlistValue(static_cast<std::int64_t>(pid))},
        {"closesAt", PlistValue(closesAt)},
    };
    if (operation) d["operation"] = PlistValue(std::string(rawValue(*operation)));
    const std::size_t n = std::min(items.size(), itemLimit);
    if (n > 0) {
        PlistValue::Array list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const ESQuestionItem& item = items[i];
            PlistValue::Dictionary entry{{"path", PlistValue(item.path)},
                                         {"operation", PlistValue(std::string(rawValue(item.operation)))}};
            if (item.destination) entry["destination"] = PlistValue(*item.destination);
            list.emplace_back(std::move(entry));
        }
        d["items"] = PlistValue(std::move(list));
    }
    // Entries cut from the list are added to the count, so the total survives the trip: 70 items
    // with `moreItems` 2 are sent as 64 items and a count of 8.
    const std::int64_t more = moreItems + static_cast<std::int64_t>(items.size() - n);
    if (more > 0) d["moreItems"] = PlistValue(more);
    return d;
}

std::optional<ESQuestion> ESQuestion::from(const PlistValue& d) {
    auto id = eswire::int64For(d, "id");
    if (!id) return std::nullopt;
    auto tool = d.stringFor("tool");
    if (!tool) return std::nullopt;
    auto zone = d.stringFor("zone");
    if (!zone) return std::nullopt;
    auto path = d.stringFor("path");
    if (!path) return std::nullopt;
    auto closesAt = eswire::realFor(d, "closesAt");
    if (!closesAt) return std::nullopt;
    ESQuestion q;
    q.id = *id;
    q.tool = std::move(*tool);
    q.zone = std::move(*zone);
    q.path = std::move(*path);
    q.closesAt = *closesAt;
    q.program = d.stringFor("program").value_or("");
    q.pid = eswire::int32For(d, "pid").value_or(0);
    // An unknown word leaves the operation unset instead of rejecting the question; shownItems
    // then shows it as a write if no item was read.
    if (auto raw = d.stringFor("operation")) q.operation = esOperationFrom(*raw);
    if (const auto* list = d.arrayFor("items")) {
        for (const auto& entry : *list) {
            auto itemPath = entry.stringFor("path");
            auto rawOperation = entry.stringFor("operation");
            auto itemOperation = rawOperation ? esOperationFrom(*rawOperation) : std::nullopt;
            // Tested before the limit, so an unreadable entry is neither listed nor counted: 66
            // entries with one unreadable give 64 items and one in `moreItems`.
            if (!itemPath || !itemOperation) continue;
            if (q.items.size() >= itemLimit) {
                ++q.moreItems;
                continue;
            }
            q.items.push_back(ESQuestionItem{std::move(*itemPath), *itemOperation, entry.stringFor("destination")});
        }
    }
    // A count from a peer is only shown: bounded so that adding to it cannot overflow.
    if (auto more = eswire::int64For(d, "moreItems"); more && *more > 0)
        q.moreItems += std::min<std::int64_t>(*more, std::int64_t{1} << 40);
    return q;
}

PlistValue::Dictionary ESQuestion::pollReply(const std::optional<ESQuestion>& question) {
    if (!question) return {};
    return PlistValue::Dictionary{{"question", PlistValue(question->dictionary())}};
}

// An empty reply, a "question" that is not a dictionary and a question that fails to read all give
// nothing, so the caller cannot tell them apart.
std::optional<ESQuestion> ESQuestion::fromPollReply(const PlistValue& reply) {
    auto* entry = reply.find("question");
    if (!entry || !entry->isDictionary()) return std::nullopt;
    return from(*entry);
}

namespace {
constexpr std::array<std::pair<ESAnswer, const char*>, 4> kAnswers{{
    {ESAnswer::refuse, "refuse"},
    {ESAnswer::once, "once"},
    {ESAnswer::hour, "hour"},
    {ESAnswer::always, "always"},
}};
}  // namespace

const char* rawValue(ESAnswer answer) { return rawIn(kAnswers, answer, ""); }

std::optional<ESAnswer> esAnswerFrom(std::string_view raw) { return valueIn(kAnswers, raw); }

namespace {
// The user's refusal shares its word with ESAnswer::refuse, so that word reads correctly through
// either table; the other four are unknown to esAnswerFrom.
constexpr std::array<std::pair<ESRefusal, const char*>, 5> kRefusals{{
    {ESRefusal::byUser, "refuse"},
    {ESRefusal::unanswered, "unanswered"},
    {ESRefusal::appClosed, "app-closed"},
    {ESRefusal::appGone, "app-gone"},
    {ESRefusal::nobody, "nobody"},
}};
}  // namespace

const char* rawValue(ESRefusal refusal) { return rawIn(kRefusals, refusal, "refuse"); }

// The allowing words are not in this table, so even "once" gives `byUser`. Rule those out before
// calling this.
ESRefusal esRefusalOf(std::string_view raw) { return valueIn(kRefusals, raw).value_or(ESRefusal::byUser); }

}  // namespace quorrin
