// The on-demand daemon ping: published outcome, texts and overlapping pings.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/Services/DaemonPinger.hpp"

namespace quorrin {
namespace {

using PingOutcome = XPCDaemonClient::Result<DaemonPing>;
using Done = std::function<void(PingOutcome)>;

// Stands in for the daemon: sending a ping only stores its callback, and the test answers by
// calling it, when and in the order it likes. pending is declared before pinger, so it exists
// before the pinger and outlives it.
struct PingerFixture {
    std::vector<Done> pending;  // pings sent, not yet answered
    DaemonPinger pinger{DaemonPinger::Dependencies{[this](Done done) { pending.push_back(std::move(done)); },
                                                   [] { return 1'750'000'000.0; }}};

    static DaemonPing reply(std::string version, std::optional<std::string> build, std::int64_t pid,
                            std::int64_t uptime) {
        DaemonPing p;
        p.version = std::move(version);
        p.build = std::move(build);
        p.pid = pid;
        p.uptimeSeconds = uptime;
        return p;
    }
};

TEST(DaemonPinger, PublishesEitherTheResultOrTheError) {
    PingerFixture f;
    int resultChanges = 0;
    QObject::connect(&f.pinger, &DaemonPinger::lastResultChanged, [&] { ++resultChanges; });
    EXPECT_FALSE(f.pinger.isPinging());
    EXPECT_FALSE(f.pinger.lastResult() || f.pinger.lastError());

    f.pinger.ping();
    EXPECT_TRUE(f.pinger.isPinging());
    // back() is the callback of the latest ping; calling it delivers the outcome before the next
    // line runs.
    f.pending.back()(std::unexpected(XPCClientError::timeout()));
    EXPECT_FALSE(f.pinger.isPinging());
    EXPECT_FALSE(f.pinger.lastResult());
    EXPECT_EQ(f.pinger.lastError(), "Le service en arrière-plan ne répond pas (délai dépassé).");

    f.pinger.ping();
    f.pending.back()(PingerFixture::reply("1.2", "34", 567, 89));
    EXPECT_FALSE(f.pinger.lastError());
    ASSERT_TRUE(f.pinger.lastResult());
    // The last field is the time from the injected clock, not something the daemon sent.
    EXPECT_EQ(*f.pinger.lastResult(), (DaemonPinger::PingResult{"1.2", "34", 567, 89, 1'750'000'000.0}));
    EXPECT_EQ(f.pinger.lastResult()->summary(), "v1.2 · build 34 · PID 567 · actif depuis 89 s");
    // Two pings but one change: the timeout left the result empty as it was, so only the
    // successful reply signalled.
    EXPECT_EQ(resultChanges, 1);
}

TEST(DaemonPinger, OverlappingPingsLetTheLastToFinishDecide) {
    PingerFixture f;
    f.pinger.ping();
    f.pinger.ping();
    ASSERT_EQ(f.pending.size(), 2u);
    // The second ping is answered first, and its reply is published.
    f.pending[1](PingerFixture::reply("2", std::nullopt, 1, 1));
    EXPECT_FALSE(f.pinger.isPinging());  // the first to finish clears it
    f.pending[0](std::unexpected(XPCClientError::noReply()));
    // The older ping finishes last, so its error replaces the published result. Send order plays
    // no part.
    EXPECT_FALSE(f.pinger.lastResult());
    EXPECT_EQ(f.pinger.lastError(), "Pas de réponse du service en arrière-plan.");
}

TEST(DaemonPinger, VersionTexts) {
    // An empty build is treated like a missing one, so no dangling "build" label appears.
    EXPECT_EQ(DaemonPinger::versionText("1.0", std::string("")), "v1.0");
    EXPECT_EQ(DaemonPinger::versionText("1.0", std::nullopt), "v1.0");
    EXPECT_EQ(DaemonPinger::versionText("1.0", std::string("7")), "v1.0 · build 7");
    // Only the build is dropped when empty; a PID of 0 is still printed.
    EXPECT_EQ((DaemonPinger::PingResult{"?", "", 0, 3, 0}).summary(), "v? · PID 0 · actif depuis 3 s");
}

TEST(DaemonPinger, AnOutcomeArrivingAfterThePingerIsGoneIsDropped) {
    std::vector<Done> pending;
    {
        // The callbacks are kept in a vector outside the inner scope, so one can still be called
        // after the pinger has been destroyed.
        DaemonPinger pinger{DaemonPinger::Dependencies{[&](Done done) { pending.push_back(std::move(done)); },
                                                       [] { return 0.0; }}};
        pinger.ping();
    }
    ASSERT_EQ(pending.size(), 1u);
    pending[0](std::unexpected(XPCClientError::timeout()));  // must not touch the destroyed pinger
}

}  // namespace
}  // namespace quorrin
