/*
 * Exercises a string-to-int map that iterates in key order however it was filled. One test takes a
 * single map through insertion, look-up and erasure, each step relying on the state the last one
 * left; the other builds maps in one go from an unsorted list, where the caller says which entry
 * of a repeated key stays.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/FlatMap.hpp"

using namespace quorrin;

namespace {

using Map = FlatMap<std::string, int>;

// Gives the keys as iteration yields them, with no sorting here, so comparing the result checks
// the map's own order too.
std::vector<std::string> keysOf(const Map& m) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    return keys;
}

}  // namespace

TEST(FlatMap, BehavesLikeAMapWhateverTheOrderOfInsertion) {
    Map m;
    m["m"] = 1;
    m["z"] = 2;
    m["a"] = 3;
    EXPECT_TRUE(m.emplace("b", 4).second);
    EXPECT_FALSE(m.emplace("b", 40).second);  // an existing key keeps its value
    EXPECT_FALSE(m.try_emplace("a", 30).second);
    EXPECT_FALSE(m.insert_or_assign("m", 10).second);
    EXPECT_TRUE(m.insert({"c", 5}).second);
    EXPECT_EQ(keysOf(m), (std::vector<std::string>{"a", "b", "c", "m", "z"}));
    EXPECT_EQ(m.at("m"), 10);
    EXPECT_EQ(m.at("b"), 4);
    EXPECT_EQ(m.at("a"), 3);
    EXPECT_THROW((void)m.at("nope"), std::out_of_range);

    // Look-ups take any text without building a string.
    EXPECT_NE(m.find(std::string_view("z")), m.end());
    EXPECT_EQ(m.find("y"), m.end());
    EXPECT_TRUE(m.contains("c"));
    EXPECT_EQ(m.count(std::string("c")), 1u);

    EXPECT_EQ(m.erase("c"), 1u);
    EXPECT_EQ(m.erase("c"), 0u);
    auto next = m.erase(m.find("a"));
    EXPECT_EQ(next->first, "b");
    // Only "m" passes 5, because insert_or_assign raised it from 1 to 10; "b" and "z" hold 4 and
    // 2.
    EXPECT_EQ(erase_if(m, [](const auto& e) { return e.second > 5; }), 1u);  // "m"
    EXPECT_EQ(keysOf(m), (std::vector<std::string>{"b", "z"}));
    EXPECT_EQ(m, (Map{{"z", 2}, {"b", 4}}));

    // A range: keys already there keep their values.
    const std::vector<Map::value_type> more{{"y", 7}, {"b", 8}, {"a", 9}};
    m.insert(more.begin(), more.end());
    EXPECT_EQ(m, (Map{{"a", 9}, {"b", 4}, {"y", 7}, {"z", 2}}));
}

TEST(FlatMap, BuildsFromEntriesInAnyOrderKeepingTheAskedOneOfARepeatedKey) {
    // "c" comes with 1, 3 and 6: first keeps 1, last keeps 6, and the 3 between them is in neither
    // map.
    const std::vector<Map::value_type> entries{{"c", 1}, {"a", 2}, {"c", 3}, {"b", 4}, {"a", 5}, {"c", 6}};
    const Map first = Map::fromEntries(entries, Map::Keep::first);
    const Map last = Map::fromEntries(entries, Map::Keep::last);
    EXPECT_EQ(first, (Map{{"a", 2}, {"b", 4}, {"c", 1}}));
    EXPECT_EQ(last, (Map{{"a", 5}, {"b", 4}, {"c", 6}}));
    // As with std::map, a list with a repeated key keeps its first value.
    EXPECT_EQ((Map{{"k", 1}, {"k", 2}}).at("k"), 1);
    EXPECT_TRUE(Map::fromEntries({}).empty());
}
