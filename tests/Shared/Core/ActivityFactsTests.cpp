#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Core/ActivityFacts.hpp"
#include "platform/core/PlistValue.hpp"

namespace quorrin {
namespace {

using F = ActivityFacts;

// The dictionary a JSON object of facts stands for: the same keys and values, whole numbers
// as integers.
PlistValue messageOf(const nlohmann::json& j) {
    const auto value = [](const nlohmann::json& v) {
        if (v.is_string()) return PlistValue(v.get<std::string>());
        if (v.is_boolean()) return PlistValue(v.get<bool>());
        if (v.is_number_integer()) return PlistValue(v.get<std::int64_t>());
        return PlistValue(v.get<double>());
    };
    PlistValue::Dictionary d;
    for (const auto& [key, v] : j.items()) {
        if (!v.is_array()) {
            d.emplace(key, value(v));
            continue;
        }
        PlistValue::Array list;
        for (const auto& item : v) list.push_back(value(item));
        d.emplace(key, PlistValue(std::move(list)));
    }
    return PlistValue(std::move(d));
}

// The journal's bytes and the message's values of varied facts, as they were written before
// the fields had a table: every key at its place, an outcome only when not "done", the
// operations only when there are some, the optional values only when set (empty ones too).
TEST(ActivityFacts, FactsAreWrittenAsTheyAlwaysWere) {
    struct Case {
        F facts;
        const char* json;
    };
    const Case cases[] = {
        {{.action = F::Action::launch}, R"({"action":"launch"})"},
        {{.action = F::Action::access,
          .operations = {F::Operation::read},
          .outcome = F::Outcome::unanswered,
          .reason = "no-answer-in-time"},
         R"({"action":"access","operations":["read"],"outcome":"unanswered","reason":"no-answer-in-time"})"},
        {{.action = F::Action::change,
          .operations = {F::Operation::create, F::Operation::modify, F::Operation::rename},
          .zone = "Secrets",
          .other = "config.tmp"},
         R"({"action":"change","operations":["create","modify","rename"],"other":"config.tmp","zone":"Secrets"})"},
        {{.action = F::Action::grouped, .zone = "Projets", .count = 7}, R"({"action":"grouped","count":7,"zone":"Projets"})"},
        {{.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::allowed, .reason = "answered-once"},
         R"({"action":"access","operations":["write"],"outcome":"allowed","reason":"answered-once"})"},
        {{.action = F::Action::link, .other = "~/l", .count = 0}, R"({"action":"link","count":0,"other":"~/l"})"},
        {{.action = F::Action::folder, .zone = "Trav\"ail é/\\", .count = -3},
         R"({"action":"folder","count":-3,"zone":"Trav\"ail é/\\"})"},
        {{.action = F::Action::exit, .outcome = F::Outcome::refused, .zone = "", .other = ""},
         R"({"action":"exit","other":"","outcome":"refused","zone":""})"},
        {{.action = F::Action::grouped, .count = 9'007'199'254'740'993}, R"({"action":"grouped","count":9007199254740993})"},
        {{.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::notUndone},
         R"({"action":"access","operations":["remove"],"outcome":"not-undone"})"},
        {{.action = F::Action::access,
          .operations = {F::Operation::remove, F::Operation::remove},
          .outcome = F::Outcome::undone,
          .zone = "Z",
          .other = "o",
          .count = 2,
          .reason = "user-refused"},
         R"({"action":"access","count":2,"operations":["remove","remove"],"other":"o","outcome":"undone",)"
         R"("reason":"user-refused","zone":"Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.facts.toJSON().dump(), c.json);
        EXPECT_EQ(PlistValue(c.facts.dictionary()), messageOf(nlohmann::json::parse(c.json)));
        EXPECT_EQ(F::fromJSON(c.facts.toJSON()), c.facts);
        EXPECT_EQ(F::from(PlistValue(c.facts.dictionary())), c.facts);
    }
}

// Each field's own rule, in both forms: the action is needed; the operations and the outcome
// may be left out, but when there they must read; the texts read as absent when they are
// not texts; a count that is not a whole number fails the facts.
TEST(ActivityFacts, EachFieldReadsByItsOwnRuleInBothForms) {
    struct Case {
        const char* json;
        std::optional<F> read;
    };
    const Case cases[] = {
        {R"({"action":"change"})", F{.action = F::Action::change}},
        {R"({"action":"access","outcome":"refused","zone":3,"other":["x"],"reason":false})",
         F{.action = F::Action::access, .outcome = F::Outcome::refused}},
        {R"({"operations":["read"]})", std::nullopt},
        {R"({"action":3})", std::nullopt},
        {R"({"action":"teleport"})", std::nullopt},
        {R"({"action":"access","outcome":"maybe"})", std::nullopt},
        {R"({"action":"access","outcome":2})", std::nullopt},
        {R"({"action":"change","operations":"remove"})", std::nullopt},
        {R"({"action":"change","operations":["chmod"]})", std::nullopt},
        {R"({"action":"change","operations":[1]})", std::nullopt},
        {R"({"action":"grouped","count":"7"})", std::nullopt},
        {R"({"action":"grouped","count":7.5})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto j = nlohmann::json::parse(c.json);
        EXPECT_EQ(F::fromJSON(j), c.read);
        EXPECT_EQ(F::from(messageOf(j)), c.read);
    }
    EXPECT_FALSE(F::fromJSON(nlohmann::json::array()));
    EXPECT_FALSE(F::from(PlistValue("access")));
}

}  // namespace
}  // namespace quorrin
