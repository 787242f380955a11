// The bridge against a stand-in extension served from this test program over real sockets.
// This program is recorded as "fr.quorrin.app" by its test bundle, so the bridge is told to
// require that identity of the extension. Time is the ManualScheduler's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <condition_variable>
#include <cstdio>
#include <shared_mutex>
#include <thread>

#include <filesystem>
#include <future>
#include <map>
#include <utility>

#include "tests/daemon/Service/RecordWords.hpp"
#include "daemon/Service/EndpointSecurityBridge.hpp"
#include "Shared/Core/ProtectionInterruptionText.hpp"
#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"
#include "Shared/EndpointSecurity/SafeFileRead.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "DaemonTestSupport.hpp"

namespace quorrin {
namespace {

using Dict = PlistValue::Dictionary;
using namespace std::chrono_literals;

// The line that says what the root program answered to rules of `folders` folders.
LogFields applied(std::string folders, std::string accepted) {
    return {{"event", "protection-applied"}, {"folders", std::move(folders)}, {"accepted", std::move(accepted)}};
}

// What the stand-in extension received, and how it answers.
class FakeExtension {
public:
    struct Message {
        int connection;
        std::string selector;
        PlistValue::Array arguments;
    };

    FakeExtension() : life_(std::make_shared<Life>(this)) {
        listener_ = xpc::Listener::create(kQuorrinESMachServiceName);
        listener_->setDelegate([life = life_](std::shared_ptr<xpc::Connection> c) {
            std::shared_lock alive(life->m);
            if (!life->f) return false;
            int index;
            {
                std::lock_guard g(life->f->m_);
                index = static_cast<int>(life->f->connections_.size());
                life->f->connections_.push_back(c);
            }
            c->setExportedObject(std::make_shared<QuorrinESXPCExportedObject>(std::make_shared<Served>(life, index)));
            c->resume();
            return true;
        });
        EXPECT_TRUE(listener_->resume());
    }
    // Invalidating lets a call or an acceptance already under way run on: they are waited
    // for, and any later one finds the extension gone.
    ~FakeExtension() {
        listener_->invalidate();
        {
            std::unique_lock gone(life_->m);
            life_->f = nullptr;
        }
        dropConnections();
    }

    void dropConnections() {
        std::vector<std::shared_ptr<xpc::Connection>> all;
        {
            std::lock_guard g(m_);
            all = connections_;
        }
        for (auto& c : all) c->invalidate();
    }
    std::vector<Message> messages() {
        std::lock_guard g(m_);
        return messages_;
    }
    std::vector<Message> messagesOf(const std::string& selector) {
        std::vector<Message> out;
        for (auto& m : messages())
            if (m.selector == selector) out.push_back(m);
        return out;
    }
    int connectionCount() {
        std::lock_guard g(m_);
        return static_cast<int>(connections_.size());
    }
    void setEvents(std::vector<ESFileEvent> events, std::int64_t last, std::string instance = {}) {
        std::lock_guard g(m_);
        events_ = ESEventsReply{std::move(events), last, 0, std::move(instance)};
    }
    // Replies hold only the events after the number asked, as the extension's ring does.
    void answerOnlyAfter() {
        std::lock_guard g(m_);
        onlyAfter_ = true;
    }
    // The next poll's reply says that many events were lost before their reading (once, as
    // the ring tells a reader).
    void loseEvents(std::int64_t count) {
        std::lock_guard g(m_);
        lost_ = count;
    }
    void holdProtectionReplies(bool hold) {
        std::lock_guard g(m_);
        holdProtection_ = hold;
    }
    void setProtectionAnswer(bool ok) {
        std::lock_guard g(m_);
        protectionAnswer_ = ok;
    }
    // Answers the oldest held message of the kind.
    bool releaseProtection(bool ok) {
        QuorrinESXPCProtocol::BooleanReply r;
        {
            std::lock_guard g(m_);
            if (heldProtection_.empty()) return false;
            r = std::move(heldProtection_.front());
            heldProtection_.erase(heldProtection_.begin());
        }
        r(ok);
        return true;
    }
    bool releaseQuestionPoll(const std::optional<ESQuestion>& q) {
        QuorrinESXPCProtocol::DictionaryReply r;
        {
            std::lock_guard g(m_);
            if (heldPolls_.empty()) return false;
            r = std::move(heldPolls_.front());
            heldPolls_.erase(heldPolls_.begin());
        }
        r(ESQuestion::pollReply(q));
        return true;
    }
    std::size_t heldPollCount() {
        std::lock_guard g(m_);
        return heldPolls_.size();
    }

private:
    struct Life {
        explicit Life(FakeExtension* owner) : f(owner) {}
        std::shared_mutex m;
        FakeExtension* f;
    };

    class Served final : public QuorrinESXPCProtocol {
    public:
        Served(std::shared_ptr<Life> life, int index) : life_(std::move(life)), index_(index) {}
        void setWatchedPaths(PlistValue::Array paths, BooleanReply reply) override {
            std::shared_lock alive(life_->m);
            FakeExtension* f = life_->f;
            if (!f) return;
            std::unique_lock g(f->m_);
            f->noteLocked(index_, "setWatchedPaths", {PlistValue(std::move(paths))});
            if (f->answerNothing_) {
                f->unanswered_.push_back(std::move(reply));
                return;
            }
            g.unlock();
            reply(true);
        }
        void fileEventsAfter(std::int64_t after, DictionaryReply reply) override {
            std::shared_lock alive(life_->m);
            FakeExtension* f = life_->f;
            if (!f) return;
            f->note(index_, "fileEventsAfter", {PlistValue(after)});
            std::lock_guard g(f->m_);
            if (f->holdEventPolls_) {
                f->heldEventPolls_.emplace_back(after, std::move(reply));
                return;
            }
            reply(f->eventsAfterLocked(after));
        }
        void setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply) override {
            std::shared_lock alive(life_->m);
            FakeExtension* f = life_->f;
            if (!f) return;
            // Seen and held as one: a test that sees the message finds its reply held.
            std::unique_lock g(f->m_);
            f->noteLocked(index_, "setProtection", {PlistValue(std::move(rules)), PlistValue(validFor)});
            if (f->holdProtection_) {
                f->heldProtection_.push_back(std::move(reply));
                return;
            }
            bool ok = f->protectionAnswer_;
            g.unlock();
            reply(ok);
        }
        void nextQuestionWithReply(DictionaryReply reply) override {
            std::shared_lock alive(life_->m);
            FakeExtension* f = life_->f;
            if (!f) return;
            std::lock_guard g(f->m_);
            f->noteLocked(index_, "nextQuestion", {});
            f->heldPolls_.push_back(std::move(reply));
        }
        void answerQuestion(std::int64_t question, std::string answer, BooleanReply reply) override {
            std::shared_lock alive(life_->m);
            FakeExtension* f = life_->f;
            if (!f) return;
            f->note(index_, "answerQuestion", {PlistValue(question), PlistValue(answer)});
            reply(question == 7);
        }
        void toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply) override {
            std::shared_lock alive(life_->m);
            FakeExtension* f = life_->f;
            if (!f) return;
            std::unique_lock g(f->m_);
            f->noteLocked(index_, "toolOfProcess", {PlistValue(pid), PlistValue(version)});
            if (f->holdToolAnswers_) {
                f->heldToolAnswers_.push_back(std::move(reply));
                return;
            }
            g.unlock();
            if (pid == 4242 && version == 7) return reply({{"tool", PlistValue("com.openai.codex")}});
            reply({});
        }

    private:
        std::shared_ptr<Life> life_;
        int index_;
    };

    // The reply to a poll asked after `after`, from the events as they are now.
    PlistValue::Dictionary eventsAfterLocked(std::int64_t after) {
        ESEventsReply told = events_;
        if (onlyAfter_) std::erase_if(told.events, [&](const ESFileEvent& e) { return e.seq <= after; });
        told.lost = std::exchange(lost_, 0);
        return told.dictionary();
    }
    void note(int index, std::string selector, PlistValue::Array args) {
        std::lock_guard g(m_);
        noteLocked(index, std::move(selector), std::move(args));
    }
    void noteLocked(int index, std::string selector, PlistValue::Array args) {
        messages_.push_back({index, std::move(selector), std::move(args)});
    }

    std::mutex m_;
    std::shared_ptr<Life> life_;
    std::shared_ptr<xpc::Listener> listener_;
    std::vector<std::shared_ptr<xpc::Connection>> connections_;
    std::vector<Message> messages_;
    ESEventsReply events_;
    std::int64_t lost_ = 0;
    bool holdProtection_ = false, protectionAnswer_ = true;
    std::vector<QuorrinESXPCProtocol::BooleanReply> heldProtection_;
    std::vector<QuorrinESXPCProtocol::DictionaryReply> heldPolls_;
    bool holdToolAnswers_ = false;
    std::vector<QuorrinESXPCProtocol::DictionaryReply> heldToolAnswers_;
    bool holdEventPolls_ = false;
    std::vector<std::pair<std::int64_t, QuorrinESXPCProtocol::DictionaryReply>> heldEventPolls_;

    bool answerNothing_ = false;
    bool onlyAfter_ = false;
    std::vector<QuorrinESXPCProtocol::BooleanReply> unanswered_;

public:
    // Event polls are held from now on, each answered when released, from the events as they
    // are then.
    void holdEventPolls() {
        std::lock_guard g(m_);
        holdEventPolls_ = true;
    }
    std::size_t heldEventPollCount(std::int64_t after) {
        std::lock_guard g(m_);
        return static_cast<std::size_t>(std::count_if(heldEventPolls_.begin(), heldEventPolls_.end(),
                                                      [&](const auto& held) { return held.first == after; }));
    }
    // Answers the oldest held poll asked after `after`; false when none is held.
    bool releaseEventPoll(std::int64_t after) {
        QuorrinESXPCProtocol::DictionaryReply r;
        PlistValue::Dictionary told;
        {
            std::lock_guard g(m_);
            auto it = std::find_if(heldEventPolls_.begin(), heldEventPolls_.end(),
                                   [&](const auto& held) { return held.first == after; });
            if (it == heldEventPolls_.end()) return false;
            r = std::move(it->second);
            heldEventPolls_.erase(it);
            told = eventsAfterLocked(after);
        }
        r(told);
        return true;
    }
    void holdToolAnswers() {
        std::lock_guard g(m_);
        holdToolAnswers_ = true;
    }
    // A hung program: connections are taken, their first message never answered.
    void answerNothing() {
        std::lock_guard g(m_);
        answerNothing_ = true;
    }
};

ESFileEvent event(std::int64_t seq, ESFileEvent::Kind kind, std::string path, double time,
                  std::optional<std::string> tool = "com.anthropic.claude-code") {
    ESFileEvent e;
    e.seq = seq;
    e.time = time;
    e.kind = kind;
    e.path = std::move(path);
    e.processPath = "/usr/local/bin/claude";
    e.pid = 4000 + static_cast<std::int32_t>(seq);
    e.tool = std::move(tool);
    return e;
}

class BridgeTest : public ::testing::Test {
protected:
    std::shared_ptr<EndpointSecurityBridge> make(std::string home = {}, double pollWait = 0.3) {
        EndpointSecurityBridge::Environment env;
        env.clock = loop_->clock();
        env.queue = loop_;
        env.connect = [this](bool privileged) {
            {
                std::lock_guard g(m_);
                attempts_.push_back({loop_->elapsed(), privileged});
            }
            xpc::ConnectionOptions o;
            o.privileged = privileged;
            return xpc::Connection::create(kQuorrinESMachServiceName, o);
        };
        env.requirement = XPCSecurity::appRequirement();  // this program's recorded identity
        env.add = [this](const ActivityEventRecord& r) {
            std::lock_guard g(m_);
            added_.push_back(r);
        };
        env.home = home.empty() ? home_.path() : home;
        env.settingsFolder = support();
        env.dataFolder = data();
        env.sleep = [this](Seconds) { sleeps_ += 1; };
        env.pollWait = Seconds(pollWait);
        env.readSettings = readSettings_;
        return EndpointSecurityBridge::create(std::move(env));
    }
    std::string support() const { return home_ / ".config/quorrin"; }
    std::string data() const { return home_ / ".local/share/quorrin"; }
    std::vector<ActivityEventRecord> added() {
        std::lock_guard g(m_);
        return added_;
    }
    std::vector<std::pair<double, bool>> attempts() {
        std::lock_guard g(m_);
        return attempts_;
    }
    // Opens the link and waits for the extension's first answer (the first connection of a
    // process checks the peer's recorded identity, which takes a moment).
    void link(EndpointSecurityBridge& b) {
        b.setWatched({});
        ASSERT_TRUE(test::waitUntil([&] { return b.isLinked(); }));
    }
    // The user's settings protect one folder, ~/Secret.
    void protectOneFolder() {
        std::filesystem::create_directories(home_ / "Secret");
        test::writeFile(support() + "/protection.json",
                        R"({"enabled":true,"paths":[")" + (home_ / "Secret") + R"("]})");
    }
    // Moves time on and waits until the loss of the connection has been handled.
    void tickAndLose(EndpointSecurityBridge& b, double seconds) {
        loop_->advance(Seconds(seconds));
        EXPECT_TRUE(test::waitUntil([&] { return !b.hasConnection(); }));
    }

    test::TempDir sockets_;
    test::ScopedEnv userDir_{"QUORRIN_XPC_USER_DIR", sockets_ / "u"};
    test::ScopedEnv privilegedDir_{"QUORRIN_XPC_PRIVILEGED_DIR", sockets_ / "p"};
    test::TempDir home_;
    std::shared_ptr<ManualScheduler> loop_ = std::make_shared<ManualScheduler>();
    std::mutex m_;
    std::vector<std::pair<double, bool>> attempts_;
    std::vector<ActivityEventRecord> added_;
    std::atomic<int> sleeps_{0};
    HeldFileAccess::Access readSettings_;  // the bridge's own when empty
    test::LogCapture logs_;
};

TEST_F(BridgeTest, EveryNewConnectionStartsWithTheWatchedFolders) {
    FakeExtension ext;
    std::filesystem::create_directories(home_ / "W");
    std::filesystem::create_symlink(home_ / "W", home_ / "link");
    auto b = make();
    // The link is told as it comes and goes, on the bridge's queue.
    std::mutex toldLock;
    std::vector<bool> told;
    b->setLinkObserver([&](bool linked) {
        std::lock_guard g(toldLock);
        told.push_back(linked);
    });
    auto toldIs = [&](std::vector<bool> expected) {
        return test::waitUntil([&] {
            loop_->runPending();
            std::lock_guard g(toldLock);
            return told == expected;
        });
    };
    b->setWatched({home_ / "link", home_ / "absent"});
    ASSERT_TRUE(test::waitUntil([&] { return b->isLinked(); }));
    EXPECT_TRUE(toldIs({true}));
    auto first = ext.messages();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].selector, "setWatchedPaths");
    std::string real = std::filesystem::canonical(home_ / "W").string();
    EXPECT_EQ(first[0].arguments[0], PlistValue(PlistValue::Array{real, home_ / "absent"}));
    EXPECT_TRUE(test::waitUntil(
        [&] { return logs_.withFields({{"event", "linked"}, {"folders", "2"}, {"accepted", "yes"}}) > 0; }));

    // Lost after the extension answered: back no sooner than 2 s, with the same option.
    ext.dropConnections();
    ASSERT_TRUE(test::waitUntil([&] { return !b->hasConnection(); }));
    EXPECT_TRUE(toldIs({true, false}));
    loop_->advance(Seconds(1.9));
    EXPECT_FALSE(b->refresh());
    loop_->advance(Seconds(0.1));  // the first tick, 2 s after creation
    ASSERT_TRUE(test::waitUntil([&] { return ext.connectionCount() == 2; }));
    ASSERT_TRUE(test::waitUntil([&] {
        for (auto& m : ext.messages())
            if (m.connection == 1) return true;
        return false;
    }));
    for (auto& m : ext.messages()) {
        if (m.connection != 1) continue;
        EXPECT_EQ(m.selector, "setWatchedPaths");
        break;
    }
    EXPECT_EQ(attempts(), (std::vector<std::pair<double, bool>>{{0, false}, {2, false}}));
    EXPECT_TRUE(b->isLinked());
    EXPECT_TRUE(toldIs({true, false, true}));
}

TEST_F(BridgeTest, AnExtensionThatNeverAnswersIsRetriedAfter5ThenAfter30SecondsWithTheOptionFlipped) {
    auto b = make({}, 0.02);  // no extension anywhere; polls give up quickly
    tickAndLose(*b, 2);
    while (loop_->elapsed() < 160) tickAndLose(*b, 5);
    auto a = attempts();
    ASSERT_GE(a.size(), 3u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].second, i % 2 == 1) << "attempt " << i;  // false, true, false, ...
        if (i == 0) continue;
        double gap = a[i].first - a[i - 1].first;
        EXPECT_EQ(gap, a[i - 1].first < 120 ? 5 : 30) << "after the attempt at " << a[i - 1].first;
    }
    EXPECT_EQ(a.back().first, 152);
    EXPECT_FALSE(b->isLinked());
    EXPECT_EQ(b->protectionApplied(), std::nullopt);
}

// Protection interrupted: the extension gone while the rules name a folder, and not back
// within 10 s. Journaled once from the moment the link was lost, and once when it is back;
// said meanwhile to whoever asks; the loss logged once, not at every retry.
TEST_F(BridgeTest, AnInterruptionOfProtectionIsJournaledFromItsStartAndAtItsEnd) {
    protectOneFolder();
    auto ext = std::make_unique<FakeExtension>();
    auto b = make({}, 0.02);
    link(*b);
    b->renewProtection();
    ASSERT_TRUE(test::waitUntil([&] { return b->protectionApplied() == std::make_pair(true, std::int64_t{1}); }));
    const double lost = loop_->wallNow();
    ext.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !b->hasConnection(); }));
    auto journaled = [&](const std::string_view details) {
        std::vector<ActivityEventRecord> out;
        for (const auto& r : added())
            if (r.details == std::string(details)) out.push_back(r);
        return out;
    };
    // A restart takes well under a second: nothing for the first 10 s (ticks at 2 and 7 s).
    for (int tick = 0; tick < 2; ++tick) tickAndLose(*b, tick == 0 ? 2 : 5);
    EXPECT_TRUE(journaled(ProtectionInterruptionText::interrupted).empty());
    EXPECT_EQ(b->interruptedSince(), std::nullopt);
    tickAndLose(*b, 5);  // 12 s
    // The tick's failed attempt is told on the bridge's own queue: waited for, not assumed.
    ASSERT_TRUE(test::waitUntil([&] { return !journaled(ProtectionInterruptionText::interrupted).empty(); }));
    auto interrupted = journaled(ProtectionInterruptionText::interrupted);
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(interrupted[0].timestamp, lost);
    EXPECT_EQ(interrupted[0].severityRaw, "critical");
    EXPECT_EQ(b->interruptedSince(), lost);
    tickAndLose(*b, 5);
    EXPECT_EQ(journaled(ProtectionInterruptionText::interrupted).size(), 1u);
    EXPECT_EQ(logs_.withFields(logEvent("unreachable")), 1u);  // once per loss, not at each retry

    // Back: the end journaled once, nothing said any more.
    FakeExtension again;
    ASSERT_TRUE(test::waitUntil([&] {
        loop_->advance(Seconds(5));
        return b->isLinked() && !journaled(ProtectionInterruptionText::restored).empty();
    }));
    EXPECT_EQ(journaled(ProtectionInterruptionText::restored).size(), 1u);
    EXPECT_EQ(b->interruptedSince(), std::nullopt);
    EXPECT_EQ(logs_.withFields(logEvent("protection-restored")), 1u);
}

// A program that ends again and again (a crash loop), answering for a moment each time it
// starts: one interruption, dated from the first loss and told once 10 s have passed, and its
// end only once the link has held for 10 s. A single restart tells nothing.
TEST_F(BridgeTest, ACrashLoopIsOneInterruptionToldOnceItLasts) {
    protectOneFolder();
    auto ext = std::make_unique<FakeExtension>();
    auto b = make({}, 0.02);
    link(*b);
    b->renewProtection();
    ASSERT_TRUE(test::waitUntil([&] { return b->protectionApplied().has_value(); }));
    auto journaled = [&](const std::string_view details) {
        std::size_t n = 0;
        for (const auto& r : added())
            if (r.details == std::string(details)) ++n;
        return n;
    };
    // The program ends and starts again; the daemon links again at its next try.
    auto restart = [&] {
        ext.reset();
        ASSERT_TRUE(test::waitUntil([&] { return !b->hasConnection(); }));
        ext = std::make_unique<FakeExtension>();
        ASSERT_TRUE(test::waitUntil([&] {
            loop_->advance(Seconds(1));
            return b->isLinked();
        }));
    };
    // Ends and starts again, answering each time, for more than 10 s.
    const double lost = loop_->wallNow();
    for (int crash = 0; crash < 5; ++crash) {
        restart();
        if (HasFatalFailure()) return;
    }
    ASSERT_GE(loop_->wallNow() - lost, EndpointSecurityBridge::outageGrace);
    loop_->advance(Seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return journaled(ProtectionInterruptionText::interrupted) == 1; }));
    EXPECT_EQ(b->interruptedSince(), lost);
    EXPECT_EQ(journaled(ProtectionInterruptionText::restored), 0u);
    // It holds now: the end told once, 10 s on.
    ASSERT_TRUE(test::waitUntil([&] {
        loop_->advance(Seconds(5));
        return journaled(ProtectionInterruptionText::restored) == 1;
    }));
    EXPECT_EQ(journaled(ProtectionInterruptionText::interrupted), 1u);
    EXPECT_EQ(b->interruptedSince(), std::nullopt);

    // One restart, back at once and holding: nothing told.
    restart();
    if (HasFatalFailure()) return;
    for (int tick = 0; tick < 4; ++tick) loop_->advance(Seconds(5));
    ASSERT_TRUE(test::waitUntil([&] { return b->isLinked(); }));
    EXPECT_EQ(journaled(ProtectionInterruptionText::interrupted), 1u);
    EXPECT_EQ(b->interruptedSince(), std::nullopt);
}

// The root program down, its kept groups hold the read of "protection.json" (it never ends
// here until the test lets it). The ticks go on with the last good settings, one read waits
// alone, and the interruption and its end are told on the link's own watch.
TEST_F(BridgeTest, ASettingsReadHeldByTheDownProgramStopsNeitherTheRulesNorTheTellingOfTheOutage) {
    protectOneFolder();
    // Shared with the read's thread, which outlives the test's bridge while held.
    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool held = false;
        int reads = 0;
    };
    auto hold = std::make_shared<Hold>();
    readSettings_ = [hold](const std::string& path) {
        std::unique_lock g(hold->m);
        ++hold->reads;
        // Let go at the latest after a while, so that a bridge that waits for it fails the
        // test rather than hangs it.
        hold->cv.wait_for(g, 60s, [&] { return !hold->held; });
        return safeReadFile(path);
    };
    const auto reads = [&] {
        std::lock_guard g(hold->m);
        return hold->reads;
    };
    const auto letGo = [&] {
        std::lock_guard g(hold->m);
        hold->held = false;
        hold->cv.notify_all();
    };
    auto ext = std::make_unique<FakeExtension>();
    auto b = make({}, 0.02);
    link(*b);
    b->renewProtection();
    ASSERT_TRUE(test::waitUntil([&] { return b->protectionApplied() == std::make_pair(true, std::int64_t{1}); }));
    const PlistValue rules = ext->messagesOf("setProtection").back().arguments[0];
    auto journaled = [&](const std::string_view details) {
        std::size_t n = 0;
        for (const auto& r : added())
            if (r.details == std::string(details)) ++n;
        return n;
    };

    {
        std::lock_guard g(hold->m);
        hold->held = true;
    }
    const int before = reads();
    const double lost = loop_->wallNow();
    ext.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !b->hasConnection(); }));
    tickAndLose(*b, 2);
    for (int tick = 0; tick < 2; ++tick) tickAndLose(*b, 5);  // 12 s
    ASSERT_TRUE(test::waitUntil([&] { return journaled(ProtectionInterruptionText::interrupted) == 1; }));
    EXPECT_EQ(b->interruptedSince(), lost);
    EXPECT_EQ(reads(), before + 1) << "one held read at a time";
    EXPECT_TRUE(logs_.contains("[es] protection.json : lecture retenue"));

    // Back, the read still held: the rules sent on the new link are the last good ones, and
    // the end is told once the link has held.
    FakeExtension again;
    ASSERT_TRUE(test::waitUntil([&] {
        loop_->advance(Seconds(5));
        return journaled(ProtectionInterruptionText::restored) == 1;
    }));
    ASSERT_FALSE(again.messagesOf("setProtection").empty());
    const PlistValue sent = again.messagesOf("setProtection").back().arguments[0];
    EXPECT_EQ(*sent.arrayFor("paths"), *rules.arrayFor("paths"));
    EXPECT_EQ(ESSettingsDigest::in(sent, ESSettingsDigest::protectionKey),
              ESSettingsDigest::in(rules, ESSettingsDigest::protectionKey));
    EXPECT_EQ(b->interruptedSince(), std::nullopt);
    EXPECT_EQ(reads(), before + 1);

    // Let go: the settings are read again at the next renewal.
    letGo();
    ASSERT_TRUE(test::waitUntil([&] {
        b->renewProtection();
        return reads() > before + 1;
    }));
    EXPECT_EQ(journaled(ProtectionInterruptionText::interrupted), 1u);
}

// After a loss, a connection being tried is no link until it answers: the daemon does not
// say the program is reachable, and the interruption is dated from the loss, however long
// the new connection hangs.
TEST_F(BridgeTest, AConnectionStillBeingTriedIsNoLink) {
    protectOneFolder();
    FakeExtension ext;
    auto b = make({}, 0.02);
    link(*b);
    b->renewProtection();
    ASSERT_TRUE(test::waitUntil([&] { return b->protectionApplied().has_value(); }));
    ext.answerNothing();
    const double lost = loop_->wallNow();
    ext.dropConnections();
    ASSERT_TRUE(test::waitUntil([&] { return !b->hasConnection(); }));
    loop_->advance(Seconds(2));  // a tick: a new connection, taken and never answered
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& m : ext.messagesOf("setWatchedPaths"))
            if (m.connection == 1) return true;
        return false;
    }));
    EXPECT_TRUE(b->hasConnection());
    EXPECT_FALSE(b->isLinked());
    for (int tick = 0; tick < 2; ++tick) loop_->advance(Seconds(5));  // 12 s
    ASSERT_TRUE(test::waitUntil([&] { return b->interruptedSince().has_value(); })) << "never said interrupted";
    EXPECT_EQ(b->interruptedSince(), lost);
    EXPECT_FALSE(b->isLinked());
}

// The extension's tool tracker is asked about one process (its id and start time): its
// tool, none, no answer in time (linked: its run is not known), or nothing to ask (no link).
TEST_F(BridgeTest, TheToolTrackerIsAskedAboutOneProcess) {
    {
        auto alone = make({}, 0.02);
        EXPECT_FALSE(alone->toolOfProcess(4242, 7, Seconds(0.3)));
    }
    FakeExtension ext;
    auto b = make();
    link(*b);
    auto answer = b->toolOfProcess(4242, 7);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tool, "com.openai.codex");
    answer = b->toolOfProcess(4242, 8);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tool, std::nullopt);
    ext.holdToolAnswers();
    const auto start = std::chrono::steady_clock::now();
    answer = b->toolOfProcess(4242, 7, Seconds(0.3));
    ASSERT_TRUE(answer) << "linked: not answered, never taken for \"no link\"";
    EXPECT_FALSE(answer->answered);
    EXPECT_EQ(answer->tool, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(b->isLinked()) << "a late answer does not cost the link";
}

// A restarted extension numbers its events from 1 again: asked after the old numbering's
// last, it sends none of them, and they are read again from the start, none passed over.
TEST_F(BridgeTest, TheFirstEventsOfARestartedExtensionAreReadFromTheStartOfItsNumbering) {
    FakeExtension ext;
    ext.answerOnlyAfter();
    auto b = make();
    link(*b);
    const double now = loop_->wallNow();
    ext.setEvents({event(40, ESFileEvent::Kind::write, home_ / "W/a", now)}, 40);
    ASSERT_TRUE(b->refresh());
    EXPECT_EQ(b->lastSequence(), 40);
    ext.setEvents({event(1, ESFileEvent::Kind::write, home_ / "W/r", now), event(2, ESFileEvent::Kind::blocked, home_ / "W/s", now),
                   event(3, ESFileEvent::Kind::create, home_ / "W/t", now)},
                  3);
    ASSERT_TRUE(b->refresh());
    EXPECT_EQ(b->lastSequence(), 3);
    // The old instance's event stays beside them: it still explains a change made then.
    EXPECT_EQ(b->cachedEventCount(), 4u);
    const auto asked = ext.messagesOf("fileEventsAfter");
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.back().arguments[0], PlistValue(std::int64_t{0}));
    EXPECT_TRUE(b->ownChanges(home_ / "W/a", now).others.contains(ESFileEvent::Kind::write));
    // Read again from where it is now.
    ASSERT_TRUE(b->refresh());
    EXPECT_EQ(ext.messagesOf("fileEventsAfter").back().arguments[0], PlistValue(std::int64_t{3}));
    EXPECT_EQ(b->cachedEventCount(), 4u);

    // Another instance, whose numbering has already passed the number asked: told by the
    // instance it names, and read from its start too.
    ext.setEvents({event(6, ESFileEvent::Kind::write, home_ / "W/r", now)}, 6, "first");
    ASSERT_TRUE(b->refresh());
    EXPECT_EQ(b->cachedEventCount(), 5u);
    std::vector<ESFileEvent> next;
    for (int i = 1; i <= 7; ++i) next.push_back(event(i, ESFileEvent::Kind::blocked, home_ / "W/n", now));
    ext.setEvents(next, 7, "second");
    ASSERT_TRUE(b->refresh());
    EXPECT_EQ(b->lastSequence(), 7);
    EXPECT_EQ(b->cachedEventCount(), 5u + 7u) << "the new instance's events 1 to 6 were passed over";
}

// What the extension itself changed can be asked only of a linked extension: with no extension
// ever, there is nothing of it to wait for; once linked and then lost (it starts again), its
// changes are not known, and said so.
TEST_F(BridgeTest, ItsOwnChangesAreNotKnownWhileALinkedExtensionIsAway) {
    const std::string path = home_ / "W/a";
    {
        auto alone = make();
        EXPECT_TRUE(alone->ownChanges(path, loop_->wallNow()).asked) << "no extension: nothing to wait for";
    }
    FakeExtension ext;
    auto b = make();
    link(*b);
    EXPECT_TRUE(b->ownChanges(path, loop_->wallNow()).asked);
    ext.dropConnections();
    ASSERT_TRUE(test::waitUntil([&] { return !b->hasConnection(); }));
    EXPECT_FALSE(b->ownChanges(path, loop_->wallNow()).asked);
}

// Two polls on their way when the extension restarts (the bridge's tick, and a change being
// attributed): the first reply tells of the new instance; the second, asked after the old
// numbering's last too, never moves the new numbering past its first events, nor starts it
// over again.
TEST_F(BridgeTest, APollAskedBeforeARestartWasToldPassesOverNoneOfTheNewInstancesEvents) {
    FakeExtension ext;
    ext.answerOnlyAfter();
    auto b = make({}, 10);
    link(*b);
    const double now = loop_->wallNow();
    ext.setEvents({event(40, ESFileEvent::Kind::write, home_ / "W/a", now)}, 40, "first");
    ASSERT_TRUE(b->refresh());
    ASSERT_EQ(b->lastSequence(), 40);

    ext.setEvents({event(1, ESFileEvent::Kind::blocked, home_ / "W/r", now), event(2, ESFileEvent::Kind::blocked, home_ / "W/s", now),
                   event(3, ESFileEvent::Kind::unlink, home_ / "W/t", now)},
                  3, "second");
    ext.holdEventPolls();
    auto tick = std::async(std::launch::async, [&] { return b->refresh(); });
    auto attribution = std::async(std::launch::async, [&] { return b->refresh(); });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldEventPollCount(40) == 2; }));
    // The first reply tells of the new instance: read again from its start.
    ASSERT_TRUE(ext.releaseEventPoll(40));
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldEventPollCount(0) == 1; }));
    // The other, asked after 40 of the old numbering, comes next: it holds none of the new
    // events (all below 40), and says the new numbering's last is 3.
    ASSERT_TRUE(ext.releaseEventPoll(40));
    ASSERT_TRUE(ext.releaseEventPoll(0));
    // Each caller that saw a reply of another numbering reads once more.
    while (tick.wait_for(10ms) != std::future_status::ready || attribution.wait_for(10ms) != std::future_status::ready) {
        ext.releaseEventPoll(0);
        ext.releaseEventPoll(3);
    }
    EXPECT_TRUE(tick.get());
    EXPECT_TRUE(attribution.get());
    EXPECT_EQ(b->lastSequence(), 3);
    EXPECT_EQ(b->cachedEventCount(), 1u + 3u) << "the new instance's first events were passed over";
}

// Two polls of one numbering, their replies come in the other order: the later one ends
// before what the first told, which is no fall of the sequence (nothing is read again from
// the start, nothing told twice).
TEST_F(BridgeTest, AReplyThatEndsBeforeAnEarlierOneIsNoRestart) {
    FakeExtension ext;
    ext.answerOnlyAfter();
    auto b = make({}, 10);
    link(*b);
    const double now = loop_->wallNow();
    std::vector<ESFileEvent> events;
    for (int i = 1; i <= 8; ++i) events.push_back(event(i, ESFileEvent::Kind::write, home_ / ("W/" + std::to_string(i)), now));
    ext.setEvents({events.begin(), events.begin() + 5}, 5, "one");
    ASSERT_TRUE(b->refresh());
    ASSERT_EQ(b->lastSequence(), 5);

    ext.holdEventPolls();
    auto first = std::async(std::launch::async, [&] { return b->refresh(); });
    auto second = std::async(std::launch::async, [&] { return b->refresh(); });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldEventPollCount(5) == 2; }));
    ext.setEvents(events, 8, "one");
    ASSERT_TRUE(ext.releaseEventPoll(5));
    // The other reply, made when the extension had numbered 7.
    ext.setEvents({events.begin(), events.begin() + 7}, 7, "one");
    ASSERT_TRUE(ext.releaseEventPoll(5));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(b->lastSequence(), 8);
    EXPECT_EQ(b->cachedEventCount(), 8u);
    EXPECT_EQ(ext.messagesOf("fileEventsAfter").size(), 3u) << "read again from the start";
}

TEST_F(BridgeTest, PollsCacheFileEventsAndStartOverWhenTheSequenceFallsBack) {
    FakeExtension ext;
    auto b = make();
    link(*b);
    double now = loop_->wallNow();
    ext.setEvents({event(498, ESFileEvent::Kind::write, home_ / "W/a", now),
                   event(499, ESFileEvent::Kind::rename, home_ / "W/b", now),
                   event(500, ESFileEvent::Kind::create, home_ / "W/c", now)},
                  500);
    ASSERT_TRUE(b->refresh());
    EXPECT_EQ(b->lastSequence(), 500);
    EXPECT_EQ(b->cachedEventCount(), 3u);
    ASSERT_TRUE(b->refresh());  // the same events again: not taken twice
    EXPECT_EQ(b->cachedEventCount(), 3u);
    EXPECT_EQ(ext.messagesOf("fileEventsAfter").back().arguments[0], PlistValue(std::int64_t{500}));

    std::vector<ESFileEvent> restarted;
    for (int i = 1; i <= 7; ++i) restarted.push_back(event(i, ESFileEvent::Kind::write, home_ / "W/r", now));
    ext.setEvents(restarted, 7);
    ASSERT_TRUE(b->refresh());
    EXPECT_EQ(b->lastSequence(), 7);
    EXPECT_EQ(b->cachedEventCount(), 3u + 7u);

    // Attribution: the tool seen writing that path a moment earlier.
    ext.setEvents({event(8, ESFileEvent::Kind::create, home_ / "W/new", now)}, 8);
    auto origin = b->origin(home_ / "W/new", now + 1, ESAttribution::kinds(true, false, false, false));
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->appName, "Claude Code");
    EXPECT_EQ(origin->bundleIdentifier, "com.anthropic.claude-code");
    // No matching kind: four polls and three short sleeps, then nothing.
    EXPECT_FALSE(b->origin(home_ / "W/new", now + 1, {}));
    EXPECT_EQ(sleeps_.load(), 3);

    // A process that could not be named (its executable no longer readable, no tool):
    // the change keeps an unknown origin rather than a nameless one.
    auto nameless = event(9, ESFileEvent::Kind::write, home_ / "W/late", now, std::nullopt);
    nameless.processPath.clear();
    ext.setEvents({nameless}, 9);
    EXPECT_FALSE(b->origin(home_ / "W/late", now + 1, ESAttribution::kinds(false, true, false, false)));

    // Through a folder: a file whose own event names no process (found in a folder before
    // the folder was watched) is the tool's that made the folder; the folder holding what
    // the tool made changed by the tool's hand.
    auto found = event(11, ESFileEvent::Kind::create, home_ / "W/made/f", now, std::nullopt);
    found.processPath.clear();
    ext.setEvents({event(10, ESFileEvent::Kind::create, home_ / "W/made", now), found}, 11);
    auto inMade = b->origin(home_ / "W/made/f", now + 1, ESAttribution::kinds(true, false, false, false));
    ASSERT_TRUE(inMade);
    EXPECT_EQ(inMade->bundleIdentifier, "com.anthropic.claude-code");
    auto folder = b->origin(home_ / "W", now + 1, ESAttribution::kinds(false, true, false, false));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->appName, "Claude Code");
}

// Events the extension dropped before this daemon read them are journaled as lost, once per
// reply that says so; a gap in the sequence numbers alone (other users' events, events this
// user may not see) is no loss.
TEST_F(BridgeTest, EventsLostBeforeTheirReadingAreJournaledOnce) {
    FakeExtension ext;
    auto b = make();
    link(*b);
    const double now = loop_->wallNow();
    auto lostRecords = [&] {
        std::vector<ActivityEventRecord> out;
        for (const auto& r : added())
            if (r.details && r.details->ends_with("événements perdus")) out.push_back(r);
        return out;
    };
    ext.setEvents({event(3, ESFileEvent::Kind::write, home_ / "W/a", now)}, 3);
    ASSERT_TRUE(b->refresh());
    ext.setEvents({event(40, ESFileEvent::Kind::write, home_ / "W/b", now)}, 41);
    ASSERT_TRUE(b->refresh());
    EXPECT_EQ(b->lastSequence(), 41);
    EXPECT_TRUE(lostRecords().empty());

    // A flood pushed 7000 events out, a refusal among them, before the next poll.
    ext.setEvents({event(7045, ESFileEvent::Kind::create, home_ / "W/c", now)}, 7045);
    ext.loseEvents(7000);
    ASSERT_TRUE(b->refresh());
    ASSERT_TRUE(b->refresh());
    const auto lost = lostRecords();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].details, "7000 événements perdus");
    EXPECT_EQ(lost[0].severityRaw, "warning");
    EXPECT_EQ(lost[0].appName, "Quorrin");
    EXPECT_EQ(lost[0].target, "Protection");
    EXPECT_EQ(lost[0].timestamp, loop_->wallNow());
    // The events that were still there are taken as ever.
    EXPECT_EQ(b->lastSequence(), 7045);
    EXPECT_EQ(b->cachedEventCount(), 3u);
    EXPECT_EQ(logs_.count("[es] 7000 événements perdus"), 1u);
}

// The program's own changes explain only the names they changed: the link it keeps of a
// protected file (made in its keep folder) is no change of the file's name in the zone, so a
// tool's rename of that file a moment later is still the tool's; the name it gives back is.
TEST_F(BridgeTest, TheProgramsOwnChangesExplainOnlyTheNamesTheyChanged) {
    using K = ESFileEvent::Kind;
    FakeExtension ext;
    auto b = make();
    link(*b);
    const double now = loop_->wallNow();
    const std::string file = home_ / "S/doc.txt", kept = "/k/.fr.quorrin.keep/1", back = home_ / "S/back.txt";
    auto own = [&](std::int64_t seq, K kind, const std::string& path, std::optional<std::string> to) {
        auto e = event(seq, kind, path, now, std::nullopt);
        e.destination = std::move(to);
        e.byEndpointSecurity = true;
        return e;
    };
    ext.setEvents({own(1, K::create, file, kept), own(2, K::create, kept, back), own(3, K::unlink, home_ / "S/made", {}),
                   event(4, K::rename, back, now)},
                  4);
    ASSERT_TRUE(b->refresh());
    using Changes = ESAttribution::OwnChanges;
    EXPECT_EQ(b->ownChanges(file, now + 1), Changes{});
    EXPECT_EQ(b->ownChanges(back, now + 1), (Changes{{K::create}, {K::rename}, {}, {}}));
    EXPECT_EQ(b->ownChanges(home_ / "S/made", now + 1), (Changes{{K::unlink}, {}, {}, {}}));
    // Past its bounds, nothing of it.
    EXPECT_EQ(b->ownChanges(back, now + 6), Changes{});
}

// A refusal is journaled as what it was: the operation refused and how it ended (put back,
// for want of an answer, or refused), each kind told within the minute; the change it put
// back is named to the zone watcher as undone.
// Each answered access is journaled as what it was and why it ended so, the root program's
// reason carried as it came: refusals critical, what the user let through neutral; the
// change a user's answer let through is not told again as a tool's change.
TEST_F(BridgeTest, AnAnsweredAccessIsJournaledAsWhatItWasAndWhy) {
    using F = ActivityFacts;
    using K = ESFileEvent::Kind;
    FakeExtension ext;
    auto b = make("/Users/bob");
    link(*b);
    const double now = loop_->wallNow();
    struct Case {
        K kind;
        std::optional<ESFileEvent::Refusal> refusal;
        F facts;
        const char* severity;
        const char* words;
    };
    const Case cases[] = {
        {K::blocked, ESFileEvent::Refusal{"remove", "user-refused", true},
         {.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::undone,
          .reason = "user-refused"},
         "critical", "Suppression refusée, fichier remis en place : Claude Code → ~/Secrets/key"},
        {K::blocked, ESFileEvent::Refusal{"read", "no-answer-in-time", false},
         {.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered,
          .reason = "no-answer-in-time"},
         "critical", "Lecture refusée faute de réponse à temps : Claude Code → ~/Secrets/key"},
        {K::blocked, ESFileEvent::Refusal{"write", "nobody-to-ask", false},
         {.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::unanswered,
          .reason = "nobody-to-ask"},
         "critical", "Écriture refusée (Quorrin n'était pas ouvert pour vous demander) : Claude Code → ~/Secrets/key"},
        {K::blocked, ESFileEvent::Refusal{"read", "answered-too-late", false},
         {.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered,
          .reason = "answered-too-late"},
         "critical", "Lecture refusée (votre réponse est arrivée trop tard) : Claude Code → ~/Secrets/key"},
        {K::blocked, ESFileEvent::Refusal{"rename", "app-closed", false},
         {.action = F::Action::access, .operations = {F::Operation::rename}, .outcome = F::Outcome::refused,
          .reason = "app-closed"},
         "critical", "Modification du nom refusée (Quorrin fermé avant votre réponse) : Claude Code → ~/Secrets/key"},
        {K::blocked, ESFileEvent::Refusal{"read", "refused-by-rules", false},
         {.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::refused,
          .reason = "refused-by-rules"},
         "critical", "Lecture refusée (mode Protection) : Claude Code → ~/Secrets/key"},
        {K::allowed, ESFileEvent::Refusal{"write", "answered-hour", false},
         {.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::allowed,
          .reason = "answered-hour"},
         "info", "Écriture autorisée par vous (pendant 1 heure) : Claude Code → ~/Secrets/key"},
        // Refused once done, and nothing could put it back: never said put back.
        {K::blocked, ESFileEvent::Refusal{"remove", "refused-by-rules", false, true},
         {.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::notUndone,
          .reason = "refused-by-rules"},
         "critical", "Suppression refusée mais non défaite : Claude Code → ~/Secrets/key"},
        // From a program that tells neither.
        {K::blocked, std::nullopt, {.action = F::Action::access, .outcome = F::Outcome::refused}, "critical",
         "Accès bloqué (mode Protection) : Claude Code → ~/Secrets/key"},
    };
    std::vector<ESFileEvent> events;
    std::int64_t seq = 0;
    for (const auto& c : cases) {
        auto e = event(++seq, c.kind, "/Users/bob/Secrets/key", now);
        e.refusal = c.refusal;
        events.push_back(e);
    }
    // The same answer again within the minute: not told twice.
    events.push_back(events.front());
    events.back().seq = ++seq;
    events.push_back(events[6]);
    events.back().seq = ++seq;
    ext.setEvents(events, seq);
    ASSERT_TRUE(b->refresh());
    const auto r = added();
    ASSERT_EQ(r.size(), std::size(cases));
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(cases[i].words);
        EXPECT_EQ(r[i].facts, cases[i].facts);
        EXPECT_EQ(r[i].details, std::nullopt);
        EXPECT_EQ(r[i].severityRaw, cases[i].severity);
        EXPECT_EQ(test::words(r[i]), cases[i].words);
    }
    const auto changes = b->ownChanges("/Users/bob/Secrets/key", now + 1);
    EXPECT_EQ(changes.undone, ESAttribution::Kinds{ESFileEvent::Kind::unlink});
    EXPECT_EQ(changes.allowed, ESAttribution::Kinds{ESFileEvent::Kind::write});
}

TEST_F(BridgeTest, ToolRunsAndRefusedAccessesBecomeRecords) {
    FakeExtension ext;
    auto b = make("/Users/bob");
    link(*b);
    double now = loop_->wallNow();
    ext.setEvents({event(1, ESFileEvent::Kind::launch, "/usr/local/bin/claude", now - 40),
                   event(2, ESFileEvent::Kind::launch, "/usr/bin/other", now - 40, "org.example.unknown"),
                   event(3, ESFileEvent::Kind::blocked, "/Users/bob/Secrets/key", now),
                   event(4, ESFileEvent::Kind::blocked, "/Users/bob/Secrets/key", now + 30),
                   event(5, ESFileEvent::Kind::blocked, "/Users/bob/Secrets/key", now + 61),
                   event(6, ESFileEvent::Kind::blocked, "/Users/bobby/x", now)},
                  6);
    ASSERT_TRUE(b->refresh());
    auto r = added();
    ASSERT_EQ(r.size(), 4u);
    auto unnamed = event(7, ESFileEvent::Kind::blocked, "/Users/bob/Secrets/other", now, std::nullopt);
    unnamed.processPath.clear();
    ext.setEvents({unnamed}, 7);
    ASSERT_TRUE(b->refresh());
    auto all = added();
    ASSERT_EQ(all.size(), 5u);
    // Of no known origin, said by a field; what happened as fields, no sentence.
    EXPECT_EQ(all[4].appName, "Système");
    EXPECT_EQ(all[4].origin, ActivityEventRecord::Origin::unknown);
    EXPECT_FALSE(all[4].details);
    ASSERT_TRUE(all[4].facts);
    EXPECT_EQ(all[4].facts->outcome, ActivityFacts::Outcome::refused);
    EXPECT_EQ(all[4].target, "~/Secrets/other");
    EXPECT_EQ(r[1].origin, ActivityEventRecord::Origin::app);
    EXPECT_EQ(test::words(all[4]), "Accès bloqué (mode Protection) : Système → ~/Secrets/other");
    EXPECT_EQ(r[0].kindRaw, "Exécution process");
    EXPECT_EQ(test::words(r[0]), "Lancement de Claude Code");
    EXPECT_EQ(r[0].target, "Claude Code");
    EXPECT_EQ(r[0].severityRaw, "info");
    EXPECT_EQ(r[1].kindRaw, "Accès zone sensible");
    EXPECT_EQ(r[1].severityRaw, "critical");
    EXPECT_EQ(r[1].target, "~/Secrets/key");
    EXPECT_EQ(test::words(r[1]), "Accès bloqué (mode Protection) : Claude Code → ~/Secrets/key");
    EXPECT_EQ(r[1].bundleIdentifier, "com.anthropic.claude-code");
    EXPECT_EQ(r[2].timestamp, now + 61);  // 30 s later: held back; 61 s later: reported
    EXPECT_EQ(r[3].target, "/Users/bobby/x");  // not below /Users/bob
    EXPECT_EQ(logs_.withFields({{"event", "access-refused"},
                                {"app", "Claude Code"},
                                {"tool", "com.anthropic.claude-code"},
                                {"target", "~/Secrets/key"}}),
              2u);  // a line per refusal recorded: now and 61 s later

    // A new name given to a watched file: a creation whose destination is that name.
    auto linked = event(8, ESFileEvent::Kind::create, "/Users/bob/Secrets/key", now);
    linked.destination = "/Users/bob/l";
    auto created = event(9, ESFileEvent::Kind::create, "/Users/bob/Secrets/new", now);
    ext.setEvents({linked, created}, 9);
    ASSERT_TRUE(b->refresh());
    auto withLink = added();
    ASSERT_EQ(withLink.size(), 6u);
    EXPECT_EQ(test::words(withLink[5]), "Lien vers ~/Secrets/key : Claude Code → ~/l");
    EXPECT_EQ(withLink[5].target, "~/Secrets/key");
    EXPECT_EQ(withLink[5].severityRaw, "critical");
}

TEST_F(BridgeTest, ProtectionRulesFollowTheSettingsFileAndTheLatestRenewal) {
    FakeExtension ext;
    std::filesystem::create_directories(home_ / "Secret");
    std::filesystem::create_directories(home_ / "Other");
    auto b = make();

    // No settings file: rules without folders, once per connection.
    b->renewProtection();
    ASSERT_TRUE(test::waitUntil([&] { return b->protectionApplied().has_value(); }));
    EXPECT_EQ(b->protectionApplied(), std::make_pair(true, std::int64_t{0}));
    auto sent = ext.messagesOf("setProtection").size();
    b->renewProtection();
    loop_->advance(Seconds(7));  // two ticks
    EXPECT_EQ(ext.messagesOf("setProtection").size(), sent);

    // Switched on in the app: the folders go out with the file's lease, and the digest of
    // the contents they come from.
    const std::string on = R"({"enabled":true,"paths":[")" + home_ / "Secret" + R"("],"lease":300})";
    test::writeFile(support() + "/protection.json", on);
    b->setZonesDigest("zones");
    b->protectionSettingsChanged();
    ASSERT_TRUE(test::waitUntil([&] { return b->protectionApplied() == std::make_pair(true, std::int64_t{1}); }));
    auto last = ext.messagesOf("setProtection").back();
    EXPECT_EQ(last.arguments[1], PlistValue(300.0));
    EXPECT_EQ(ESSettingsDigest::in(last.arguments[0], ESSettingsDigest::protectionKey), ESSettingsDigest::of(on));
    EXPECT_EQ(ESSettingsDigest::in(last.arguments[0], ESSettingsDigest::zonesKey), "zones");
    EXPECT_EQ(*last.arguments[0].arrayFor("paths"),
              PlistValue::Array{std::filesystem::canonical(home_ / "Secret").string()});
    // Both the settings folder and the data folder are guarded; the journal travels with them.
    const std::string realHome = std::filesystem::canonical(home_.path()).string();
    EXPECT_EQ(*last.arguments[0].arrayFor("guarded"),
              (PlistValue::Array{PlistValue(realHome + "/.config/quorrin"), PlistValue(realHome + "/.local/share/quorrin")}));
    EXPECT_EQ(last.arguments[0].stringFor("policyFile"), realHome + "/.config/quorrin/protection.json");
    EXPECT_EQ(last.arguments[0].stringFor("journalFile"), realHome + "/.local/share/quorrin/events.jsonl");
    EXPECT_TRUE(test::waitUntil([&] { return logs_.withFields(applied("1", "yes")) == 1; }));

    // A broken file keeps the last good settings.
    test::writeFile(support() + "/protection.json", "{\"enabled\": tr");
    b->protectionSettingsChanged();
    ASSERT_TRUE(test::waitUntil([&] { return ext.messagesOf("setProtection").size() == sent + 2; }));
    EXPECT_EQ(ext.messagesOf("setProtection").back().arguments[0], last.arguments[0]);
    EXPECT_EQ(logs_.levelOf("[es] protection.json : contenu JSON invalide"), LogLevel::error);
    // So does a removed one: removing the file is no way to switch Protection off.
    std::filesystem::remove(support() + "/protection.json");
    b->protectionSettingsChanged();
    ASSERT_TRUE(test::waitUntil([&] { return ext.messagesOf("setProtection").size() == sent + 3; }));
    EXPECT_EQ(ext.messagesOf("setProtection").back().arguments[0], last.arguments[0]);
    EXPECT_TRUE(logs_.contains("[es] protection.json : absent — derniers réglages valides conservés"));

    // Two renewals in a row: only the reply to the later one counts.
    ext.holdProtectionReplies(true);
    test::writeFile(support() + "/protection.json",
                    R"({"enabled":true,"paths":[")" + home_ / "Secret" + R"(",")" + home_ / "Other" + R"("]})");
    b->protectionSettingsChanged();
    b->protectionSettingsChanged();
    ASSERT_TRUE(test::waitUntil([&] { return ext.messagesOf("setProtection").size() == sent + 5; }));
    EXPECT_EQ(b->protectionApplied(), std::nullopt);  // other folders than the acknowledged ones
    ASSERT_TRUE(ext.releaseProtection(true));   // the earlier renewal's reply: ignored
    ASSERT_TRUE(ext.releaseProtection(false));  // replies come in order on one connection
    ASSERT_TRUE(test::waitUntil([&] { return b->protectionApplied() == std::make_pair(false, std::int64_t{2}); }));
    EXPECT_TRUE(test::waitUntil([&] { return logs_.withFields(applied("2", "no")) == 1; }));
    EXPECT_EQ(logs_.withFields(applied("2", "yes")), 0u);
}

// A zone whose folder was renamed or removed (by the tool it keeps out, maybe) stays
// protected under its path; only a relative or too broad one is dropped.
TEST_F(BridgeTest, AZoneWhoseFolderIsGoneStaysProtected) {
    std::filesystem::create_directories(home_ / "Secret");
    const std::string real = std::filesystem::canonical(home_.path()).string();
    EXPECT_EQ(EndpointSecurityBridge::zoneFolder("~/Secret", home_.path()), real + "/Secret");
    std::filesystem::rename(home_ / "Secret", home_ / "Moved");
    EXPECT_EQ(EndpointSecurityBridge::zoneFolder("~/Secret", home_.path()), real + "/Secret");
    EXPECT_EQ(EndpointSecurityBridge::zoneFolder("~/Secret/deeper/", home_.path()), real + "/Secret/deeper");
    EXPECT_FALSE(EndpointSecurityBridge::zoneFolder("Secret", home_.path()));
}

// The zone swapped with a link to a folder the tool reads: every renewal still sends the
// zone's own path, and so does a daemon started again while the link stands (made after the
// zones were written).
TEST_F(BridgeTest, AZoneSwappedWithALinkIsSentUnderItsOwnPathEvenAfterARestart) {
    FakeExtension ext;
    std::filesystem::create_directories(home_ / "Secret");
    std::filesystem::create_directories(home_ / "bait");
    test::writeFile(support() + "/protection.json", R"({"enabled":true})");
    test::writeFile(support() + "/sensitive-zones.json", "[]");
    const std::string real = std::filesystem::canonical(home_.path()).string();
    auto sentPaths = [&] {
        auto last = ext.messagesOf("setProtection");
        return last.empty() ? PlistValue::Array{} : *last.back().arguments[0].arrayFor("paths");
    };
    auto b = make();
    b->setBlockZones({"~/Secret"});
    ASSERT_TRUE(test::waitUntil([&] { return sentPaths() == PlistValue::Array{real + "/Secret"}; }));

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::filesystem::create_directory_symlink(home_ / "bait", home_ / "lnk");
    ASSERT_EQ(::renameat2(AT_FDCWD, (home_ / "Secret").c_str(), AT_FDCWD, (home_ / "lnk").c_str(), RENAME_EXCHANGE), 0);
    const auto sent = ext.messagesOf("setProtection").size();
    b->renewProtection();
    ASSERT_TRUE(test::waitUntil([&] { return ext.messagesOf("setProtection").size() > sent; }));
    EXPECT_EQ(sentPaths(), PlistValue::Array{real + "/Secret"});
    EXPECT_TRUE(test::waitUntil([&] {
        return logs_.contains("[es] zone ~/Secret : son dossier n'est plus à ce chemin (déplacé ou remplacé)");
    }));

    b.reset();
    auto again = make();
    again->setBlockZones({"~/Secret"});
    ASSERT_TRUE(test::waitUntil([&] { return ext.messagesOf("setProtection").size() > sent + 1; }));
    EXPECT_EQ(sentPaths(), PlistValue::Array{real + "/Secret"});
}

TEST_F(BridgeTest, QuestionsReachTheWaitingAppPollAndAnswersReachTheExtension) {
    FakeExtension ext;
    auto b = make();
    std::promise<Dict> poll;
    b->nextQuestion([&](Dict d) { poll.set_value(std::move(d)); });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    ESQuestion q{7, "Claude Code", "~/Secrets", home_ / "Secrets/key", "/usr/local/bin/claude", 4321,
                 loop_->wallNow() + 60};
    ASSERT_TRUE(ext.releaseQuestionPoll(q));
    Dict got = poll.get_future().get();
    EXPECT_EQ(ESQuestion::fromPollReply(PlistValue(got)), q);

    std::promise<bool> answered;
    b->answerQuestion(7, "once", [&](bool ok) { answered.set_value(ok); });
    EXPECT_TRUE(answered.get_future().get());
    auto answers = ext.messagesOf("answerQuestion");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].arguments[1], PlistValue("once"));
    EXPECT_EQ(logs_.withFields({{"event", "question-answered"}, {"question", "7"}, {"answer", "once"}, {"applied", "yes"}}),
              1u);
    std::promise<bool> late;
    b->answerQuestion(9, "always", [&](bool ok) { late.set_value(ok); });
    EXPECT_FALSE(late.get_future().get());
    EXPECT_EQ(logs_.withFields({{"event", "question-answered"}, {"question", "9"}, {"answer", "always"}, {"applied", "no"}}),
              1u);
}

// What an answer ended is journaled as soon as the answer is through, not at the next tick.
TEST_F(BridgeTest, AnAnswersOutcomeIsJournaledAtOnce) {
    FakeExtension ext;
    auto b = make("/Users/bob");
    link(*b);
    auto e = event(1, ESFileEvent::Kind::blocked, "/Users/bob/Secrets/key", loop_->wallNow());
    e.refusal = ESFileEvent::Refusal{"read", "user-refused", false};
    ext.setEvents({e}, 1);
    std::promise<bool> answered;
    b->answerQuestion(7, "refuse", [&](bool ok) { answered.set_value(ok); });
    EXPECT_TRUE(answered.get_future().get());
    ASSERT_TRUE(test::waitUntil([&] {
        loop_->runPending();  // no time passes
        return added().size() == 1;
    }));
    EXPECT_EQ(added()[0].facts->reason, "user-refused");
}

// The app polls before the extension can be reached (the daemon just started, or the
// extension is being restarted): its poll reaches the extension when the link is made, not
// at the app's next poll 20 s later.
TEST_F(BridgeTest, AnAppPollThatWaitedForTheLinkReachesTheExtensionWhenItIsMade) {
    auto b = make({}, 0.02);
    std::atomic<bool> answered{false};
    b->nextQuestion([&](Dict d) { answered = !d.empty(); });
    ASSERT_TRUE(test::waitUntil([&] { return !b->hasConnection(); }));  // nobody serves yet
    FakeExtension ext;
    while (ext.heldPollCount() == 0 && loop_->elapsed() < 19) {
        loop_->advance(Seconds(1));
        test::waitUntil([&] { return ext.heldPollCount() > 0; }, 100ms);
    }
    ASSERT_EQ(ext.heldPollCount(), 1u) << "linked at " << loop_->elapsed() << " s";
    EXPECT_LT(loop_->elapsed(), 19);
    ESQuestion q{7, "Claude Code", "~/S", home_ / "S/key", "/usr/local/bin/claude", 1, loop_->wallNow() + 60};
    ASSERT_TRUE(ext.releaseQuestionPoll(q));
    EXPECT_TRUE(test::waitUntil([&] { return answered.load(); }));
}

TEST_F(BridgeTest, AQuestionWhoseReplyCannotReachItsPollGoesToTheNextOne) {
    FakeExtension ext;
    auto b = make();
    std::atomic<int> goneTries{0};
    // The oldest poll's client has gone: its reply reaches nobody.
    b->nextQuestion([&](Dict) {
        ++goneTries;
        return false;
    });
    std::promise<Dict> live;
    b->nextQuestion([&](Dict d) {
        live.set_value(std::move(d));
        return true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    ESQuestion q{7, "Claude Code", "~/S", home_ / "S/key", "/usr/local/bin/claude", 1, loop_->wallNow() + 60};
    ASSERT_TRUE(ext.releaseQuestionPoll(q));
    EXPECT_EQ(ESQuestion::fromPollReply(PlistValue(live.get_future().get())), q);
    EXPECT_EQ(goneTries.load(), 1);
    EXPECT_EQ(b->queuedQuestionCount(), 0u);
    EXPECT_TRUE(logs_.contains("[es] question 7 : l'appel de l'app a disparu, elle attend le suivant"));

    // Only a gone poll waits: the question stays queued and the next poll gets it, once.
    b->nextQuestion([&](Dict) { return false; });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    ESQuestion q2{8, "Claude Code", "~/S", home_ / "S/other", "/usr/local/bin/claude", 1, loop_->wallNow() + 60};
    ASSERT_TRUE(ext.releaseQuestionPoll(q2));
    ASSERT_TRUE(test::waitUntil([&] { return logs_.contains("[es] question 8 : l'appel"); }));
    EXPECT_EQ(b->queuedQuestionCount(), 1u);
    std::promise<Dict> next;
    b->nextQuestion([&](Dict d) { next.set_value(std::move(d)); });
    EXPECT_EQ(ESQuestion::fromPollReply(PlistValue(next.get_future().get()))->id, 8);
    EXPECT_EQ(b->queuedQuestionCount(), 0u);
    std::atomic<bool> answered{false};
    b->nextQuestion([&](Dict d) { answered = !d.empty(); });
    loop_->advance(Seconds(20));  // runs the polls out
    EXPECT_FALSE(answered.load()) << "a delivered question is never handed out again";
}

TEST_F(BridgeTest, AQuestionNobodyListensForIsRefusedAtOnce) {
    FakeExtension ext;
    auto b = make();
    std::promise<Dict> poll;
    b->nextQuestion([&](Dict d) { poll.set_value(std::move(d)); });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    loop_->advance(Seconds(20));  // the app's poll runs out
    EXPECT_TRUE(poll.get_future().get().empty());

    loop_->advance(Seconds(2));  // 2 s after: the app still counts as listening
    ESQuestion q{11, "Claude Code", "~/S", "/x", "/p", 1, loop_->wallNow() + 60};
    ASSERT_TRUE(ext.releaseQuestionPoll(q));
    ASSERT_TRUE(test::waitUntil([&] { return b->queuedQuestionCount() == 1; }));
    EXPECT_TRUE(ext.messagesOf("answerQuestion").empty());

    // No app poll for more than 3 s: a question arriving now is refused by the daemon.
    std::promise<Dict> second;
    b->nextQuestion([&](Dict d) { second.set_value(std::move(d)); });  // takes the queued one
    EXPECT_EQ(ESQuestion::fromPollReply(PlistValue(second.get_future().get()))->id, 11);
    EXPECT_EQ(ext.heldPollCount(), 0u);  // nobody waits any more: no poll of the extension
    std::promise<Dict> third;
    b->nextQuestion([&](Dict d) { third.set_value(std::move(d)); });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    loop_->advance(Seconds(20 + 4));  // that poll has run out 4 s ago
    EXPECT_TRUE(third.get_future().get().empty());
    ASSERT_TRUE(ext.releaseQuestionPoll(ESQuestion{12, "Claude Code", "~/S", "/y", "/p", 1, loop_->wallNow() + 60}));
    ASSERT_TRUE(test::waitUntil([&] { return ext.messagesOf("answerQuestion").size() == 1; }));
    auto refusal = ext.messagesOf("answerQuestion")[0];
    EXPECT_EQ(refusal.arguments[0], PlistValue(std::int64_t{12}));
    // Refused for want of an app to ask: a refusal to every reader, journaled as that.
    EXPECT_EQ(refusal.arguments[1], PlistValue(std::string(rawValue(ESRefusal::nobody))));
    EXPECT_EQ(b->queuedQuestionCount(), 0u);
}

TEST_F(BridgeTest, WithoutAnyConnectionAnswersAreFalseAtOnce) {
    EndpointSecurityBridge::Environment env;
    env.clock = loop_->clock();
    env.queue = loop_;
    env.connect = [](bool) { return nullptr; };
    env.requirement = XPCSecurity::appRequirement();
    env.home = home_.path();
    env.settingsFolder = support();
    env.dataFolder = data();
    auto b = EndpointSecurityBridge::create(std::move(env));
    bool result = true;
    b->answerQuestion(1, "once", [&](bool ok) { result = ok; });
    EXPECT_FALSE(result);
    EXPECT_FALSE(b->origin("/x", 0, ESAttribution::allFileKinds()));
    EXPECT_FALSE(b->isLinked());
}

// The app going away without answering: a question its process took and left unanswered,
// one that arrives for a poll whose process has ended, and one queued while no app
// listens, are each refused at once; an answered one, or one an app that runs still
// holds, is not.
TEST_F(BridgeTest, TheAppGoingAwayRefusesItsQuestionsAtOnce) {
    FakeExtension ext;
    auto b = make();
    std::atomic<bool> appRuns{true};
    auto poll = [&](std::function<bool(Dict)> got) {
        QuorrinDaemonXPCProtocol::QuestionReply reply(std::move(got));
        reply.watchCaller([&] { return appRuns.load(); });
        b->nextQuestion(std::move(reply));
    };
    // The refusals sent, and the word each said why with.
    std::map<std::int64_t, std::string> why;
    auto refusals = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& m : ext.messagesOf("answerQuestion")) {
            const std::string word = m.arguments[1].string() ? *m.arguments[1].string() : std::string();
            if (esAnswerFrom(word) && allows(*esAnswerFrom(word))) continue;
            ids.push_back(*m.arguments[0].int64());
            why[ids.back()] = word;
        }
        return ids;
    };
    auto question = [&](std::int64_t id) {
        return ESQuestion{id, "Claude Code", "~/S", home_ / "S/key", "/usr/local/bin/claude", 1, loop_->wallNow() + 60};
    };

    // Taken, answered, then the app ends: nothing more. Taken, held while the app runs,
    // then the app ends: refused at the next watch.
    std::atomic<int> taken{0};
    poll([&](Dict) { return ++taken, true; });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    ASSERT_TRUE(ext.releaseQuestionPoll(question(7)));
    ASSERT_TRUE(test::waitUntil([&] { return taken == 1; }));
    std::promise<bool> answered;
    b->answerQuestion(7, "once", [&](bool ok) { answered.set_value(ok); });
    EXPECT_TRUE(answered.get_future().get());
    poll([&](Dict) { return ++taken, true; });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    ASSERT_TRUE(ext.releaseQuestionPoll(question(8)));
    ASSERT_TRUE(test::waitUntil([&] { return taken == 2; }));
    loop_->advance(Seconds(1));
    EXPECT_TRUE(refusals().empty()) << "the app still runs";
    appRuns = false;
    loop_->advance(Seconds(EndpointSecurityBridge::watchInterval));
    ASSERT_TRUE(test::waitUntil([&] { return refusals() == std::vector<std::int64_t>{8}; }));
    EXPECT_EQ(why[8], "app-gone") << "the app that held it went: not the user's refusal";
    loop_->advance(Seconds(1));
    EXPECT_EQ(refusals(), std::vector<std::int64_t>{8}) << "refused once";

    // The app ended while its poll waited (the daemon not yet told): a question arriving now
    // is refused, not queued for it.
    appRuns = true;
    std::atomic<int> reachedGone{0};
    poll([&](Dict) { return ++reachedGone, false; });
    appRuns = false;
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    ASSERT_TRUE(ext.releaseQuestionPoll(question(9)));
    ASSERT_TRUE(test::waitUntil([&] { return refusals() == std::vector<std::int64_t>{8, 9}; }));
    EXPECT_EQ(why[9], "nobody");
    EXPECT_EQ(b->queuedQuestionCount(), 0u);
    EXPECT_EQ(reachedGone.load(), 0);
    loop_->advance(Seconds(20));  // that poll runs out

    // Queued for an app that polled 2 s ago, which then polls no more: refused once the app
    // has been silent for 3 s, not at its closing time.
    appRuns = true;
    poll([&](Dict) { return ++taken, true; });
    ASSERT_TRUE(test::waitUntil([&] { return ext.heldPollCount() == 1; }));
    loop_->advance(Seconds(20));  // the app's poll runs out
    loop_->advance(Seconds(2));
    ASSERT_TRUE(ext.releaseQuestionPoll(question(10)));
    ASSERT_TRUE(test::waitUntil([&] { return b->queuedQuestionCount() == 1; }));
    loop_->advance(Seconds(0.5));
    EXPECT_EQ(refusals(), (std::vector<std::int64_t>{8, 9}));
    loop_->advance(Seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return refusals() == std::vector<std::int64_t>{8, 9, 10}; }));
    EXPECT_EQ(b->queuedQuestionCount(), 0u);
    EXPECT_EQ(why[10], "nobody");
}

}  // namespace
}  // namespace quorrin
