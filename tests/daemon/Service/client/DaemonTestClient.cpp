// A client of the daemon. Run outside any bundle nothing records it; the test bundle holds
// a recorded copy (DaemonTestApp).
//   DaemonTestClient                      pings the daemon: "reply" with the reply's keys
//   DaemonTestClient clearHistory         "reply true" / "reply false"
//   DaemonTestClient answer <id> <answer> "reply true" / "reply false"
//   DaemonTestClient spawn <program> [<argument>...]
//                                         runs the program as its child and ends as it did
// A call that fails prints "error <kind>".
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/Core/XPCSecurity.hpp"

int main(int argc, char** argv) {
    using namespace quorrin;
    const std::string mode = argc > 1 ? argv[1] : "ping";
    if (mode == "spawn" && argc > 2) {
        pid_t child = ::fork();
        if (child == 0) {
            ::execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return 126;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
    }
    std::string selector(QuorrinDaemonXPCSelector::ping);
    PlistValue::Array arguments;
    if (mode == "clearHistory") {
        selector = QuorrinDaemonXPCSelector::clearHistory;
    } else if (mode == "answer" && argc == 4) {
        selector = QuorrinDaemonXPCSelector::answerProtectionQuestion;
        arguments = {PlistValue(static_cast<std::int64_t>(std::atoll(argv[2]))), PlistValue(std::string(argv[3]))};
    } else if (mode != "ping") {
        std::fprintf(stderr, "usage: DaemonTestClient [clearHistory | answer <id> <answer> | spawn <program> ...]\n");
        return 64;
    }
    auto connection = xpc::Connection::create(kQuorrinDaemonMachServiceName);
    XPCSecurity::apply(XPCSecurity::daemonRequirement(), connection);
    connection->resume();
    std::mutex m;
    std::condition_variable cv;
    std::string outcome;
    connection->send(
        selector, std::move(arguments),
        [&](PlistValue reply) {
            std::string text = "reply";
            if (const auto* d = reply.dictionary())
                for (const auto& [k, v] : *d) text += " " + k;
            if (auto b = reply.boolean()) text += *b ? " true" : " false";
            std::lock_guard g(m);
            outcome = text;
            cv.notify_all();
        },
        [&](xpc::CallError e) {
            std::lock_guard g(m);
            outcome = std::string("error ") + xpc::rawValue(e);
            cv.notify_all();
        },
        std::chrono::seconds(10));
    std::unique_lock g(m);
    cv.wait(g, [&] { return !outcome.empty(); });
    std::printf("%s\n", outcome.c_str());
    std::fflush(stdout);
    connection->invalidate();
    return 0;
}
