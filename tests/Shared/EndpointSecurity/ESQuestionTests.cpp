#include <gtest/gtest.h>

#include "Shared/EndpointSecurity/ESQuestion.hpp"

namespace quorrin {
namespace {

const ESQuestion sample{4611686018427387904LL, "com.openai.codex", "/Users/a/Secret", "/Users/a/Secret/x",
                        "/usr/local/bin/codex", 812, 1'800'000'012.5};

TEST(ESQuestion, WireFormRoundTripsAndRejectsMistypedRequiredKeys) {
    PlistValue d(sample.dictionary());
    EXPECT_EQ(d.dictionary()->size(), 7u);
    EXPECT_EQ(ESQuestion::from(d), sample);

    auto with = [](const std::string& key, std::optional<PlistValue> value) {
        auto d = sample.dictionary();
        if (value) d[key] = *value;
        else d.erase(key);
        return ESQuestion::from(PlistValue(d));
    };
    EXPECT_FALSE(with("id", PlistValue("4611686018427387904")));
    for (const char* key : {"id", "tool", "zone", "path", "closesAt"}) EXPECT_FALSE(with(key, std::nullopt)) << key;
    EXPECT_FALSE(with("closesAt", PlistValue("soon")));
    EXPECT_FALSE(with("tool", PlistValue(1)));

    auto withoutOptional = sample.dictionary();
    withoutOptional.erase("program");
    withoutOptional.erase("pid");
    auto bare = ESQuestion::from(PlistValue(withoutOptional));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->program, "");
    EXPECT_EQ(bare->pid, 0);
    EXPECT_EQ(with("pid", PlistValue("812"))->pid, 0);
    EXPECT_EQ(with("extra", PlistValue(true)), sample);
    EXPECT_FALSE(ESQuestion::from(PlistValue(PlistValue::Dictionary{})));
}

TEST(ESQuestion, PollReplies) {
    EXPECT_TRUE(ESQuestion::pollReply(std::nullopt).empty());
    EXPECT_EQ(ESQuestion::fromPollReply(PlistValue(ESQuestion::pollReply(sample))), sample);
    EXPECT_FALSE(ESQuestion::fromPollReply(PlistValue(PlistValue::Dictionary{})));
    EXPECT_FALSE(ESQuestion::fromPollReply(PlistValue(PlistValue::Dictionary{{"question", PlistValue("x")}})));
    EXPECT_FALSE(ESQuestion::fromPollReply(PlistValue(PlistValue::Array{})));
}

TEST(ESAnswer, FourWordsExactlyAnythingElseRefuses) {
    for (auto a : allESAnswers) EXPECT_EQ(esAnswerFrom(rawValue(a)), a);
    EXPECT_FALSE(allows(ESAnswer::refuse));
    EXPECT_TRUE(allows(ESAnswer::once));
    EXPECT_TRUE(allows(ESAnswer::hour));
    EXPECT_TRUE(allows(ESAnswer::always));
    EXPECT_EQ(esAnswerFrom("Once"), std::nullopt);
    EXPECT_EQ(esAnswerOrRefuse("Once"), ESAnswer::refuse);
    EXPECT_EQ(esAnswerOrRefuse(""), ESAnswer::refuse);
    EXPECT_EQ(esAnswerOrRefuse("hour"), ESAnswer::hour);
}

}  // namespace
}  // namespace quorrin
