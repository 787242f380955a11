/*
 * Turns SIGTERM and SIGINT into a stop request for one run loop. The handler shares just two
 * lock-free atomics with the rest, the loop to stop and the signal received; the mutex guards
 * installing and uninstalling, and the handler never takes it. The loop is published before the
 * handlers first go in and cleared after the old ones are back.
 */
#include "platform/core/TerminationSignals.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/core/RunLoop.hpp"

namespace quorrin {

namespace {
std::atomic<RunLoop*> gLoop{nullptr};
std::atomic<int> gReceived{0};
static_assert(std::atomic<RunLoop*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

std::mutex gInstallLock;
bool gInstalled = false;
struct sigaction gPreviousTerm {};
struct sigaction gPreviousInt {};

extern "C" void onTerminationSignal(int sig) {
    int savedErrno = errno;
    int none = 0;
    // Swaps only from 0, so SIGINT followed by SIGTERM still reports SIGINT.
    gReceived.compare_exchange_strong(none, sig);
    if (RunLoop* loop = gLoop.load()) loop->stop();
    errno = savedErrno;
}
}  // namespace

void TerminationSignals::install(RunLoop& loop) {
    std::lock_guard g(gInstallLock);
    gReceived.store(0);
    gLoop.store(&loop);
    // Handlers already in place are not saved again, or uninstall() would put back our own.
    if (gInstalled) return;
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &gPreviousTerm);
    ::sigaction(SIGINT, &sa, &gPreviousInt);
    gInstalled = true;
}

void TerminationSignals::uninstall() {
    std::lock_guard g(gInstallLock);
    if (!gInstalled) return;
    ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
    ::sigaction(SIGINT, &gPreviousInt, nullptr);
    gInstalled = false;
    gLoop.store(nullptr);
}

int TerminationSignals::received() noexcept { return gReceived.load(); }

void TerminationSignals::forget(const RunLoop* loop) noexcept {
    RunLoop* expected = const_cast<RunLoop*>(loop);
    // Clears the pointer only while it still names this loop; another one installed since is kept.
    gLoop.compare_exchange_strong(expected, nullptr);
}

}  // namespace quorrin
