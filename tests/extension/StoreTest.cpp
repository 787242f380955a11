// The event ring's trim: refusals are kept ahead of every other kind, each kind is shared
// fairly between users, and what a user's reader could have seen and lost before reading it
// is counted for that reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "extension/Service/ResponsibleApps.hpp"
#include "extension/Service/Store.hpp"

namespace quorrin::test {
namespace {

using Kind = ESFileEvent::Kind;

// A ring and what was sent to it, by user and by refusal or not.
class Ring {
public:
    static std::vector<std::string> folderOf(std::uint32_t user) { return {"/w/" + std::to_string(user)}; }

    // An ordinary event of the user's: in turn a change in the user's watched folder, a
    // tool's launch and its exit.
    void ordinary(std::uint32_t user) {
        const auto pid = static_cast<std::int32_t>(1000 + user);
        switch (added_ % 3) {
            case 0: {
                es::Process p;
                p.token = es::AuditToken{user, user, pid, 1};
                p.executablePath = "/usr/bin/ed";
                store.add(1, Kind::write, folderOf(user)[0] + "/f", std::nullopt, p, std::nullopt, user, std::nullopt,
                          std::nullopt);
                break;
            }
            case 1: store.add(1, Kind::launch, "/usr/local/bin/claude", pid, "com.anthropic.claude-code", user, user); break;
            default: store.add(1, Kind::exit, "/usr/local/bin/claude", pid, "com.anthropic.claude-code", user, user); break;
        }
        note(user, false);
    }
    // A tool's access refused for the user.
    void refusal(std::uint32_t user) {
        es::Process p;
        p.token = es::AuditToken{user, user, static_cast<std::int32_t>(2000 + user), 1};
        p.executablePath = "/usr/local/bin/claude";
        store.add(1, Kind::blocked, "/home/u/.ssh/id_ed25519", std::nullopt, p, "com.anthropic.claude-code", std::nullopt,
                  std::nullopt, user, false, ESFileEvent::Refusal{"read", "toolProcess", false});
        note(user, true);
    }
    // The sequence numbers held of one user's refusals or other events.
    std::vector<std::int64_t> held(std::uint32_t user, bool refused) const {
        std::vector<std::int64_t> out;
        for (const auto& e : store.after(0, user, folderOf(user)).events)
            if ((e.kind == Kind::blocked) == refused) out.push_back(e.seq);
        return out;
    }
    const std::vector<std::int64_t>& sent(std::uint32_t user, bool refused) { return sent_[{user, refused}]; }

    ResponsibleApps apps{ResponsibleApps::Lookups{}};
    Store store{apps};

private:
    void note(std::uint32_t user, bool refused) { sent_[{user, refused}].push_back(++added_); }

    std::int64_t added_ = 0;
    std::map<std::pair<std::uint32_t, bool>, std::vector<std::int64_t>> sent_;
};

TEST(StoreTest, RefusalsOutlastOtherEventsAndEachKindIsSharedFairly) {
    struct Burst {
        std::uint32_t user;
        bool refusals;
        int count;
    };
    struct Held {
        std::uint32_t user;
        bool refusals;
        std::size_t count;
    };
    struct Case {
        const char* name;
        std::vector<Burst> bursts;
        std::vector<Held> expected;
    };
    const std::vector<Case> cases = {
        {"a refusal outlasts a flood of changes, launches and exits after it",
         {{501, true, 1}, {501, false, 7000}},
         {{501, true, 1}, {501, false, 5497}}},
        {"a flood of refusals pushes out every other event first, then its own oldest",
         {{501, false, 10}, {501, true, 7000}},
         {{501, false, 0}, {501, true, 5006}}},
        {"one user's flood of refusals leaves another's refusals",
         {{502, true, 100}, {501, true, 7000}},
         {{502, true, 100}, {501, true, 4996}}},
        {"one user's flood of changes leaves another's changes",
         {{502, false, 50}, {501, false, 9000}},
         {{502, false, 50}, {501, false, 4992}}},
        {"one user's refusals are kept ahead of another's changes",
         {{502, true, 3000}, {501, false, 4000}},
         {{502, true, 3000}, {501, false, 2497}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ring ring;
        for (const auto& b : c.bursts)
            for (int i = 0; i < b.count; ++i) b.refusals ? ring.refusal(b.user) : ring.ordinary(b.user);
        EXPECT_LE(ring.store.size(), Store::capacity + Store::slack);
        for (const auto& e : c.expected) {
            SCOPED_TRACE(std::to_string(e.user) + (e.refusals ? " refusals" : " others"));
            const auto kept = ring.held(e.user, e.refusals);
            const auto& all = ring.sent(e.user, e.refusals);
            ASSERT_EQ(kept.size(), e.count);
            // The newest ones, in their order: the oldest went first.
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.end() - static_cast<std::ptrdiff_t>(kept.size())));
        }
    }
}

// What the reader of a user was not handed before it was dropped is told at its next read,
// once; events it had read, and other users' events, are no loss of its own.
TEST(StoreTest, AReaderIsToldWhatItCouldHaveSeenAndLostUnread) {
    Ring ring;
    std::map<std::uint32_t, std::int64_t> readThrough;
    // What the user could have seen since its last read and that the ring no longer holds.
    auto unreadAndGone = [&](std::uint32_t user) {
        std::int64_t gone = 0;
        for (bool refused : {false, true}) {
            const auto kept = ring.held(user, refused);
            for (auto seq : ring.sent(user, refused))
                if (seq > readThrough[user] && std::find(kept.begin(), kept.end(), seq) == kept.end()) ++gone;
        }
        return gone;
    };
    auto read = [&](std::uint32_t user, std::int64_t after) {
        const auto expected = unreadAndGone(user);
        const auto page = ring.store.read(after, user, Ring::folderOf(user));
        EXPECT_EQ(page.lost, expected);
        readThrough[user] = page.last;
        return page;
    };

    EXPECT_EQ(read(501, 0).lost, 0);
    for (int i = 0; i < 10; ++i) ring.ordinary(502);
    EXPECT_EQ(read(502, 0).events.size(), 10u);
    ring.refusal(501);
    for (int i = 0; i < 99; ++i) ring.ordinary(501);
    EXPECT_EQ(read(501, readThrough[501]).lost, 0);

    // A flood read late: what it pushed out after the last read is lost, what was read is not.
    for (int i = 0; i < 5500; ++i) ring.ordinary(501);
    EXPECT_GT(read(501, readThrough[501]).lost, 0);
    EXPECT_EQ(read(501, readThrough[501]).lost, 0) << "told once";
    // The other user's reader finds a gap in the sequence numbers, but lost nothing.
    const auto other = read(502, readThrough[502]);
    EXPECT_EQ(other.lost, 0);
    EXPECT_TRUE(other.events.empty());

    // A reader that starts over (its daemon started again) is told what was lost since the
    // last read, not what its predecessor read.
    ring.refusal(501);
    for (int i = 0; i < 6000; ++i) ring.ordinary(501);
    const auto again = read(501, 0);
    EXPECT_GT(again.lost, 0);
}

// Taken back by the next instance after an orderly end: each user reads what its reader had
// not read, once, with the fields that decide who sees an event; what does not read is left
// out and takes nothing else with it.
TEST(StoreTest, TheRingTakenBackByTheNextInstanceGivesEachReaderOnlyWhatItHadNotRead) {
    Ring after;
    {
        Ring ring;
        ring.refusal(501);
        ring.store.read(0, 502, {});  // 502's reader has read through 1
        ring.refusal(502);
        ring.ordinary(501);
        ring.store.read(0, 501, Ring::folderOf(501));  // 501's through 3
        const std::string text = ring.store.unreadText();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(after.store.restore(text), 3u);
    }
    const auto for501 = after.store.read(0, 501, Ring::folderOf(501)).events;
    EXPECT_TRUE(for501.empty()) << "501 had read its events";
    const auto for502 = after.store.read(0, 502, Ring::folderOf(502)).events;
    ASSERT_EQ(for502.size(), 1u);
    EXPECT_EQ(for502[0].kind, Kind::blocked);
    EXPECT_EQ(for502[0].decidedFor, std::optional<std::uint32_t>(502));
    ASSERT_TRUE(for502[0].refusal);
    EXPECT_EQ(for502[0].refusal->reason, "toolProcess");
    EXPECT_EQ(for502[0].seq, 2) << "numbered anew, in the order they came";
    // Read once: a later read starts after it.
    EXPECT_TRUE(after.store.read(for502[0].seq, 502, Ring::folderOf(502)).events.empty());
    // Not counted again in the minute's count.
    EXPECT_EQ(after.store.takeCount().minute, 0);

    for (const std::string& broken : {std::string(), std::string("{"), std::string("[]"),
                                     std::string(R"({"version":2,"events":[]})"),
                                     std::string(R"({"version":1,"events":{}})")}) {
        Ring ring;
        EXPECT_EQ(ring.store.restore(broken), 0u) << broken;
        EXPECT_EQ(ring.store.size(), 0u) << broken;
    }
    // One entry that does not read is left out; the others are taken.
    Ring ring;
    EXPECT_EQ(ring.store.restore(
                  R"({"version":1,"events":[{"event":{"kind":"nonsense"}},7,{"event":{"seq":4,"time":1.5,"kind":"blocked",)"
                  R"("path":"/home/u/x","process":"/usr/bin/cat","operation":"read","reason":"stopping"},"decidedFor":503,)"
                  R"("uid":4294967296,"readBy":[-1,"x"]}]})"),
              1u);
    const auto taken = ring.store.read(0, 503, {}).events;
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].uid, std::nullopt) << "an account out of range is no account";
    EXPECT_EQ(taken[0].time, 1.5);
}

}  // namespace
}  // namespace quorrin::test
