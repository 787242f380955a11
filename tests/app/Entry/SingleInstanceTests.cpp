/*
 * Checks that the first claim() on a socket path wins, that a second one returns false after
 * making the first fire onShowRequest while its event loop runs, and that a stale file at the path
 * does not prevent a claim.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/Entry/SingleInstance.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

TEST(SingleInstanceTest, ASecondStartAsksTheFirstToShowItself) {
    test::dsApp();
    test::TempDir dir("/tmp/qsi-XXXXXX");
    const std::string path = dir / "instance";
    SingleInstance first(path);
    int shows = 0;
    first.onShowRequest = [&] { ++shows; };
    ASSERT_TRUE(first.claim());

    // The second start connects from a thread of its own (its wait would block this loop).
    bool secondIsFirst = true;
    std::thread second([&] { secondIsFirst = SingleInstance(path).claim(); });
    QElapsedTimer timer;
    timer.start();
    while (shows == 0 && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Joining first makes the thread's write to secondIsFirst visible before it is read.
    second.join();
    EXPECT_FALSE(secondIsFirst);
    EXPECT_EQ(shows, 1);
}

TEST(SingleInstanceTest, ALeftoverSocketIsTakenOver) {
    test::dsApp();
    test::TempDir dir("/tmp/qsi-XXXXXX");
    const std::string path = dir / "instance";
    test::writeFile(path, "");  // a stale file where the socket belongs
    SingleInstance only(path);
    EXPECT_TRUE(only.claim());
    // Finding the last occurrence exactly one suffix length from the end means that the path ends
    // with it.
    EXPECT_EQ(SingleInstance::defaultSocketPath().rfind("/fr.quorrin.app.instance"),
              SingleInstance::defaultSocketPath().size() - std::string("/fr.quorrin.app.instance").size());
}

}  // namespace
}  // namespace quorrin
