/*
 * Checks the state attached to each scan source: complete, partial or unavailable, with a reason
 * and sometimes structured details. Tests follow a state through its life: several are folded into
 * one by combine, encode writes the incomplete ones to a property list, and decode reads them back
 * while tolerating absent or mistyped fields. The details, a system limit or the unread browsers,
 * travel beside the reason text, so a reader that knows only the text still gets it.
 */
#include <gtest/gtest.h>

#include "Shared/Scan/ScanState.hpp"

namespace quorrin {
namespace {

using S = ScanState;

TEST(ScanState, CombineKeepsUnavailableReasonsOverPartialOnesInOrder) {
    EXPECT_EQ(S::combine({}), S::complete());
    EXPECT_EQ(S::combine({S::complete(), S::complete()}), S::complete());
    // One unavailable state makes the whole unavailable, and the partial reasons A and C are then
    // left out.
    EXPECT_EQ(S::combine({S::partial("A"), S::unavailable("B"), S::partial("C"), S::unavailable("D")}),
              S::unavailable("B ; D"));
    // Reasons are joined as they come: repeats are not merged, and an empty one still takes its
    // place before the separator.
    EXPECT_EQ(S::combine({S::partial("A"), S::complete(), S::partial("A")}), S::partial("A ; A"));
    EXPECT_EQ(S::combine({S::partial(""), S::partial("X")}), S::partial(" ; X"));
    // The browsers a partial state names are kept with its reason, and dropped with it.
    const S chrome = S::partial("c", {{"Google Chrome", {"Travail"}}});
    const S opera = S::partial("o", {{"Opera", {}}});
    // Browser lists are appended in the order of the states; "x" brings a reason but no browser.
    EXPECT_EQ(S::combine({chrome, S::partial("x"), opera}),
              S::partial("c ; x ; o", {{"Google Chrome", {"Travail"}}, {"Opera", {}}}));
    EXPECT_EQ(S::combine({chrome, S::unavailable("u")}), S::unavailable("u"));
}

TEST(ScanState, EqualityAndUnavailability) {
    // Equality covers both the kind and the reason.
    EXPECT_NE(S::partial("a"), S::unavailable("a"));
    EXPECT_NE(S::partial("a"), S::partial("b"));
    EXPECT_TRUE(S::unavailable("").isUnavailable());
    EXPECT_FALSE(S::partial("x").isUnavailable());
    EXPECT_FALSE(S::complete().isUnavailable());
}

TEST(ScanState, TheSystemsLimitIsAFieldBesideItsWords) {
    using D = PlistValue::Dictionary;
    const S moved = S::unavailable(ScanLimit::tccMovedByMacOS27);
    EXPECT_EQ(moved.limit(), ScanLimit::tccMovedByMacOS27);
    EXPECT_EQ(moved.reason(), "Base TCC déplacée par macOS 27");  // shown by a peer that knows no field
    // Same words, but built from plain text, so no limit is attached. The limit takes part in
    // equality, and it is decode that recognises the words.
    EXPECT_NE(moved, S::unavailable(moved.reason()));
    EXPECT_EQ(S::unavailable("x").limit(), std::nullopt);
    // The raw value is what the property list carries, so each limit must survive the trip there
    // and back.
    for (ScanLimit l : {ScanLimit::tccMovedByMacOS27, ScanLimit::tccNotOffered}) EXPECT_EQ(scanLimitFrom(rawValue(l)), l);

    // Wraps the given fields as the "tcc" entry of an encoded dictionary, the shape decode
    // expects.
    const auto entry = [](D fields) { return PlistValue(D{{"tcc", PlistValue(std::move(fields))}}); };
    EXPECT_EQ(S::encode({{ScanSource::tcc, S::unavailable(ScanLimit::tccNotOffered)}}),
              entry({{"state", "unavailable"}, {"reason", "Aucune base TCC sur ce système"}, {"limit", "tccNotOffered"}}));
    struct Case {
        const char* what;
        PlistValue input;
        std::optional<ScanLimit> expected;
    };
    // The field decides as soon as it is present: "later" is unknown and gives no limit, although
    // the words beside it would match. Without the field the reason must match exactly, so an
    // added " ; x" gives none, and the state must be unavailable.
    const std::vector<Case> cases = {
        {"the field, whatever the words", entry({{"state", "unavailable"}, {"reason", "autre"}, {"limit", "tccNotOffered"}}),
         ScanLimit::tccNotOffered},
        {"an older daemon's exact words", entry({{"state", "unavailable"}, {"reason", "Base TCC déplacée par macOS 27"}}),
         ScanLimit::tccMovedByMacOS27},
        {"the field speaks over the words",
         entry({{"state", "unavailable"}, {"reason", "Base TCC déplacée par macOS 27"}, {"limit", "tccNotOffered"}}),
         ScanLimit::tccNotOffered},
        {"an unknown limit is none",
         entry({{"state", "unavailable"}, {"reason", "Aucune base TCC sur ce système"}, {"limit", "later"}}), std::nullopt},
        {"other words", entry({{"state", "unavailable"}, {"reason", "Aucune base TCC sur ce système ; x"}}), std::nullopt},
        {"only an unavailable state", entry({{"state", "partial"}, {"reason", "Aucune base TCC sur ce système"}}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // at() throws if the source was dropped, so each case also checks that the state itself
        // was decoded.
        EXPECT_EQ(S::decode(&c.input).at(ScanSource::tcc).limit(), c.expected);
    }
    // Folded: kept when every unavailable state has that one limit.
    EXPECT_EQ(S::combine({S::partial("p"), moved}), moved);
    EXPECT_EQ(S::combine({moved, moved}).limit(), ScanLimit::tccMovedByMacOS27);
    // With differing causes the folded state can no longer claim a single limit.
    EXPECT_EQ(S::combine({moved, S::unavailable("x")}).limit(), std::nullopt);
}

TEST(ScanState, EncodeWritesOnlyIncompleteSources) {
    // A partial state with an empty reason is still written, with "reason" present; the complete
    // one leaves no key. Neither optional field appears when it has nothing to hold.
    PlistValue encoded = S::encode({{ScanSource::tcc, S::complete()}, {ScanSource::mcp, S::partial("")}});
    PlistValue::Dictionary expected{{"mcp", PlistValue(PlistValue::Dictionary{{"state", "partial"}, {"reason", ""}})}};
    EXPECT_EQ(encoded, PlistValue(expected));
    EXPECT_EQ(S::encode({}), PlistValue(PlistValue::Dictionary{}));
}

TEST(ScanState, DecodeIsLenient) {
    using D = PlistValue::Dictionary;
    struct Case {
        const char* what;
        std::optional<PlistValue> input;
        std::map<ScanSource, ScanState> expected;
    };
    // An entry without a usable state is dropped, but a missing or mistyped reason merely becomes
    // empty. Of the five unread browsers two survive: Chrome loses the profile 2, which is not a
    // string, and Opera's "profiles" is not a list, so it has none. An empty name, a missing name
    // and a bare string are dropped.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, {}},
        {"a list", PlistValue(PlistValue::Array{PlistValue("tcc")}), {}},
        {"a string", PlistValue("tcc"), {}},
        {"complete is never carried", PlistValue(D{{"mcp", PlistValue(D{{"state", "complete"}})}}), {}},
        {"missing reason", PlistValue(D{{"mcp", PlistValue(D{{"state", "unavailable"}})}}),
         {{ScanSource::mcp, S::unavailable("")}}},
        {"keys are case-sensitive", PlistValue(D{{"MCP", PlistValue(D{{"state", "partial"}, {"reason", "x"}})}}), {}},
        {"mistyped reason", PlistValue(D{{"tcc", PlistValue(D{{"state", "partial"}, {"reason", 3}})}}),
         {{ScanSource::tcc, S::partial("")}}},
        {"unread browsers, leniently",
         PlistValue(D{{"browserExtensions",
                       PlistValue(D{{"state", "partial"},
                                    {"reason", "r"},
                                    {"unreadBrowsers",
                                     PlistValue(PlistValue::Array{
                                         PlistValue(D{{"browser", "Google Chrome"},
                                                      {"profiles", PlistValue(PlistValue::Array{
                                                                       PlistValue("Travail"), PlistValue(2)})}}),
                                         PlistValue(D{{"browser", "Opera"}, {"profiles", "Default"}}),
                                         PlistValue(D{{"browser", ""}}), PlistValue(D{{"profiles", "x"}}),
                                         PlistValue("Vivaldi")})}})}}),
         {{ScanSource::browserExtensions, S::partial("r", {{"Google Chrome", {"Travail"}}, {"Opera", {}}})}}},
        {"unread browsers are a list", PlistValue(D{{"browserExtensions", PlistValue(D{{"state", "partial"},
                                                                                       {"reason", "r"},
                                                                                       {"unreadBrowsers", "Opera"}})}}),
         {{ScanSource::browserExtensions, S::partial("r")}}},
        {"mistyped entry and state dropped",
         PlistValue(D{{"tcc", PlistValue("partial")},
                      {"mcp", PlistValue(D{{"state", 1}})},
                      {"browserExtensions", PlistValue(D{{"state", "partial"}, {"reason", "Brave Browser"}})}}),
         {{ScanSource::browserExtensions, S::partial("Brave Browser")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An absent input is passed to decode as a null pointer and gives an empty map.
        EXPECT_EQ(S::decode(c.input ? &*c.input : nullptr), c.expected);
    }
}

TEST(ScanState, RoundTripDropsCompleteSourcesAndKeepsEveryField) {
    // The profile "Travail, A · B" contains the very separators used in the reason. Splitting the
    // text could not recover it, so the round trip shows that the name travels in its own field.
    std::map<ScanSource, ScanState> states{
        {ScanSource::tcc, S::unavailable(ScanLimit::tccMovedByMacOS27)},
        {ScanSource::apps, S::complete()},
        {ScanSource::mcp, S::partial("Configuration MCP de Cursor illisible ; Extensions Claude illisibles : 2")},
        {ScanSource::browserExtensions,
         S::partial("Extensions illisibles : Google Chrome — Travail, A · B · Opera",
                    {{"Google Chrome", {"Travail, A · B"}}, {"Opera", {}}})},
    };
    PlistValue encoded = S::encode(states);
    auto decoded = S::decode(&encoded);
    // encode leaves complete sources out, so decode cannot return this one and it is removed
    // before comparing.
    states.erase(ScanSource::apps);
    EXPECT_EQ(decoded, states);
    // A peer that knows no unread browsers reads the reason as before, beside the field.
    const auto* entry = encoded.find("browserExtensions");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->stringFor("reason"), "Extensions illisibles : Google Chrome — Travail, A · B · Opera");
    // A partial state without browsers must not gain an empty field.
    EXPECT_EQ(encoded.find("mcp")->find("unreadBrowsers"), nullptr);
}

TEST(UnreadBrowser, PlacesNameTheProfilesOrTheWholeBrowser) {
    EXPECT_EQ(UnreadBrowser::places({}), "");
    // Profiles follow their browser after a dash, separated by commas, and a middle dot separates
    // browsers. Without profiles the name stands alone, meaning the whole browser.
    EXPECT_EQ(UnreadBrowser::places({{"Brave Browser", {"Default", "Profile 1"}}, {"Microsoft Edge", {}}}),
              "Brave Browser — Default, Profile 1 · Microsoft Edge");
}

TEST(ScanSource, RawValues) {
    // The count makes a newly added source show up here. Lookup is exact: neither case nor a
    // leading space is forgiven.
    EXPECT_EQ(allScanSources().size(), 4u);
    for (ScanSource s : allScanSources()) EXPECT_EQ(scanSourceFrom(rawValue(s)), s);
    EXPECT_EQ(scanSourceFrom("Tcc"), std::nullopt);
    EXPECT_EQ(scanSourceFrom(" mcp"), std::nullopt);
}

}  // namespace
}  // namespace quorrin
