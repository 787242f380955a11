/*
 * Drives the daemon's XPC service in-process against a made-up environment whose closures read the
 * fixture's fields, so a test sets a field and sees the next reply change. Scans pass through a
 * gate that can block them, which lets a test hold one in flight, queue requests behind it and
 * count how many were started. Wall and monotonic time are plain numbers that the tests move
 * separately. Replies are checked along with the French log lines the service writes. The last
 * test goes through a real listener and connection instead of direct calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "daemon/Service/DaemonXPCService.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "DaemonTestSupport.hpp"

namespace quorrin {
namespace {

using Dict = PlistValue::Dictionary;
using namespace std::chrono_literals;

// An installed app gets a detected path and two MCP servers, one that is not gets neither, so two
// installed apps add up to the "4 MCP" of the scan's log line.
AIAppRecord app(const std::string& id, bool installed) {
    AIAppRecord r;
    r.signature.bundleIdentifier = id;
    r.signature.name = id;
    if (installed) r.detectedAtPath = "/Applications/" + id + ".app";
    r.mcpServers.resize(installed ? 2 : 0);
    return r;
}

// Scans that the test lets finish; counts them.
class ScanGate {
public:
    // Blocks its caller until the gate lets it through. The start is counted and announced before
    // the wait, so waitStarted() can see a scan that is still held.
    std::expected<ScanReport, std::string> scan() {
        std::unique_lock g(m_);
        ++started_;
        cv_.notify_all();
        cv_.wait(g, [&] { return open_ || released_ > 0; });
        // A permit is used up only while the gate is closed: one releaseOne() lets exactly one
        // scan through, and the next one blocks again.
        if (!open_) --released_;
        // Read after the wait, so the outcome follows the flag as it stands when the scan is let
        // go, not when it began.
        if (fail_) return std::unexpected(std::string("disque indisponible"));
        ScanReport r;
        r.records = {app("a", true), app("b", false), app("c", true)};
        for (ScanSource s : allScanSources()) r.states.emplace(s, ScanState::complete());
        // The loop above already gave tcc a state, and a second emplace would leave that one in
        // place.
        r.states.insert_or_assign(ScanSource::tcc, ScanState::partial("Accès complet au disque requis"));
        return r;
    }
    // A permit given before any scan waits is kept for the next one, so the order of the two calls
    // does not matter.
    void releaseOne() {
        std::lock_guard g(m_);
        ++released_;
        cv_.notify_all();
    }
    void openAll() {
        std::lock_guard g(m_);
        open_ = true;
        cv_.notify_all();
    }
    void setFailing(bool f) {
        std::lock_guard g(m_);
        fail_ = f;
    }
    // Gives up with false after 10 s, so a scan that is never started fails the test instead of
    // hanging it.
    bool waitStarted(int n) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, 10s, [&] { return started_ >= n; });
    }
    int started() {
        std::lock_guard g(m_);
        return started_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int started_ = 0, released_ = 0;
    bool open_ = false, fail_ = false;
};

class ServiceTest : public ::testing::Test {
protected:
    // The closures hold the fixture itself, so a background scan has to end before the test does;
    // waitIdle() is there for that. The default start time equals the initial wall clock, which
    // makes the uptime begin at 0.
    std::shared_ptr<DaemonXPCService> make(std::optional<double> startTime = 1000) {
        DaemonXPCService::Environment env;
        env.version = "1.0.0";
        env.build = "7";
        env.executablePath = "/Applications/Quorrin.app/Contents/MacOS/QuorrinDaemon";
        env.scan = [this] { return gate_.scan(); };
        // Keeps the limit asked for and returns two events whatever it is, so the count in the
        // reply and the limit can be checked apart.
        env.events = [this](std::int64_t limit) {
            asked_ = limit;
            return std::vector<ActivityEventRecord>{test::record(5), test::record(4)};
        };
        env.fullDiskAccess = [] { return std::string("notGranted"); };
        env.endpointSecurityLinked = [this] { return linked_.load(); };
        env.protectionApplied = [this] { return applied_; };
        env.journalProblem = [this] { return journalProblem_; };
        env.protectionInterruptedSince = [this] { return interruptedSince_; };
        env.nextQuestion = [](QuorrinDaemonXPCProtocol::QuestionReply r) { r(Dict{{"question", Dict{}}}); };
        env.answerQuestion = [this](std::int64_t id, std::string answer, QuorrinDaemonXPCProtocol::BooleanReply r) {
            answered_ = std::to_string(id) + ":" + answer;
            r(true);
        };
        env.clearHistory = [] { return true; };
        env.now = [this] { return wall_.load(); };
        env.monoNow = [this] { return MonoTime{} + std::chrono::duration_cast<MonoTime::duration>(Seconds(mono_.load())); };
        env.pid = 4242;
        return std::make_shared<DaemonXPCService>(std::move(env), startTime);
    }
    Dict snapshot(DaemonXPCService& s) {
        std::promise<Dict> p;
        s.fetchSnapshotWithReply([&](Dict d) { p.set_value(std::move(d)); });
        // The reply may already have come by now, or come later from a scan: the promise keeps the
        // value, so the future can be taken after the call.
        auto f = p.get_future();
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
        return f.get();
    }
    void waitIdle(DaemonXPCService& s) {
        EXPECT_TRUE(test::waitUntil([&] { return !s.isScanning(); }));
    }

    ScanGate gate_;
    std::atomic<double> wall_{1000}, mono_{0};
    std::atomic<bool> linked_{false};
    std::optional<std::pair<bool, std::int64_t>> applied_;
    std::optional<std::string> journalProblem_;
    std::optional<double> interruptedSince_;
    std::int64_t asked_ = 0;
    std::string answered_;
    test::LogCapture logs_;
};

TEST_F(ServiceTest, PingCarriesIdentityStatusAndCapabilities) {
    auto s = make();
    // 0.9 s after the start: the uptime is cut to 0, where rounding would give 1. Further down,
    // 61.7 s gives 61.
    wall_ = 1000.9;
    Dict d;
    // Read without waiting: the ping's reply is called before the call returns.
    s->pingWithReply([&](Dict r) { d = std::move(r); });
    EXPECT_EQ(d.at("version"), PlistValue("1.0.0"));
    EXPECT_EQ(d.at("build"), PlistValue("7"));
    EXPECT_EQ(d.at("executablePath"), PlistValue("/Applications/Quorrin.app/Contents/MacOS/QuorrinDaemon"));
    EXPECT_EQ(d.at("pid").int64(), 4242);
    EXPECT_EQ(d.at("uptimeSeconds").int64(), 0);
    EXPECT_EQ(d.at("fdaStatus"), PlistValue("notGranted"));
    EXPECT_EQ(d.at("esLinked"), PlistValue(false));
    EXPECT_EQ(d.at("caps"), PlistValue(PlistValue::Array{"clearHistory", "protectionStatus"}));
    EXPECT_FALSE(d.count("protApplied"));
    EXPECT_FALSE(d.count("protZones"));
    EXPECT_FALSE(d.count("journalProblem"));  // said only when the journal is not written
    EXPECT_FALSE(d.count("protInterruptedSince"));  // said only while Protection is interrupted
    EXPECT_TRUE(logs_.contains("[xpc] ping reçu (uptime 0s)"));

    wall_ = 1061.7;
    linked_ = true;
    // Rules that were not accepted are still reported: both keys appear as soon as there is a
    // pair, even when its first half is false.
    applied_ = std::make_pair(false, std::int64_t{3});
    s->pingWithReply([&](Dict r) { d = std::move(r); });
    EXPECT_EQ(d.at("uptimeSeconds").int64(), 61);
    EXPECT_EQ(d.at("esLinked"), PlistValue(true));
    EXPECT_EQ(d.at("protApplied"), PlistValue(false));
    EXPECT_EQ(d.at("protZones").int64(), 3);

    journalProblem_ = "Permission denied";
    interruptedSince_ = 1000.5;
    s->pingWithReply([&](Dict r) { d = std::move(r); });
    EXPECT_EQ(d.at("journalProblem"), PlistValue("Permission denied"));
    EXPECT_EQ(d.at("protInterruptedSince"), PlistValue(1000.5));
}

TEST_F(ServiceTest, SnapshotWaitsForTheFirstScanThenServesTheCacheUntilItIs60SecondsOld) {
    auto s = make();
    gate_.openAll();
    Dict d = snapshot(*s);
    EXPECT_EQ(gate_.started(), 1);
    ASSERT_EQ(d.at("aiAppsCount").int64(), 2);  // the app without a detected path is left out
    EXPECT_EQ(d.at("aiApps").array()->size(), 2u);
    // Sources whose scan was complete are left out, so only the partial one appears.
    EXPECT_EQ(d.at("scanStates"),
              PlistValue(Dict{{"tcc", Dict{{"state", "partial"}, {"reason", "Accès complet au disque requis"}}}}));
    EXPECT_EQ(d.at("eventsCount").int64(), 2);
    EXPECT_EQ(asked_, 200);
    EXPECT_EQ(d.at("alertsCount").int64(), 0);
    EXPECT_EQ(d.at("isPlaceholder"), PlistValue(false));
    EXPECT_EQ(d.at("snapshotDateEpoch"), PlistValue(1000.0));
    // The gate reported three records: the one without a path is dropped before the report is
    // cached, not just from the reply.
    EXPECT_EQ(s->cachedScan()->scan.report->records.size(), 2u);
    EXPECT_TRUE(logs_.contains("[xpc] fetchSnapshot reply: 2 records (frais)"));
    // The duration is 0.00 s because the monotonic clock stands still unless the test moves it.
    EXPECT_TRUE(logs_.contains("[xpc] analyse (fetchSnapshot) : 2 records en 0.00 s (4 MCP, 0 extensions navigateur)"));

    // Just under the limit: no second scan, and the age is logged as whole seconds, cut down to
    // 59.
    mono_ = 59.9;
    snapshot(*s);
    EXPECT_EQ(gate_.started(), 1);
    EXPECT_TRUE(logs_.contains("(cache, âge 59s)"));

    mono_ = 60;  // exactly 60 s: stale, served at once, renewed in the background
    EXPECT_EQ(snapshot(*s).at("aiAppsCount").int64(), 2);
    EXPECT_TRUE(gate_.waitStarted(2));
    waitIdle(*s);
    EXPECT_TRUE(logs_.contains("(cache, âge 60s ; analyse relancée en arrière-plan)"));
}

TEST_F(ServiceTest, CacheAgeFollowsTheMonotonicClockNotTheWallClock) {
    auto s = make();
    gate_.openAll();
    snapshot(*s);
    // By this clock the cache would be 3600 s younger than new and would not be renewed; by the
    // monotonic one it is 61 s old.
    wall_ = 1000 - 3600;  // the wall clock set back an hour
    mono_ = 61;
    snapshot(*s);
    EXPECT_TRUE(gate_.waitStarted(2));  // still renewed
    waitIdle(*s);
}

TEST_F(ServiceTest, ConcurrentRequestsShareOneScan) {
    auto s = make();
    s->prepare();  // the start-up scan
    ASSERT_TRUE(gate_.waitStarted(1));
    std::promise<Dict> a, b, c;
    s->fetchSnapshotWithReply([&](Dict d) { a.set_value(d); });
    s->fetchSnapshotWithReply([&](Dict d) { b.set_value(d); });
    s->rescanWithReply([&](Dict d) { c.set_value(d); });
    // All three must be waiting before the scan is let go. One that came later would be served
    // from the cache or start a scan of its own, and the counts below would not hold.
    ASSERT_TRUE(test::waitUntil([&] { return s->scanWaiters() == 3; }));
    gate_.releaseOne();
    for (auto* p : {&a, &b, &c}) EXPECT_EQ(p->get_future().get().at("aiAppsCount").int64(), 2);
    EXPECT_EQ(gate_.started(), 1);
    EXPECT_EQ(logs_.count("reply: 2 records (frais)"), 3u);
    // The scan is logged under what started it, not under the requests that joined it.
    EXPECT_TRUE(logs_.contains("[xpc] analyse (démarrage)"));

    // With a stale cache and a scan already running, nothing more starts.
    mono_ = 100;
    s->prepare();
    ASSERT_TRUE(gate_.waitStarted(2));
    // Returns although the second scan is still held at the gate: the reply comes from the 100 s
    // old cache.
    snapshot(*s);
    EXPECT_TRUE(logs_.contains("analyse déjà en cours en arrière-plan"));
    gate_.releaseOne();
    waitIdle(*s);
    EXPECT_EQ(gate_.started(), 2);
}

TEST_F(ServiceTest, AFailedScanRepliesNoAppsAndKeepsTheEarlierCache) {
    auto s = make();
    gate_.setFailing(true);
    gate_.openAll();
    Dict failed = snapshot(*s);
    EXPECT_EQ(failed.at("aiAppsCount").int64(), 0);
    const auto* states = failed.at("scanStates").dictionary();
    // Every source, the folders of apps included, is unknown after a failed scan.
    ASSERT_EQ(states->size(), 4u);
    EXPECT_EQ(states->at("mcp"), PlistValue(Dict{{"state", "unavailable"}, {"reason", "Analyse impossible"}}));
    EXPECT_EQ(states->at("apps"), PlistValue(Dict{{"state", "unavailable"}, {"reason", "Analyse impossible"}}));
    EXPECT_EQ(logs_.levelOf("[xpc] fetchSnapshot scan KO: disque indisponible"), LogLevel::error);
    // A failure is not cached, so the next snapshot scans again.
    EXPECT_FALSE(s->cachedScan());

    gate_.setFailing(false);
    snapshot(*s);
    gate_.setFailing(true);
    std::promise<Dict> rescan;
    s->rescanWithReply([&](Dict d) { rescan.set_value(d); });
    // A rescan reports its own failure rather than falling back on the cached apps.
    EXPECT_EQ(rescan.get_future().get().at("aiAppsCount").int64(), 0);
    // The good scan was made at 0, so it is 30 s old and served as it is. A new scan would fail
    // here and give 0 apps.
    mono_ = 30;
    EXPECT_EQ(snapshot(*s).at("aiAppsCount").int64(), 2);  // the earlier scan, still fresh
}

TEST_F(ServiceTest, QuestionsAnswersAndHistoryPassThrough) {
    auto s = make();
    Dict q;
    s->nextProtectionQuestionWithReply([&](Dict d) { q = d; });
    EXPECT_TRUE(q.count("question"));
    bool ok = false;
    s->answerProtectionQuestion(12, "n'importe quoi", [&](bool b) { ok = b; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(answered_, "12:n'importe quoi");
    EXPECT_TRUE(logs_.contains("[xpc] réponse à la question 12 : n'importe quoi"));
    bool cleared = false;
    s->clearHistoryWithReply([&](bool b) { cleared = b; });
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(logs_.contains("[xpc] clearHistory reçu"));
}

TEST_F(ServiceTest, ListenerPutsItsRequirementOnEveryConnection) {
    test::TempDir sockets;
    test::ScopedEnv env("QUORRIN_XPC_USER_DIR", sockets / "u");
    auto s = make();
    // One round trip under the given requirement: "ping" when a real reply came back, otherwise
    // the error's name. The listener is stopped at the end so that the next round can start it
    // again on the same service name with another requirement.
    auto call = [&](const std::string& requirement) {
        EXPECT_TRUE(startDaemonXPCListener(s, requirement));
        auto c = xpc::Connection::create(kQuorrinDaemonMachServiceName);
        // This test program is recorded as the app: it may require itself as the server.
        EXPECT_TRUE(XPCSecurity::apply(XPCSecurity::appRequirement(), c));
        c->resume();
        std::promise<std::string> outcome;
        // Either the reply or the error settles the outcome, and the 10 s limit turns silence into
        // an error.
        c->send(std::string(QuorrinDaemonXPCSelector::ping), {},
                [&](PlistValue v) { outcome.set_value(v.dictionary() && v.dictionary()->count("caps") ? "ping" : "?"); },
                [&](xpc::CallError e) { outcome.set_value(xpc::rawValue(e)); }, 10s);
        std::string result = outcome.get_future().get();
        c->invalidate();
        stopDaemonXPCListener();
        return result;
    };
    EXPECT_EQ(call(XPCSecurity::appRequirement()), "ping");
    EXPECT_NE(call(XPCSecurity::requirement("fr.quorrin.autre", XPCSecurity::teamID)), "ping");
    // The listener still starts with text that is no requirement, as call() checks; it is the
    // connection that is refused.
    EXPECT_NE(call("not a requirement"), "ping");
    EXPECT_TRUE(logs_.contains("[xpc.listener] code signing requirement rejeté : connexion refusée"));
    EXPECT_TRUE(logs_.contains("[xpc.bootstrap] listener actif sur fr.quorrin.daemon.xpc"));
}

}  // namespace
}  // namespace quorrin
