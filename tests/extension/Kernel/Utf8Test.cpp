#include <gtest/gtest.h>

#include "extension/Kernel/Utf8.hpp"

namespace quorrin::es {
namespace {

TEST(ESUtf8, InvalidBytesAreReplaced) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/a/Données/été", "/Users/a/Données/été"},
        {"a\xFF" "b", "a" + r + "b"},
        {"a\xC3", "a" + r},                       // cut short
        {"\xE2\x82" "x", r + "x"},                // incomplete sequence, then ASCII
        {"\xC0\xAF", r + r},                      // overlong form
        {"\xED\xA0\x80", r + r + r},              // a surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte letter
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8Repaired(in), out);
}

}  // namespace
}  // namespace quorrin::es
