// File events of the watched folders, the event ring and the per-user polls.
#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

using es::EventType;
using Kind = ESFileEvent::Kind;

// Payload of a close message for one file. By default the file was modified and belongs to 501,
// the user most tests act as; with modified false the message gives no event, as the "close
// unmodified" case below checks.
es::Event closed(const std::string& path, bool modified = true, uid_t owner = 501) {
    es::Event e;
    e.file = file(path, owner);
    e.modified = modified;
    return e;
}

// gtest builds a new fixture for each test, so each one starts with its own harness and an empty
// store. The tests that expect absolute sequence numbers, such as 9004 or 5501, depend on that.
class ExtensionFileEvents : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against an extension
    // that did not start.
    void SetUp() override { ASSERT_TRUE(h.start()); }
    Harness h;
};

TEST_F(ExtensionFileEvents, AToolWriteInAWatchedFolderIsStoredAttributedAndPolled) {
    // A codex process started by a shell: one launch event.
    h.exec(4100, 501, "/usr/local/bin/codex", {"codex"}, 4000);
    ASSERT_TRUE(h.setWatched(501, {"/Users/a/proj"}));
    // Read after the setup, so the write must be exactly before + 1 whatever the setup itself
    // stored.
    const auto before = h.ext->store.sequence();
    // The count returned is zero when no handler gets the message, so this fails early if the
    // folder was not really selected.
    ASSERT_NE(h.deliver(EventType::notifyClose, process(4100, 501, "/usr/local/bin/codex"),
                        closed("/Users/a/proj/notes.md")),
              0u);

    auto page = h.eventsAfter(501, before);
    ASSERT_EQ(page.events.size(), 1u);
    const ESFileEvent& e = page.events[0];
    EXPECT_EQ(e.seq, before + 1);
    EXPECT_EQ(page.last, before + 1);
    EXPECT_EQ(e.kind, Kind::write);
    EXPECT_EQ(e.path, "/Users/a/proj/notes.md");
    EXPECT_EQ(e.tool, "com.openai.codex");
    EXPECT_EQ(e.processPath, "/usr/local/bin/codex");
    EXPECT_EQ(e.pid, 4100);
    EXPECT_EQ(e.time, h.now());
    // The minute count has it; the summary logs it once and starts again.
    h.advance(60);
    // The store holds the launch event as well as the write, so two are held while the minute
    // counts one file event.
    EXPECT_EQ(h.logs.withFields({{"event", "minute-summary"}, {"events", "1"}, {"held", "2"}}), 1u);
}

TEST_F(ExtensionFileEvents, WritesReadAfterTheirProcessExitedKeepItsToolForAShortWhile) {
    // node runs the codex launcher, which spawns the native codex; both are gone when the
    // native program's last writes are read, and its executable could no longer be read.
    const std::string native = "/home/u/.npm-global/lib/node_modules/@openai/codex-linux-x64/vendor/"
                               "x86_64-unknown-linux-musl/bin/codex";
    h.exec(4100, 501, "/usr/bin/node", {"node", "/home/u/.npm-global/bin/codex", "exec", "hi"}, 4000);
    es::Event forked;
    // The 7 stays with pid 4101 through its fork, exec, exit and late writes. It is what tells
    // this process from a later one with the same pid, which carries 8.
    forked.process = process(4101, 501, "/usr/bin/node", 7, 4100);
    h.deliver(EventType::notifyFork, process(4100, 501, "/usr/bin/node"), forked);
    h.exec(4101, 501, native, {"codex", "exec", "hi"}, 4100, 7);
    ASSERT_TRUE(h.setWatched(501, {"/Users/a/proj"}));
    h.deliver(EventType::notifyExit, process(4101, 501, native, 7, 4100));
    h.deliver(EventType::notifyExit, process(4100, 501, "/usr/bin/node", 1, 4000));
    // Gone from the process table too, so a late write can get its tool only from what the tracker
    // remembered.
    h.processes->remove(4101);
    h.processes->remove(4100);
    const auto before = h.ext->store.sequence();

    // Half a second before the memory runs out. The advance of 1 further down then lands half a
    // second after it, so the two writes test both sides of the limit.
    h.advance(ESToolTracker::keptAfterExit - 0.5);
    h.deliver(EventType::notifyClose, process(4101, 501, "", 7, 4100), closed("/Users/a/proj/a.md"));
    // Another process given the same id afterwards is not taken for it.
    h.deliver(EventType::notifyClose, process(4101, 501, "/bin/ed", 8), closed("/Users/a/proj/b.md"));
    h.advance(1);
    h.deliver(EventType::notifyClose, process(4101, 501, "", 7, 4100), closed("/Users/a/proj/c.md"));

    auto page = h.eventsAfter(501, before);
    // Losing the tool does not lose the event: all three writes are stored, and only the
    // attribution differs.
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[0].tool, "com.openai.codex");
    EXPECT_EQ(page.events[1].tool, std::nullopt);
    EXPECT_EQ(page.events[2].tool, std::nullopt);  // past the while
}

TEST_F(ExtensionFileEvents, AChangeOfARunsProcessWhoseStartIsStillUnreadIsTheRunsAllTheSame) {
    // The tool runs; commands it started make files before their fork and exec are read (a
    // busy machine): /proc already shows one below the tool, the other ended meanwhile. A
    // user's own commands, beside them, stay nobody's.
    h.exec(4100, 501, "/usr/local/bin/codex", {"codex"}, 4000);
    // Added to the process table with no fork or exec delivered, so the tracker has not heard of
    // these two. 4102 and 4202 are not added at all: for them the parent named in the message is
    // the only lead.
    h.processes->add(4101, 4100, "/usr/bin/touch", {"touch", "new.txt"}, 501, 3);
    h.processes->add(4201, 4000, "/usr/bin/touch", {"touch", "mine.txt"}, 501, 4);
    ASSERT_TRUE(h.setWatched(501, {"/Users/a/proj"}));
    const struct {
        pid_t pid, parent;
        std::optional<std::string> tool;
    } cases[] = {{4101, 4100, "com.openai.codex"},
                 {4102, 4100, "com.openai.codex"},  // ended
                 {4201, 4000, std::nullopt},
                 {4202, 4000, std::nullopt}};  // ended
    // The expected tool follows the parent: children of 4100, the codex run, get its tool;
    // children of 4000, the shell that started it, get none, whether or not the table still shows
    // them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        const auto before = h.ext->store.sequence();
        es::Event made;
        made.file = file("/Users/a/proj/" + std::to_string(c.pid), 501);
        // The 3 and 4 match the numbers 4101 and 4201 were added with above, so the message and
        // the table speak of the same process.
        h.deliver(EventType::notifyCreate, process(c.pid, 501, "/usr/bin/ln", c.pid == 4101 ? 3 : 4, c.parent), made);
        auto page = h.eventsAfter(501, before);
        ASSERT_EQ(page.events.size(), 1u);
        EXPECT_EQ(page.events[0].tool, c.tool);
    }
}

TEST_F(ExtensionFileEvents, NothingArrivesBeforeAFolderIsWatched) {
    // With no folder selected the message reaches no handler, hence zero, unlike the sibling case
    // in the next test, which is delivered and then dropped.
    EXPECT_EQ(h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/Users/a/proj/x")), 0u);
    EXPECT_EQ(h.ext->store.size(), 0u);
}

TEST_F(ExtensionFileEvents, AFolderDoesNotContainItsLongerSibling) {
    ASSERT_TRUE(h.setWatched(501, {"/Users/a/proj"}));
    // The kernel selects by plain prefix, so the sibling reaches the handler and is dropped there.
    EXPECT_NE(h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/Users/a/project2/x")), 0u);
    EXPECT_EQ(h.ext->store.size(), 0u);
    // The folder's own path counts as inside it, just as a path that goes on with a slash does, so
    // these two make the size 2.
    h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/Users/a/proj"));
    h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/Users/a/proj/x"));
    EXPECT_EQ(h.ext->store.size(), 2u);
}

TEST_F(ExtensionFileEvents, EachMessageKindGivesItsEvent) {
    ASSERT_TRUE(h.setWatched(501, {"/data/w"}));
    // No kind means that the message must store nothing. An absent owner is expected where the
    // path did not exist yet, since there is no file to take an owner from.
    struct Case {
        const char* name;
        EventType type;
        es::Event event;
        std::optional<Kind> kind;
        std::string path;
        std::optional<std::string> destination;
        std::optional<std::uint32_t> owner, destinationOwner;
    };
    auto ev = [](auto f) {
        es::Event e;
        f(e);
        return e;
    };
    // A folder and a name that are joined: this one must come out as /data/w/d/n.
    const es::NewPath inW{file("/data/w/d", 501), "n"};
    const es::NewPath outside{file("/elsewhere", 501), "n"};
    std::vector<Case> cases = {
        {"close unmodified", EventType::notifyClose, closed("/data/w/a", false), std::nullopt, "", {}, {}, {}},
        {"close modified", EventType::notifyClose, closed("/data/w/a"), Kind::write, "/data/w/a", {}, 501, {}},
        {"create existing", EventType::notifyCreate, ev([](es::Event& e) { e.file = file("/data/w/b", 502); }), Kind::create,
         "/data/w/b", {}, 502, {}},
        {"create new", EventType::notifyCreate, ev([&](es::Event& e) { e.newPath = inW; }), Kind::create, "/data/w/d/n", {},
         {}, {}},
        {"rename over a file", EventType::notifyRename,
         ev([](es::Event& e) {
             // Here the target already exists, so it has an owner of its own: 501 is expected for
             // the source and 0 for the destination.
             e.file = file("/data/w/s", 501);
             e.other = file("/data/w/t", 0);
         }),
         Kind::rename, "/data/w/s", "/data/w/t", 501, 0},
        {"rename out", EventType::notifyRename,
         ev([&](es::Event& e) {
             e.file = file("/data/w/s", 501);
             e.newPath = outside;
         }),
         Kind::rename, "/data/w/s", "/elsewhere/n", 501, {}},
        {"rename in", EventType::notifyRename,
         ev([&](es::Event& e) {
             // Only the destination lies in the watched folder. One end inside is enough for a
             // rename to be stored and returned.
             e.file = file("/elsewhere/s", 501);
             e.newPath = inW;
         }),
         Kind::rename, "/elsewhere/s", "/data/w/d/n", 501, {}},
        {"unlink", EventType::notifyUnlink, ev([](es::Event& e) { e.file = file("/data/w/u", 501); }), Kind::unlink, "/data/w/u",
         {}, 501, {}},
        {"clone", EventType::notifyClone,
         ev([&](es::Event& e) {
             // The source of a copy is not reported, only the file that appears, so the event is a
             // create without a destination.
             e.file = file("/elsewhere/src", 501);
             e.newPath = inW;
         }),
         Kind::create, "/data/w/d/n", {}, {}, {}},
        {"copyfile onto a file", EventType::notifyCopyfile,
         ev([&](es::Event& e) {
             // Both an existing target and a new path are set; the existing file wins, giving
             // /data/w/c and its owner 503 instead of /data/w/d/n.
             e.file = file("/elsewhere/src", 501);
             e.other = file("/data/w/c", 503);
             e.newPath = inW;
         }),
         Kind::create, "/data/w/c", {}, 503, {}},
        {"copyfile new", EventType::notifyCopyfile,
         ev([&](es::Event& e) {
             e.file = file("/elsewhere/src", 501);
             e.newPath = inW;
         }),
         Kind::create, "/data/w/d/n", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = h.ext->store.sequence();
        h.deliver(c.type, process(10, 501, "/bin/ed"), c.event);
        // Asks the store directly with an explicit user and folder list, so the store's own filter
        // is tested without the service in between.
        auto page = h.ext->store.after(before, 501, {"/data/w"});
        if (!c.kind) {
            EXPECT_TRUE(page.events.empty());
            continue;
        }
        ASSERT_EQ(page.events.size(), 1u);
        const auto& e = page.events[0];
        EXPECT_EQ(e.kind, *c.kind);
        EXPECT_EQ(e.path, c.path);
        EXPECT_EQ(e.destination, c.destination);
        EXPECT_EQ(e.owner, c.owner);
        EXPECT_EQ(e.destinationOwner, c.destinationOwner);
        // The user is that of the acting process, not of the file: in "create existing" the owner
        // is 502 and this is still 501.
        EXPECT_EQ(e.uid, 501u);
        EXPECT_FALSE(e.tool);
    }
}

// One user's flood from their own watched folder leaves another user's unread events in
// place; the flooding user keeps the newest events of the share left to them.
TEST_F(ExtensionFileEvents, OneUsersFloodLeavesAnothersUnreadEvents) {
    ASSERT_TRUE(h.setWatched(501, {"/data/a"}));
    ASSERT_TRUE(h.setWatched(502, {"/data/b"}));
    // These come first and take sequences 1 to 4, so they are the oldest events and would be the
    // first to go if the store simply dropped the oldest.
    for (int i = 0; i < 4; ++i)
        h.deliver(EventType::notifyClose, process(20, 502, "/bin/ed"), closed("/data/b/f" + std::to_string(i), true, 502));
    for (int i = 0; i < 9000; ++i)
        h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/data/a/f", true, 501));
    // Trimming waits until the slack is used up, so the size may stand above the capacity between
    // trims.
    EXPECT_LE(h.ext->store.size(), Store::capacity + Store::slack);
    auto theirs = h.eventsAfter(502, 0);
    ASSERT_EQ(theirs.events.size(), 4u);
    EXPECT_EQ(theirs.events.front().seq, 1);
    auto flood = h.eventsAfter(501, 0);
    ASSERT_FALSE(flood.events.empty());
    // 4 + 9000 deliveries: numbers are given across users and are not reused when events are
    // trimmed.
    EXPECT_EQ(flood.events.back().seq, 9004);
    // The other user's four events take up part of the capacity; the flood keeps at least the
    // rest.
    EXPECT_GE(flood.events.size(), Store::capacity - 4);
}

// Accounts interleaved, each past its share or within it: each keeps its newest events, in
// their order, and the one within its share keeps them all, however often the store trims.
TEST_F(ExtensionFileEvents, EachAccountKeepsItsNewestEventsInOrderThroughManyTrims) {
    const std::vector<std::uint32_t> users{501, 502, 503};
    for (auto u : users) ASSERT_TRUE(h.setWatched(u, {"/data/" + std::to_string(u)}));
    std::map<std::uint32_t, std::vector<std::int64_t>> delivered;
    std::int64_t seq = 0;
    auto event = [&](std::uint32_t u) {
        h.deliver(EventType::notifyClose, process(static_cast<pid_t>(u), u, "/bin/ed"),
                  closed("/data/" + std::to_string(u) + "/f", true, u));
        // Mirrors the store's sequence, which works only because each delivery here stores exactly
        // one event. The first round gives 1 to 501, 2 to 502 and 3 to 503; the second gives 4 to
        // 501.
        delivered[u].push_back(++seq);
    };
    // 501 gets 12000 events, 502 gets 4000 and 503 gets 100, all of those early on, so the small
    // account's events are old by the time most trims happen.
    for (int i = 0; i < 12000; ++i) {
        event(501);
        if (i % 3 == 0) event(502);
        if (i < 700 && i % 7 == 0) event(503);
    }
    EXPECT_LE(h.ext->store.size(), Store::capacity + Store::slack);
    std::size_t total = 0;
    for (auto u : users) {
        SCOPED_TRACE(u);
        std::vector<std::int64_t> held;
        for (const auto& e : h.eventsAfter(u, 0).events) held.push_back(e.seq);
        total += held.size();
        ASSERT_FALSE(held.empty());
        EXPECT_TRUE(std::is_sorted(held.begin(), held.end()));
        const auto& all = delivered[u];
        // Guards the iterator arithmetic below: with more held than delivered, it would start
        // before the beginning of the list.
        ASSERT_LE(held.size(), all.size());
        // Compares with the tail of the same length, so a gap in the middle fails as surely as a
        // missing newest event.
        EXPECT_TRUE(std::equal(held.begin(), held.end(), all.end() - static_cast<std::ptrdiff_t>(held.size())))
            << "not its newest events";
    }
    EXPECT_EQ(h.eventsAfter(503, 0).events.size(), delivered[503].size()) << "within its share";
    // Each stored event is seen by exactly one account: none is orphaned and none is counted
    // twice.
    EXPECT_EQ(total, h.ext->store.size());
    EXPECT_GE(total, Store::capacity);
}

TEST_F(ExtensionFileEvents, TheRingKeepsTheNewest5000WhileTheSequenceCounts) {
    ASSERT_TRUE(h.setWatched(501, {"/data/w"}));
    // 5500 is the capacity plus the slack, the largest size allowed without a trim. The next event
    // crosses it and cuts the store back to 5000.
    for (int i = 0; i < 5500; ++i) h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/data/w/f"));
    EXPECT_EQ(h.ext->store.size(), 5500u);
    h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/data/w/f"));
    EXPECT_EQ(h.ext->store.size(), 5000u);
    EXPECT_EQ(h.ext->store.sequence(), 5501);

    auto all = h.eventsAfter(501, 0);
    ASSERT_EQ(all.events.size(), 5000u);
    // 5501 events less the 5000 kept leaves 501 dropped, so the oldest one left is 502.
    EXPECT_EQ(all.events.front().seq, 502);
    EXPECT_EQ(all.events.back().seq, 5501);
    EXPECT_EQ(all.last, 5501);

    h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/data/w/f"));
    auto newer = h.eventsAfter(501, all.last);
    ASSERT_EQ(newer.events.size(), 1u);
    EXPECT_EQ(newer.events[0].seq, 5502);

    // A caller from an earlier run of the extension: nothing, and a smaller "last".
    auto ahead = h.eventsAfter(501, 99999);
    EXPECT_TRUE(ahead.events.empty());
    EXPECT_EQ(ahead.last, 5502);
}

TEST_F(ExtensionFileEvents, EachUserSeesOnlyItsFoldersAndItsOwnFiles) {
    ASSERT_TRUE(h.setWatched(501, {"/Users/a/proj"}));
    ASSERT_TRUE(h.setWatched(502, {"/Users/b/work"}));
    h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), closed("/Users/a/proj/x", true, 501));
    h.deliver(EventType::notifyClose, process(11, 502, "/bin/ed"), closed("/Users/b/work/y", true, 502));
    auto a = h.eventsAfter(501, 0);
    auto b = h.eventsAfter(502, 0);
    ASSERT_EQ(a.events.size(), 1u);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(a.events[0].path, "/Users/a/proj/x");
    EXPECT_EQ(b.events[0].path, "/Users/b/work/y");
    // The last number is the store's sequence, not that of the newest event the user may see, so a
    // poll also moves past the events of others.
    EXPECT_EQ(a.last, b.last);
    // Another user's process writing another user's file in a folder both watch: hidden.
    ASSERT_TRUE(h.setWatched(502, {"/Users/b/work", "/Users/a/proj"}));
    h.deliver(EventType::notifyClose, process(12, 503, "/bin/ed"), closed("/Users/a/proj/z", true, 503));
    // The folder is watched by 501, but both the process and the file belong to 503, so the path
    // alone does not make an event visible.
    EXPECT_EQ(h.eventsAfter(501, a.last).events.size(), 0u);
}

TEST_F(ExtensionFileEvents, WatchedFoldersAreSelectedOnceAndKeptForTheOtherUser) {
    ASSERT_TRUE(h.setWatched(501, {"/shared/folder"}));
    ASSERT_TRUE(h.setWatched(502, {"/shared/folder"}));
    // Two users, one selected prefix: the client holds the union of the folders, not one entry per
    // user.
    EXPECT_EQ(h.backend->client(fileClient).prefixes, (std::set<std::string>{"/shared/folder"}));
    ASSERT_TRUE(h.setWatched(501, {}));
    // The list of 501 is now empty, yet the prefix must stay, or 502 would silently stop getting
    // events.
    EXPECT_EQ(h.backend->client(fileClient).prefixes, (std::set<std::string>{"/shared/folder"}));
    EXPECT_GE(h.logs.withFields({{"event", "folders-watched"}, {"folders", "1"}, {"user", "501"}, {"user_folders", "0"}}), 1u);
    ASSERT_TRUE(h.setWatched(502, {}));
    EXPECT_TRUE(h.backend->client(fileClient).prefixes.empty());
}

TEST_F(ExtensionFileEvents, BroadOrMalformedWatchedFoldersAreLeftOut) {
    // Four are too broad: /, /Users, /usr/local/lib and /private/tmp. The relative path and the
    // number are left out as well but are not in that count, so only /Users/a/ok remains.
    PlistValue::Array paths = {PlistValue("relative/x"), PlistValue(42), PlistValue("/"), PlistValue("/Users"),
                               PlistValue("/usr/local/lib"), PlistValue("/private/tmp"), PlistValue("/Users/a/ok")};
    bool replied = false;
    // Leaving out broad or malformed entries still replies true; going over the limit, further
    // down, replies false.
    h.service(501)->setWatchedPaths(paths, [&](bool ok) { replied = ok; });
    EXPECT_TRUE(replied);
    EXPECT_EQ(h.ext->store.watched(), (std::vector<std::string>{"/Users/a/ok"}));
    const auto dropped = [](const char* tooBroad, const char* overLimit) {
        return LogFields{
            {"event", "watched-folders-dropped"}, {"user", "501"}, {"too_broad", tooBroad}, {"over_limit", overLimit}};
    };
    EXPECT_EQ(h.logs.withFields(dropped("4", "0")), 1u);

    PlistValue::Array many;
    for (int i = 0; i < 300; ++i) many.emplace_back("/Users/a/f" + std::to_string(i));
    h.service(501)->setWatchedPaths(many, [&](bool ok) { replied = ok; });
    // The flag was true from the first call, so false also proves that this reply came.
    EXPECT_FALSE(replied);
    // The new list replaces the earlier one, and the part within the limit is watched despite the
    // false reply: 300 given less 44 over the limit leaves 256.
    EXPECT_EQ(h.ext->store.watched().size(), Service::maxWatchedFolders);
    EXPECT_EQ(h.logs.withFields(dropped("0", "44")), 1u);
}

}  // namespace
}  // namespace quorrin::test
