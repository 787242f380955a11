// Line-count trimming of the journal.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "Shared/Core/LogRotation.hpp"

namespace quorrin {
namespace {

using LogRotation::trimmed;

TEST(LogRotation, KeepsExactlyTheLastLines) {
    const std::string three = "a\nb\nc\n";
    EXPECT_EQ(trimmed(three, 2, 3), std::nullopt);
    EXPECT_EQ(trimmed(three, 2, 2), "b\nc\n");
    EXPECT_EQ(trimmed("a\nb\nc", 1, 2), "c\n");          // a newline is added to the last line
    EXPECT_EQ(trimmed("\n\na\n\n\nb\n\nc\n\n", 5, 2), "a\nb\nc\n");  // blank lines do not count
    EXPECT_EQ(trimmed("\n\na\n\nb\n", 5, 2), std::nullopt);
    EXPECT_EQ(trimmed("x\ny", 5, 0), "x\ny\n");
    EXPECT_EQ(trimmed(three, 0, 1), std::string());       // empty bytes, not nothing
    EXPECT_EQ(trimmed("", 5, 0), std::nullopt);
}

TEST(LogRotation, BytesAreKeptAsTheyAre) {
    const std::string lines = std::string("one\r\n\xff\xfe\0bin\nthree\r\n", 19);
    EXPECT_EQ(trimmed(lines, 2, 1), std::string("\xff\xfe\0bin\nthree\r\n", 14));
    EXPECT_EQ(trimmed("a\rb\n", 1, 0), "a\rb\n");  // CR alone does not split
}

TEST(LogRotation, JournalSizes) {
    std::string journal;
    for (int i = 0; i < 10001; ++i) journal += "{\"n\":" + std::to_string(i) + "}\n";
    auto out = trimmed(journal, 5000, 5000);
    ASSERT_TRUE(out);
    EXPECT_EQ(std::count(out->begin(), out->end(), '\n'), 5000);
    EXPECT_TRUE(out->starts_with("{\"n\":5001}\n"));
    EXPECT_TRUE(out->ends_with("{\"n\":10000}\n"));
}

}  // namespace
}  // namespace quorrin
