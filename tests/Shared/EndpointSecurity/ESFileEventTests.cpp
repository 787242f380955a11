#include <gtest/gtest.h>

#include <deque>

#include "Shared/EndpointSecurity/ESFileEvent.hpp"

namespace quorrin {
namespace {

using Kind = ESFileEvent::Kind;

ESFileEvent sampleEvent() {
    ESFileEvent e;
    e.seq = 42;
    e.time = 1700000000.25;
    e.kind = Kind::rename;
    e.path = "/Users/u/Projects/a.txt";
    e.destination = "/Users/u/Projects/b.txt";
    e.processPath = "/usr/local/bin/codex";
    e.signingID = "";
    e.teamID = "TEAM";
    e.pid = 812;
    e.tool = "com.openai.codex";
    e.responsible = "com.apple.Terminal";
    e.uid = 501;
    e.sessionUID = 501;
    e.owner = 501;
    e.destinationOwner = 0;
    e.decidedFor = 501;
    return e;
}

TEST(ESFileEvent, KindRawValuesRoundTripAndRejectOtherTexts) {
    for (auto k : {Kind::create, Kind::write, Kind::rename, Kind::unlink, Kind::launch, Kind::exit, Kind::blocked})
        EXPECT_EQ(ESFileEvent::kindFrom(ESFileEvent::rawValue(k)), k);
    EXPECT_EQ(ESFileEvent::kindFrom("Write"), std::nullopt);
    EXPECT_EQ(ESFileEvent::kindFrom(""), std::nullopt);
}

TEST(ESFileEvent, DictionaryCarriesWireKeysOnlyAndReadsBackWithoutAccountFields) {
    ESFileEvent e = sampleEvent();
    PlistValue d(e.dictionary());
    EXPECT_EQ(d.int64For("seq"), 42);
    EXPECT_EQ(d.numberFor("time"), 1700000000.25);
    EXPECT_EQ(d.stringFor("kind"), "rename");
    EXPECT_EQ(d.stringFor("process"), "/usr/local/bin/codex");
    EXPECT_EQ(d.stringFor("signingID"), "");  // written even when empty
    EXPECT_EQ(d.int64For("pid"), 812);
    EXPECT_EQ(d.dictionary()->size(), 11u);  // no account field crosses

    auto back = ESFileEvent::from(d);
    ASSERT_TRUE(back);
    ESFileEvent expected = e;
    expected.uid = expected.sessionUID = expected.owner = expected.destinationOwner = expected.decidedFor = std::nullopt;
    EXPECT_EQ(*back, expected);

    e.destination.reset();
    e.tool.reset();
    e.responsible.reset();
    PlistValue bare(e.dictionary());
    EXPECT_EQ(bare.find("destination"), nullptr);
    EXPECT_EQ(bare.find("tool"), nullptr);
    EXPECT_EQ(bare.find("responsible"), nullptr);
}

// A refusal says what it refused, why, and whether the change had been made and was put
// back; a refusal from a program that does not tell reads without them, and only a refusal
// carries them.
TEST(ESFileEvent, ARefusalCarriesItsOperationReasonAndUndo) {
    ESFileEvent e = sampleEvent();
    e.kind = Kind::blocked;
    e.uid = e.sessionUID = e.owner = e.destinationOwner = e.decidedFor = std::nullopt;
    for (const auto& refusal : {ESFileEvent::Refusal{"remove", "user-refused", true},
                                ESFileEvent::Refusal{"read", "no-answer-in-time", false},
                                ESFileEvent::Refusal{"write", "", false},
                                ESFileEvent::Refusal{"remove", "refused-by-rules", false, true}}) {
        e.refusal = refusal;
        EXPECT_EQ(ESFileEvent::from(PlistValue(e.dictionary())), e) << refusal.operation;
    }
    e.refusal.reset();
    EXPECT_EQ(ESFileEvent::from(PlistValue(e.dictionary()))->refusal, std::nullopt);
    PlistValue::Dictionary written = e.dictionary();
    written["kind"] = PlistValue("write");
    written["operation"] = PlistValue("remove");
    EXPECT_EQ(ESFileEvent::from(PlistValue(written))->refusal, std::nullopt);
}

TEST(ESFileEvent, ReadingIsLenientForOptionalKeysAndStrictForRequiredOnes) {
    const PlistValue::Dictionary good{{"seq", PlistValue(7)},       {"time", PlistValue(10.5)},
                                      {"kind", PlistValue("write")}, {"path", PlistValue("/a")},
                                      {"process", PlistValue("/p")}};
    auto minimal = ESFileEvent::from(PlistValue(good));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->pid, 0);
    EXPECT_EQ(minimal->signingID, "");
    EXPECT_EQ(minimal->destination, std::nullopt);

    auto with = [&](const std::string& key, PlistValue value) {
        auto d = good;
        d[key] = std::move(value);
        return ESFileEvent::from(PlistValue(d));
    };
    auto without = [&](const std::string& key) {
        auto d = good;
        d.erase(key);
        return ESFileEvent::from(PlistValue(d));
    };
    // Required keys: missing or mistyped fails the whole event.
    for (const char* key : {"seq", "time", "kind", "path", "process"}) EXPECT_FALSE(without(key)) << key;
    EXPECT_FALSE(with("seq", PlistValue("7")));  // digits in a text are still a text
    EXPECT_FALSE(with("kind", PlistValue("Write")));
    EXPECT_FALSE(with("path", PlistValue(3)));
    // Any number object converts to the wanted width.
    EXPECT_EQ(with("seq", PlistValue(9.0))->seq, 9);
    EXPECT_EQ(with("time", PlistValue(12))->time, 12.0);
    // Optional keys of the wrong type take their defaults.
    EXPECT_EQ(with("signingID", PlistValue(5))->signingID, "");
    EXPECT_EQ(with("pid", PlistValue("12"))->pid, 0);
    EXPECT_EQ(with("destination", PlistValue(true))->destination, std::nullopt);
    EXPECT_EQ(with("tool", PlistValue(1))->tool, std::nullopt);
    // Unknown keys are ignored.
    EXPECT_TRUE(with("extra", PlistValue("x")));
    EXPECT_FALSE(ESFileEvent::from(PlistValue(PlistValue::Array{})));
}

struct BelongsCase {
    const char* name;
    Kind kind;
    std::string path;
    std::optional<std::string> destination;
    std::vector<std::string> folders;
    std::optional<std::uint32_t> uid, sessionUID, owner, destinationOwner, decidedFor;
    std::uint32_t user;
    bool visible;
};

TEST(ESFileEvent, BelongsFollowsFoldersAndAccounts) {
    const std::vector<std::string> proj{"/Users/u/Projects"};
    const std::vector<BelongsCase> cases{
        {"inside", Kind::write, "/Users/u/Projects/a.txt", {}, proj, {}, {}, 501, {}, {}, 501, true},
        {"sibling prefix", Kind::write, "/Users/u/ProjectsOld/a.txt", {}, proj, {}, {}, 501, {}, {}, 501, false},
        {"folder itself", Kind::write, "/Users/u/Projects", {}, proj, {}, {}, 501, {}, {}, 501, true},
        {"trailing slash folder", Kind::write, "/Users/u/Projects", {}, {"/Users/u/Projects/"}, {}, {}, 501, {}, {}, 501, false},
        {"empty folder holds every absolute path", Kind::write, "/x", {}, {""}, {}, {}, 501, {}, {}, 501, true},
        {"rename out of folder", Kind::rename, "/Users/u/Projects/a", "/tmp/a", proj, {}, {}, 501, {}, {}, 501, true},
        {"rename into folder", Kind::rename, "/tmp/a", "/Users/u/Projects/a", proj, {}, {}, {}, {}, {}, 501, false},
        {"rename into folder by own uid", Kind::rename, "/tmp/a", "/Users/u/Projects/a", proj, 501, {}, {}, {}, {}, 501, true},
        {"owner rule", Kind::write, "/Users/u/Projects/a", {}, proj, 502, {}, 501, {}, {}, 501, true},
        {"nothing matches", Kind::write, "/Users/u/Projects/a", {}, proj, 502, {}, 501, {}, {}, 503, false},
        {"root-owned file", Kind::write, "/Users/u/Projects/a", {}, proj, 502, {}, 0, {}, {}, 503, true},
        {"destination owner", Kind::rename, "/Users/u/Projects/a", "/Users/u/Projects/b", proj, 502, {}, 502, 503, {}, 503, true},
        {"launch by session", Kind::launch, "/bin/claude", {}, {}, 0, 501, {}, {}, {}, 501, true},
        {"launch outside sessions", Kind::launch, "/bin/claude", {}, {}, 0, ESAccounts::noSession, {}, {}, {}, 501, false},
        {"exit by uid", Kind::exit, "/bin/claude", {}, {}, 501, {}, {}, {}, {}, 501, true},
        {"blocked for user", Kind::blocked, "/elsewhere", {}, {}, 0, {}, 0, {}, 501, 501, true},
        {"blocked without decidedFor", Kind::blocked, "/Users/u/Projects/a", {}, proj, 501, 501, 501, {}, {}, 501, false},
    };
    for (const auto& c : cases) {
        ESFileEvent e;
        e.kind = c.kind;
        e.path = c.path;
        e.destination = c.destination;
        e.uid = c.uid;
        e.sessionUID = c.sessionUID;
        e.owner = c.owner;
        e.destinationOwner = c.destinationOwner;
        e.decidedFor = c.decidedFor;
        EXPECT_EQ(e.belongs(c.user, c.folders), c.visible) << c.name;
    }
}

TEST(ESAccounts, SystemAccountsAndMayShow) {
    EXPECT_TRUE(ESAccounts::isSystem(0));
    EXPECT_TRUE(ESAccounts::isSystem(499));
    EXPECT_FALSE(ESAccounts::isSystem(500));
    EXPECT_FALSE(ESAccounts::isSystem(4294967293u));
    EXPECT_TRUE(ESAccounts::isSystem(4294967294u));
    EXPECT_TRUE(ESAccounts::isSystem(ESAccounts::noSession));

    EXPECT_FALSE(ESAccounts::mayShow(501, {}, {}, "/Users/u2/x", "/Users/u"));
    EXPECT_TRUE(ESAccounts::mayShow(501, {}, {}, "/Users/u/x", "/Users/u"));
    EXPECT_TRUE(ESAccounts::mayShow(501, {}, {}, "/Users/u/x", "/Users/u/"));
    EXPECT_FALSE(ESAccounts::mayShow(501, 502, 501, "/Users/u/x", "/Users/u"));  // owner wins over last known
    EXPECT_TRUE(ESAccounts::mayShow(501, {}, 501, "/elsewhere", "/Users/u"));
    EXPECT_TRUE(ESAccounts::mayShow(501, 0, {}, "/elsewhere", "/Users/u"));
}

TEST(ESEventTrim, TrimsInBatchesOnAnySequence) {
    std::vector<int> v(5500);
    ESEventTrim::trim(v, 5000, 500);
    EXPECT_EQ(v.size(), 5500u);
    v.push_back(5500);
    for (int i = 0; i < 5500; ++i) v[static_cast<std::size_t>(i)] = i;
    ESEventTrim::trim(v, 5000, 500);
    ASSERT_EQ(v.size(), 5000u);
    EXPECT_EQ(v.front(), 501);  // the 501 oldest are gone

    std::deque<int> d{1, 2, 3, 4};
    ESEventTrim::trim(d, 2, 1);
    EXPECT_EQ(d, (std::deque<int>{3, 4}));
}

}  // namespace
}  // namespace quorrin
