/*
 * Checks how JSON with comments and trailing commas is reduced to plain JSON and parsed. Two text
 * passes, one for comments and one for commas, are tested alone first, then through object, which
 * accepts such relaxed text but insists on an object at the top. The last test covers the nesting
 * limit, shared with parseStrict.
 */
#include <gtest/gtest.h>

#include "Shared/Scan/JSONC.hpp"

namespace quorrin {
namespace {

TEST(JSONC, StripsCommentsOutsideStringsOnly) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"{\"u\": \"https://x//y\"} // note\n", "{\"u\": \"https://x//y\"} \n"},
        {R"({"q": "a\"//b"})", R"({"q": "a\"//b"})"},
        {"{\"a\": 1} // last line without feed", "{\"a\": 1} "},
        {"{\"a\": 1 /* unclosed", "{\"a\": 1  "},
        {"[1/**/, 2]", "[1 , 2]"},
        {"[1 /*/ 2] */ , 3]", "[1   , 3]"},
        {"{\"a\": 1, // comma then comment\n}", "{\"a\": 1 \n}"},
        {"{\"s\": \"é // é\"} /* é */", "{\"s\": \"é // é\"}  "},
    };
    for (const auto& c : cases) EXPECT_EQ(JSONC::stripped(c.in), c.out) << c.in;
}

TEST(JSONC, RemovesOnlyTrailingCommas) {
    // A comma goes when the next character that is not blank closes an array or object.
    EXPECT_EQ(JSONC::removingTrailingCommas("{\"a\": [1, 2,\n\t],}"), "{\"a\": [1, 2\n\t]}");
    EXPECT_EQ(JSONC::removingTrailingCommas("[1,\u00a0\u2028]"), "[1\u00a0\u2028]");  // Unicode blanks too
    EXPECT_EQ(JSONC::removingTrailingCommas(R"({"a": ",}", "b": 1})"), R"({"a": ",}", "b": 1})");
    // Nothing closes the array here, so the last comma is not a trailing one.
    EXPECT_EQ(JSONC::removingTrailingCommas("[1, 2, "), "[1, 2, ");
    // One comma is removed per closing bracket; the rest stays invalid JSON and is left for the
    // parser to refuse.
    EXPECT_EQ(JSONC::removingTrailingCommas("[1,,]"), "[1,]");
}

TEST(JSONC, ObjectAcceptsCommentedFilesAndRefusesEverythingElse) {
    auto relaxed = JSONC::object("{\n // c\n \"mcpServers\": {\"a\": {\"command\": \"x\",},},\n}");
    ASSERT_TRUE(relaxed);
    EXPECT_EQ((*relaxed)["mcpServers"]["a"]["command"], "x");
    EXPECT_TRUE(JSONC::object("{\"a\": 1}"));

    // The last two hold invalid UTF-8. The second has it inside a comment, so removing comments
    // does not make such a text acceptable.
    for (std::string bad : {std::string("[1, 2]"), std::string("\"text\""), std::string(""), std::string("{\"a\": "),
                            std::string("{\"a\": \"\xff\"}"), std::string("{\"a\": 1, /* \xc3\x28 */}")}) {
        EXPECT_FALSE(JSONC::object(bad)) << bad;
    }
}

TEST(JSONC, RefusesDeepNestingWithoutRecursing) {
    // The brackets balance, so depth is the one reason to refuse this text.
    std::string deep = "{\"a\": " + std::string(10'000, '[') + std::string(10'000, ']') + "}";
    EXPECT_FALSE(JSONC::object(deep));
    EXPECT_FALSE(JSONC::parseStrict(std::string(10'000, '[') + std::string(10'000, ']')));
    // Brackets inside strings do not count.
    std::string quoted = "{\"a\": \"" + std::string(10'000, '[') + "\"}";
    EXPECT_TRUE(JSONC::object(quoted));
    // The limit is inclusive: exactly maxDepth levels still parse. parseStrict also takes an array
    // at the top, which object refuses.
    std::string fine = std::string(JSONC::maxDepth, '[') + std::string(JSONC::maxDepth, ']');
    EXPECT_TRUE(JSONC::parseStrict(fine));
}

}  // namespace
}  // namespace quorrin
