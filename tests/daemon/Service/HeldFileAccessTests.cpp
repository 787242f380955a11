// A file access that Protection holds is waited for a bounded time, alone: the calls behind it
// are said held at once, and accesses go on once it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "daemon/Service/HeldFileAccess.hpp"
#include "DaemonTestSupport.hpp"

namespace quorrin {
namespace {

using namespace std::chrono_literals;

// Reads "<path>#<n>", n counting the reads started; while closed, a read waits until the gate
// opens (the root program's next instance answering the open).
class Gate {
public:
    HeldFileAccess::Access reader() {
        return [this](const std::string& path) -> std::optional<std::string> {
            std::unique_lock g(m_);
            const int n = ++started_;
            cv_.notify_all();
            cv_.wait(g, [&] { return open_; });
            return path + "#" + std::to_string(n);
        };
    }
    void set(bool open) {
        std::lock_guard g(m_);
        open_ = open;
        cv_.notify_all();
    }
    int started() {
        std::lock_guard g(m_);
        return started_;
    }
    bool waitStarted(int n) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, 10s, [&] { return started_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    int started_ = 0;
};

TEST(HeldFileAccess, AHeldReadIsGivenUpOnAndWaitsAloneUntilItEnds) {
    // Shared with the reads' threads, which outlive the test's reader when held.
    auto gate = std::make_shared<Gate>();
    HeldFileAccess read([gate](const std::string& p) { return gate->reader()(p); }, Seconds(0.1));
    using O = HeldFileAccess::Outcome;
    const O held{.held = true, .result = std::nullopt};
    EXPECT_EQ(read("/s"), (O{.held = false, .result = "/s#1"}));

    gate->set(false);
    EXPECT_EQ(read("/s"), held);
    EXPECT_TRUE(read.waiting());
    // Given up on: the next calls are held at once, and start nothing beside it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read("/s"), held);
    EXPECT_EQ(gate->started(), 2);

    // It ends (its bytes are nobody's now): the next read is made afresh.
    gate->set(true);
    ASSERT_TRUE(test::waitUntil([&] { return !read.waiting(); }));
    EXPECT_EQ(read("/s"), (O{.held = false, .result = "/s#3"}));
}

// A read another caller waits for is waited for too (not said held), then made again: the
// file may have changed since it began.
TEST(HeldFileAccess, ASecondCallerWaitsForTheReadUnderWayThenReadsAgain) {
    auto gate = std::make_shared<Gate>();
    HeldFileAccess read([gate](const std::string& p) { return gate->reader()(p); }, Seconds(30));
    gate->set(false);
    auto first = std::async(std::launch::async, [&] { return read("/s"); });
    ASSERT_TRUE(gate->waitStarted(1));
    auto second = std::async(std::launch::async, [&] { return read("/s"); });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    gate->set(true);
    EXPECT_EQ(first.get().result, "/s#1");
    EXPECT_EQ(second.get().result, "/s#2");
}

}  // namespace
}  // namespace quorrin
