// A client of the daemon that no bundle records: it pings the daemon once and prints
// "reply" with the reply's keys, or "error <kind>".
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/Core/XPCSecurity.hpp"

int main() {
    using namespace quorrin;
    auto connection = xpc::Connection::create(kQuorrinDaemonMachServiceName);
    XPCSecurity::apply(XPCSecurity::daemonRequirement(), connection);
    connection->resume();
    std::mutex m;
    std::condition_variable cv;
    std::string outcome;
    connection->send(
        std::string(QuorrinDaemonXPCSelector::ping), {},
        [&](PlistValue reply) {
            std::string keys;
            if (const auto* d = reply.dictionary())
                for (const auto& [k, v] : *d) keys += " " + k;
            std::lock_guard g(m);
            outcome = "reply" + keys;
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
