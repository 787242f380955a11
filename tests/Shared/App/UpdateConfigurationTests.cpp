/*
 * Drives UpdateConfiguration with good and bad feed addresses and keys, and compares the Problem
 * it reports. Most checks go through the helper problem(), which turns a result into an optional
 * Problem. The last test enters through from(), which reads the same two values out of a property
 * list.
 */
#include <gtest/gtest.h>

#include "Shared/App/UpdateConfiguration.hpp"

namespace quorrin {
namespace {

using Problem = UpdateConfiguration::Problem;

const std::string kKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";  // 32 bytes

// An empty return means the configuration was accepted. The default key is valid, so a row that
// gives only a feed can fail only on the feed.
std::optional<Problem> problem(std::optional<std::string> feed, std::optional<std::string> key = kKey) {
    auto result = UpdateConfiguration::make(feed, key);
    if (result) return std::nullopt;
    return result.error();
}

TEST(UpdateConfigurationTest, FeedAddressChecks) {
    struct Row {
        std::optional<std::string> feed;
        std::optional<Problem> expected;
    };
    const std::vector<Row> rows{
        {std::nullopt, Problem::missingFeedURL},
        {"  \n", Problem::missingFeedURL},
        {"$(UPDATE_FEED_URL)", Problem::missingFeedURL},
        {"https://updates.example.com/appcast.xml", std::nullopt},
        {"HTTPS://updates.example.com/feed", std::nullopt},
        {"https:///feed.xml", Problem::invalidFeedURL},
        {"https:feed.xml", Problem::invalidFeedURL},
        {"http://localhost:8080/feed", std::nullopt},
        {"http://LocalHost/feed", std::nullopt},
        {"http://127.0.0.1/feed", std::nullopt},
        {"http://[::1]:8000/feed", std::nullopt},
        {"http://192.168.1.10/feed", Problem::invalidFeedURL},
        {"http://updates.example.com/feed", Problem::invalidFeedURL},
        {"ftp://updates.example.com/feed", Problem::invalidFeedURL},
        {"file:///tmp/feed.xml", Problem::invalidFeedURL},
        {"https://exa mple.com/feed", Problem::invalidFeedURL},
        {"https://example.com/%zz", Problem::invalidFeedURL},
        {"updates.example.com/feed", Problem::invalidFeedURL},
    };
    for (const auto& row : rows) EXPECT_EQ(problem(row.feed), row.expected) << row.feed.value_or("<none>");
}

TEST(UpdateConfigurationTest, TrimsTheFeedAndKey) {
    auto result = UpdateConfiguration::make(" \n https://updates.example.com/feed.xml\t\n", "\n" + kKey + "  ");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->feedURL.text, "https://updates.example.com/feed.xml");
    EXPECT_EQ(result->feedURL.host, "updates.example.com");
    EXPECT_EQ(result->publicKey, kKey);
}

TEST(UpdateConfigurationTest, PublicKeyChecks) {
    const std::string feed = "https://updates.example.com/feed";
    EXPECT_EQ(problem(feed, std::nullopt), Problem::missingPublicKey);
    EXPECT_EQ(problem(feed, "  "), Problem::missingPublicKey);
    EXPECT_EQ(problem(feed, "$(UPDATE_KEY)"), Problem::missingPublicKey);
    // The length that counts is the decoded one: this key and the valid one both have 44
    // characters, but two padding signs instead of one leave 31 bytes.
    EXPECT_EQ(problem(feed, "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZQ=="), Problem::invalidPublicKey);    // 31 bytes
    EXPECT_EQ(problem(feed, "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWZn"), Problem::invalidPublicKey);  // 33 bytes
    // Only the ends are trimmed. A line break inside the key makes it invalid.
    EXPECT_EQ(problem(feed, "MDEyMzQ1Njc4OWFiY2Rl\nZjAxMjM0NTY3ODlhYmNkZWY="), Problem::invalidPublicKey);
    EXPECT_EQ(problem(feed, "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZW*="), Problem::invalidPublicKey);
    // Both wrong: the feed is named.
    EXPECT_EQ(problem("ftp://x", "bad"), Problem::invalidFeedURL);
}

TEST(UpdateConfigurationTest, FromBundleInformation) {
    EXPECT_EQ(UpdateConfiguration::from(nullptr).error(), Problem::missingFeedURL);
    // A feed of the wrong type is reported as missing, not invalid, even beside a good key.
    PlistValue::Dictionary info{{UpdateConfiguration::feedURLKey, PlistValue(std::int64_t{5})},
                                {UpdateConfiguration::publicKeyKey, PlistValue(kKey)}};
    PlistValue wrongType(info);
    EXPECT_EQ(UpdateConfiguration::from(&wrongType).error(), Problem::missingFeedURL);
    info[UpdateConfiguration::feedURLKey] = PlistValue("https://updates.example.com/feed");
    PlistValue good(info);
    EXPECT_TRUE(UpdateConfiguration::from(&good));
    EXPECT_EQ(rawValue(Problem::invalidPublicKey), "invalidPublicKey");
}

}  // namespace
}  // namespace quorrin
