#include <gtest/gtest.h>

#include <limits>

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

TEST(ESQuestion, CarriesEveryFileAndOperationAndStaysReadableBothWays) {
    ESQuestion listed = sample;
    listed.operation = ESOperation::read;
    listed.items = {{"/Users/a/Secret/x", ESOperation::read, std::nullopt},
                    {"/Users/a/Secret/y", ESOperation::rename, "/Users/a/Secret/z"}};
    listed.moreItems = 3;
    PlistValue d(listed.dictionary());
    EXPECT_EQ(ESQuestion::from(d), listed);
    EXPECT_EQ(ESQuestion::fromPollReply(PlistValue(ESQuestion::pollReply(listed))), listed);
    // An older reader's seven entries are all there, unchanged.
    const PlistValue original(sample.dictionary());
    for (const auto& [key, value] : *original.dictionary()) EXPECT_EQ(*d.find(key), value) << key;
    // From an older sender: the question stands for its path alone.
    const auto old = ESQuestion::from(PlistValue(sample.dictionary()));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->shownItems(), (std::vector<ESQuestionItem>{{sample.path, ESOperation::write, std::nullopt}}));
    EXPECT_EQ(listed.shownItems(), listed.items);

    // A hostile list: unreadable items dropped, past the bound counted, a huge count bounded.
    auto hostile = sample.dictionary();
    PlistValue::Array many;
    many.emplace_back(PlistValue::Dictionary{{"path", PlistValue("/a")}, {"operation", PlistValue("delete")}});
    many.emplace_back(PlistValue::Dictionary{{"operation", PlistValue("read")}});
    many.emplace_back(PlistValue("/b"));
    for (int i = 0; i < 70; ++i)
        many.emplace_back(PlistValue::Dictionary{{"path", PlistValue("/f" + std::to_string(i))},
                                                 {"operation", PlistValue("remove")}});
    hostile["items"] = PlistValue(std::move(many));
    hostile["moreItems"] = PlistValue(std::numeric_limits<std::int64_t>::max());
    const auto read = ESQuestion::from(PlistValue(hostile));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->items.size(), ESQuestion::itemLimit);
    EXPECT_EQ(read->items.front(), (ESQuestionItem{"/f0", ESOperation::remove, std::nullopt}));
    EXPECT_EQ(read->moreItems, 6 + (std::int64_t{1} << 40));
    for (auto o : allESOperations) EXPECT_EQ(esOperationFrom(rawValue(o)), o);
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
