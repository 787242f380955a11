#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include "app/Services/AppNotificationCenter.hpp"
#include "app/Services/ProtectionAsker.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/app/Services/PrivateBus.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using QuestionResult = XPCDaemonClient::Result<std::optional<ESQuestion>>;
using AnswerResult = XPCDaemonClient::Result<bool>;

struct FakePanel : ProtectionQuestionPanelHost {
    int* shows;
    int* hides;
    FakePanel(int* s, int* h) : shows(s), hides(h) {}
    void show() override { ++*shows; }
    void hide() override { ++*hides; }
};

class ProtectionAskerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path()};
    ManualScheduler scheduler;
    ProtectionSettingsFile settings{dir / "protection.json", [](const std::string&, const std::string&) {}};
    InMemoryOwnerAuthenticator authenticator;
    std::vector<std::function<void(QuestionResult)>> polls;
    struct SentAnswer {
        std::int64_t id;
        ESAnswer answer;
        std::function<void(AnswerResult)> reply;
    };
    std::vector<SentAnswer> sent;
    struct SentHold {
        std::int64_t id;
        std::function<void(XPCDaemonClient::Result<std::optional<double>>)> reply;
    };
    std::vector<SentHold> holds;
    int shows = 0, hides = 0, panelsMade = 0;
    // The callbacks the asker left with the settings watch, latest last.
    std::vector<std::function<void()>> watches;
    std::vector<std::vector<std::pair<std::int64_t, ESRefusal>>> refusedBeforeQuit;
    std::unique_ptr<ProtectionAsker> asker;

    void SetUp() override {
        ProtectionAsker::Environment e{settings, {}, {}, &authenticator, &scheduler, scheduler.clock(), {}, {}, {}};
        e.nextQuestion = [this](auto done) { polls.push_back(done); };
        e.holdQuestion = [this](std::int64_t id, auto reply) { holds.push_back({id, reply}); };
        e.answerQuestion = [this](std::int64_t id, ESAnswer a, auto reply) { sent.push_back({id, a, reply}); };
        e.makePanel = [this](ProtectionAsker&) {
            ++panelsMade;
            return std::make_unique<FakePanel>(&shows, &hides);
        };
        e.watchSettings = [this](std::function<void()> changed) { watches.push_back(std::move(changed)); };
        asker = std::make_unique<ProtectionAsker>(e);
        asker->setQuitRefusal(
            [this](const std::vector<std::pair<std::int64_t, ESRefusal>>& ids) { refusedBeforeQuit.push_back(ids); });
    }

    double now() const { return scheduler.wallNow(); }
    ESQuestion question(std::int64_t id, double closesIn = 10, std::string zone = {}) {
        ESQuestion q;
        q.id = id;
        q.tool = "com.anthropic.claude-code";
        q.zone = zone.empty() ? dir / ".ssh" : zone;
        q.path = dir / ".ssh/id_rsa";
        q.program = "/usr/local/bin/claude";
        q.closesAt = now() + closesIn;
        return q;
    }
    void turnOn() { test::writeFile(dir / "protection.json", R"({"enabled": true})"); }
    // Delivers a question through the last outstanding poll.
    void deliver(const ESQuestion& q) {
        ASSERT_FALSE(polls.empty());
        auto done = polls.back();
        polls.pop_back();
        done(std::optional<ESQuestion>(q));
    }
    std::vector<std::int64_t> ids() const {
        std::vector<std::int64_t> out;
        for (const auto& q : asker->questions()) out.push_back(q.id);
        return out;
    }
    nlohmann::json exceptions() {
        auto text = test::readFile(dir / "protection.json");
        return nlohmann::json::parse(text).value("exceptions", nlohmann::json::array());
    }
};

TEST_F(ProtectionAskerTest, PollsOnlyWhileProtectionAndAskAreOn) {
    asker->start();
    asker->start();
    scheduler.runPending();
    EXPECT_TRUE(polls.empty());  // no settings file
    test::writeFile(dir / "protection.json", R"({"enabled": true, "ask": false})");
    scheduler.advance(Seconds(3));
    EXPECT_TRUE(polls.empty());
    turnOn();  // "ask" missing counts as on
    scheduler.advance(Seconds(2.9));
    EXPECT_TRUE(polls.empty());
    scheduler.advance(Seconds(0.1));
    ASSERT_EQ(polls.size(), 1u);

    // No question: the next poll starts at once; a failure waits 2 seconds.
    auto first = polls.back();
    first(std::optional<ESQuestion>());
    ASSERT_EQ(polls.size(), 2u);
    polls.back()(std::unexpected(XPCClientError::timeout()));
    scheduler.advance(Seconds(1.9));
    EXPECT_EQ(polls.size(), 2u);
    scheduler.advance(Seconds(0.1));
    EXPECT_EQ(polls.size(), 3u);
}

// Protection switched on is seen when the settings file changes, not at the next check: the
// first poll, without which a tool's access has nobody to ask, leaves at once.
TEST_F(ProtectionAskerTest, ASettingsChangeStartsThePollAtOnce) {
    asker->start();
    scheduler.runPending();
    ASSERT_EQ(watches.size(), 1u);
    watches.back()();  // a change that leaves it off: one check waits, as before
    ASSERT_EQ(watches.size(), 2u);
    EXPECT_TRUE(polls.empty());
    scheduler.advance(Seconds(ProtectionAsker::idlePause));
    EXPECT_EQ(watches.size(), 3u);

    turnOn();
    watches.back()();
    ASSERT_EQ(polls.size(), 1u);
    // While polling, a change starts nothing more, and no check waits.
    watches.back()();
    scheduler.advance(Seconds(ProtectionAsker::idlePause * 2));
    EXPECT_EQ(polls.size(), 1u);
    EXPECT_EQ(watches.size(), 3u);

    // Switched off: the poll under way ends, the next pass waits for a change again.
    test::writeFile(dir / "protection.json", R"({"enabled": true, "ask": false})");
    polls.back()(std::optional<ESQuestion>());
    ASSERT_EQ(watches.size(), 4u);
    turnOn();
    watches.back()();
    EXPECT_EQ(polls.size(), 2u);
}

// The live watch: the app's own change notification of this file, and another program's
// replacement of the file in a folder made after the first check.
TEST(ProtectionAskerSettingsWatch, SeesTheAppsAndOtherProgramsChanges) {
    test::qtCore();
    test::TempDir dir;
    const std::string folder = dir / "Quorrin";
    const std::string file = folder + "/protection.json";
    auto watch = ProtectionAsker::settingsFileWatch(file);
    int told = 0;
    watch([&] { ++told; });
    AppNotificationCenter::defaultCenter().post(ProtectionSettingsFile::didChange, dir / "other.json");
    EXPECT_EQ(told, 0);
    AppNotificationCenter::defaultCenter().post(ProtectionSettingsFile::didChange, file);
    EXPECT_EQ(told, 1);

    std::filesystem::create_directories(folder);
    watch([&] { ++told; });  // the next check: the folder is there now
    test::writeFile(folder + "/.protection.json.tmp", R"({"enabled": true})");
    std::filesystem::rename(folder + "/.protection.json.tmp", file);
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return told > 1;
    }, std::chrono::seconds(5), std::chrono::milliseconds(10)));
}

TEST_F(ProtectionAskerTest, ReceivingIgnoresLateAndRepeatedQuestions) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1, -1));
    EXPECT_TRUE(asker->questions().empty());
    EXPECT_EQ(shows, 0);
    deliver(question(1, 0));  // closes exactly now
    EXPECT_TRUE(asker->questions().empty());
    deliver(question(2));
    deliver(question(2));
    deliver(question(3));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(panelsMade, 1);
}

TEST_F(ProtectionAskerTest, UnansweredQuestionsExpireAndThePanelHides) {
    asker = std::make_unique<ProtectionAsker>(
        ProtectionAsker::Environment{settings, [this](auto d) { polls.push_back(d); },
                                     [this](std::int64_t id, ESAnswer a, auto r) { sent.push_back({id, a, r}); },
                                     &authenticator, &scheduler, scheduler.clock(),
                                     [this](ProtectionAsker&) { return std::make_unique<FakePanel>(&shows, &hides); },
                                     {}, {}});
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1, 1.1));
    deliver(question(2, 3));
    scheduler.advance(Seconds(1.0));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2}));
    scheduler.advance(Seconds(0.25));  // first tick at or after 1.1 s
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(hides, 0);
    scheduler.advance(Seconds(2));
    EXPECT_TRUE(asker->questions().empty());
    EXPECT_EQ(hides, 1);
    EXPECT_FALSE(asker->isPanelShown());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(scheduler.pendingCount(), 0u);  // the expiry timer is gone; the poll is outstanding
}

TEST_F(ProtectionAskerTest, OnceAndRefuseLeaveThePanelFirstAndWriteNothing) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1));
    deliver(question(2));
    asker->answer(ESAnswer::once, 1);
    asker->answer(ESAnswer::once, 1);  // a second press sends nothing
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(hides, 0);
    ASSERT_EQ(sent.size(), 1u);
    sent[0].reply(true);
    asker->answer(ESAnswer::refuse, 2);
    EXPECT_EQ(hides, 1);
    sent[1].reply(true);
    EXPECT_EQ(sent[1].answer, ESAnswer::refuse);
    EXPECT_FALSE(nlohmann::json::parse(test::readFile(dir / "protection.json")).contains("exceptions"));
    asker->answer(ESAnswer::once, 99);  // not listed
    EXPECT_EQ(sent.size(), 2u);
}

// A lasting answer is the user's decision: it is written whether the root program still
// held the accesses it was given for (applied), had let them go (too late), or could not be
// reached at all; the root program then holds it through the rules.
TEST_F(ProtectionAskerTest, HourIsWrittenWhateverBecameOfItsAccesses) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1));
    deliver(question(2, 10, "/Volumes/Data/Secrets"));
    deliver(question(3, 10, "/Volumes/Data/Other"));
    asker->answer(ESAnswer::hour, 1);
    scheduler.advance(Seconds(0.5));
    const double replyTime = now();
    sent[0].reply(true);
    asker->answer(ESAnswer::hour, 2);
    sent[1].reply(false);
    asker->answer(ESAnswer::hour, 3);
    sent[2].reply(std::unexpected(XPCClientError::noReply()));
    auto list = exceptions();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["tool"], "com.anthropic.claude-code");
    EXPECT_EQ(list[0]["path"], "~/.ssh");
    EXPECT_DOUBLE_EQ(list[0]["until"].get<double>(), replyTime + 3600);
    EXPECT_EQ(list[1]["path"], "/Volumes/Data/Secrets");
    EXPECT_EQ(list[2]["path"], "/Volumes/Data/Other");
}

// "Pendant 1 heure" is saved with the scope of what its question showed: given to reads
// alone, the tool may read the zone, and nothing more; given to a question that shows a
// write, reads and writes (kept "readOnly" too, so an older reader grants the less); given
// to a removal, everything.
TEST_F(ProtectionAskerTest, AnHourGivenToReadsIsReadOnly) {
    turnOn();
    asker->start();
    scheduler.runPending();
    ESQuestion reads = question(1);
    reads.items = {ESQuestionItem{reads.path, ESOperation::read}, ESQuestionItem{dir / ".ssh/config", ESOperation::read}};
    ESQuestion writes = question(2, 10, "/Volumes/Data/Secrets");
    writes.items = {ESQuestionItem{writes.path, ESOperation::read}, ESQuestionItem{writes.path, ESOperation::write}};
    ESQuestion removes = question(3, 10, "/Volumes/Data/Old");
    removes.items = {ESQuestionItem{removes.path, ESOperation::remove}};
    deliver(reads);
    deliver(writes);
    deliver(removes);
    asker->answer(ESAnswer::hour, 1);
    sent[0].reply(true);
    asker->answer(ESAnswer::hour, 2);
    sent[1].reply(true);
    asker->answer(ESAnswer::hour, 3);
    sent[2].reply(true);
    auto list = exceptions();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["path"], "~/.ssh");
    EXPECT_EQ(list[0].value("readOnly", false), true);
    EXPECT_FALSE(list[0].contains("scope"));
    EXPECT_EQ(list[1].value("readOnly", false), true);
    EXPECT_EQ(list[1].value("scope", ""), "write");
    EXPECT_FALSE(list[2].contains("readOnly"));
    EXPECT_FALSE(list[2].contains("scope"));
}

TEST_F(ProtectionAskerTest, AlwaysNeedsTheOwner) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1, 10, "/Volumes/Data/Secrets"));
    asker->answer(ESAnswer::always, 1);
    ASSERT_EQ(authenticator.reasons.size(), 1u);
    EXPECT_EQ(authenticator.reasons[0], "autoriser toujours Claude Code dans /Volumes/Data/Secrets");
    asker->answer(ESAnswer::always, 1);  // under way: ignored
    EXPECT_EQ(authenticator.reasons.size(), 1u);
    authenticator.answer(false);
    EXPECT_TRUE(asker->authenticationFailed());
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(sent.empty());

    asker->answer(ESAnswer::always, 1);
    EXPECT_FALSE(asker->authenticationFailed());
    authenticator.answer(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].answer, ESAnswer::always);
    sent[0].reply(true);
    auto list = exceptions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], "/Volumes/Data/Secrets");
    EXPECT_FALSE(list[0].contains("until"));
}

// The panel's card answers every question of one tool in one zone at once; "always" asks
// the owner once, and answers the others only once the owner confirmed.
TEST_F(ProtectionAskerTest, OneAnswerForSeveralQuestions) {
    turnOn();
    asker->start();
    for (std::int64_t id : {1, 2, 3, 4}) {
        scheduler.runPending();
        deliver(question(id));
    }
    asker->answerAll(ESAnswer::refuse, {1, 2});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].id, 2);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 4}));

    asker->answerAll(ESAnswer::always, {3, 4});
    ASSERT_EQ(authenticator.reasons.size(), 1u);
    authenticator.answer(false);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 4}));
    asker->answerAll(ESAnswer::always, {3, 4});
    ASSERT_EQ(authenticator.reasons.size(), 2u);
    authenticator.answer(true);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].id, 3);
    sent[2].reply(true);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].id, 4);
    EXPECT_EQ(sent[3].answer, ESAnswer::always);
    EXPECT_TRUE(ids().empty());
}

// While the owner's password is typed, the card's questions are kept open (asked again
// every 10 s, each closing where the system service says); a question it could not keep
// counts down as before; nothing is asked once the check has ended.
TEST_F(ProtectionAskerTest, TheCardIsKeptOpenWhileTheOwnerTypes) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1, 10));
    scheduler.runPending();
    deliver(question(2, 25));
    const double t0 = now();
    auto closing = [&](std::int64_t id) {
        for (const auto& q : asker->questions())
            if (q.id == id) return q.closesAt;
        return -1.0;
    };
    asker->answerAll(ESAnswer::always, {1, 2});
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_EQ(holds[0].id, 1);
    EXPECT_EQ(holds[1].id, 2);
    holds[0].reply(std::optional<double>(t0 + 30));
    holds[1].reply(std::optional<double>());  // not kept (an older system service)
    EXPECT_TRUE(asker->isHeld(1));
    EXPECT_FALSE(asker->isHeld(2));
    EXPECT_EQ(closing(1), t0 + 30);
    EXPECT_EQ(closing(2), t0 + 25);

    scheduler.advance(Seconds(ProtectionAsker::holdInterval));
    ASSERT_EQ(holds.size(), 4u);
    holds[2].reply(std::optional<double>(t0 + 40));
    scheduler.advance(Seconds(20));  // 30 s: 1 is still open, 2 closed at its own time
    EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
    EXPECT_EQ(closing(1), t0 + 40);
    const std::size_t asked = holds.size();

    authenticator.answer(true);
    EXPECT_FALSE(asker->isHeld(1));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].answer, ESAnswer::always);
    sent[0].reply(true);
    scheduler.advance(Seconds(30));
    EXPECT_EQ(holds.size(), asked);
    holds.back().reply(std::optional<double>(t0 + 90));  // late: changes nothing
    EXPECT_TRUE(asker->questions().empty());
}

TEST_F(ProtectionAskerTest, FailedOwnerCheckThenOnceClearsTheFlag) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1));
    asker->answer(ESAnswer::always, 1);
    authenticator.answer(false);
    EXPECT_TRUE(asker->authenticationFailed());
    asker->answer(ESAnswer::once, 1);
    EXPECT_FALSE(asker->authenticationFailed());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].answer, ESAnswer::once);
}

TEST_F(ProtectionAskerTest, OwnerConfirmedAfterTheQuestionClosedSendsNothing) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1, 1));
    asker->answer(ESAnswer::always, 1);
    scheduler.advance(Seconds(1));  // closes while the owner check runs (the tick removes it)
    // The check belonged to the question: withdrawn with it, the owner told why.
    EXPECT_EQ(authenticator.withdrawn, std::vector<std::string>{"La demande d'accès de Claude Code a expiré : l'accès a "
                                                                "été refusé et rien n'a été autorisé."});
    EXPECT_FALSE(authenticator.answer(true));
    EXPECT_FALSE(asker->authenticationFailed());
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "protection.json") &&
                 nlohmann::json::parse(test::readFile(dir / "protection.json")).contains("exceptions"));
}

TEST_F(ProtectionAskerTest, AnotherAnswerTakesOverFromAWaitingOwnerCheck) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1));
    int alwaysEnded = 0;
    asker->answer(ESAnswer::always, 1, [&] { ++alwaysEnded; });
    asker->answer(ESAnswer::refuse, 1);
    EXPECT_EQ(authenticator.withdrawn, std::vector<std::string>{""});  // closed without a word
    EXPECT_EQ(alwaysEnded, 1);
    EXPECT_TRUE(asker->questions().empty());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].answer, ESAnswer::refuse);
    asker->answer(ESAnswer::once, 1);  // sent already: a second answer goes nowhere
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ProtectionAskerTest, ClosingThePanelOrQuittingRefusesAtOnce) {
    turnOn();
    asker->start();
    scheduler.runPending();
    deliver(question(1));
    deliver(question(2));
    asker->refuseAll();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, 1);
    EXPECT_EQ(sent[1].id, 2);
    EXPECT_EQ(sent[0].answer, ESAnswer::refuse);
    EXPECT_EQ(sent[1].answer, ESAnswer::refuse);
    EXPECT_EQ(hides, 1);

    // Quitting: the listed questions (one of them waiting for the owner) are refused before
    // the app goes, and so is a refusal still on its way (the app's end may come before it
    // leaves); an allowing answer on its way is not sent again, nor a refusal already taken.
    // Each says why: the open ones because the app was closed, the user's own as the user's.
    sent[0].reply(true);
    deliver(question(3));
    deliver(question(4));
    deliver(question(5));
    asker->answer(ESAnswer::always, 4);
    asker->answer(ESAnswer::once, 5);
    asker->refuseOpenQuestionsBeforeQuit();
    using R = ESRefusal;
    EXPECT_EQ(refusedBeforeQuit, (std::vector<std::vector<std::pair<std::int64_t, R>>>{
                                     {{3, R::appClosed}, {4, R::appClosed}, {2, R::byUser}}}));
    EXPECT_EQ(authenticator.withdrawn, std::vector<std::string>{""});
    EXPECT_TRUE(asker->questions().empty());
    EXPECT_FALSE(asker->isPanelShown());
    asker->refuseOpenQuestionsBeforeQuit();  // nothing open: nothing sent
    EXPECT_EQ(refusedBeforeQuit.size(), 1u);
}

TEST_F(ProtectionAskerTest, ShownPathsAndToolNames) {
    const std::string h = dir.path();
    EXPECT_EQ(ProtectionAsker::shown(h), "~");
    EXPECT_EQ(ProtectionAsker::shown(h + "/.ssh/id_rsa"), "~/.ssh/id_rsa");
    EXPECT_EQ(ProtectionAsker::shown(h + "x/.ssh"), h + "x/.ssh");
    EXPECT_EQ(ProtectionAsker::shown("/etc/hosts"), "/etc/hosts");
    EXPECT_EQ(ProtectionAsker::toolName("com.anthropic.claude-code"), "Claude Code");
    EXPECT_EQ(ProtectionAsker::toolName("org.example.unknown"), "org.example.unknown");
    test::writeFile(dir / "protection.json", R"({"enabled": true, "ask": "no"})");
    EXPECT_TRUE(ProtectionAsker::isOn(settings));
}

}  // namespace
}  // namespace quorrin
