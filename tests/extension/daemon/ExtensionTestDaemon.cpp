// A daemon-side client of the extension's service, for the socket tests: sets one watched
// folder, polls the events, prints what came back and exits 0; exits 3 when a call fails.
//   QuorrinDaemon <folder>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"
#include "platform/xpc/XPC.hpp"

namespace {

// Waits for the reply or the failure, whichever comes first (15 s at most).
template <typename T>
bool await(std::future<T>& reply, std::shared_future<int>& failure) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        if (reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
        if (failure.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            std::printf("failure %d\n", failure.get());
            return false;
        }
    }
    std::printf("failure timeout\n");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorrin;
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    xpc::ConnectionOptions options;
    options.privileged = true;
    auto connection = xpc::Connection::create(kQuorrinESMachServiceName, options);
    connection->resume();

    std::promise<int> failed;
    std::shared_future<int> failure = failed.get_future().share();
    QuorrinESXPCProxy proxy(
        connection,
        [&](QuorrinESXPCProxy::Failure f) {
            try {
                failed.set_value(static_cast<int>(f));
            } catch (const std::future_error&) {
            }
        },
        std::chrono::duration<double>(10));

    std::promise<bool> watched;
    auto w = watched.get_future();
    proxy.setWatchedPaths(PlistValue::Array{PlistValue(folder)}, [&](bool ok) { watched.set_value(ok); });
    if (!await(w, failure)) return 3;
    const bool ok = w.get();

    std::promise<PlistValue::Dictionary> events;
    auto e = events.get_future();
    proxy.fileEventsAfter(0, [&](PlistValue::Dictionary d) { events.set_value(std::move(d)); });
    if (!await(e, failure)) return 3;
    auto reply = ESEventsReply::from(PlistValue(e.get()));
    std::printf("watched=%s last=%lld events=%zu\n", ok ? "true" : "false",
                static_cast<long long>(reply ? reply->last : -1), reply ? reply->events.size() : std::size_t{0});
    std::fflush(stdout);
    connection->invalidate();
    return 0;
}
