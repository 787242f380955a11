// The daemon's snapshot call end to end (warm cache, 200 events, 30 apps) over the real socket
// layer in this process, against a raw Unix-socket echo of the same reply frame's bytes.
//   ./daemon_snapshot_bench
// "ratio" of BM_SnapshotVersusRawEcho is the call's time over the echo's; the caller reads the
// reply where it arrived, as the app's snapshot reader does with the events list.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "daemon/Service/DaemonXPCService.hpp"
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "bench/RawSocketEcho.hpp"

namespace {

using namespace quorrin;

// The index changes only the names, path and version. Each record has two MCP servers and one
// permission, so 30 apps bring 60 servers and 30 permissions into the reply.
AIAppRecord benchApp(int i) {
    AIAppRecord r;
    r.signature = {"com.example.app" + std::to_string(i), "App " + std::to_string(i), "Éditeur", "App native",
                   "Assistant de code", "sparkles", "Modéré", {"~/Library/Application Support/App"}};
    r.detectedAtPath = "/Applications/App" + std::to_string(i) + ".app";
    r.version = "1.2." + std::to_string(i);
    r.detectionMethodRaw = "Bundle ID connu";
    for (int k = 0; k < 2; ++k)
        r.mcpServers.push_back({"server" + std::to_string(k), r.signature.bundleIdentifier, "/Users/u/.config/mcp.json",
                                "stdio (local)", "npx", {"-y", "@modelcontextprotocol/server"}, {{"TOKEN", "secret"}},
                                std::nullopt});
    r.tccPermissions.push_back({"kTCCServiceCamera", r.signature.bundleIdentifier, 2, 1700000000.0});
    return r;
}

// Holds both ends of the call in one process. Member order matters: the service reaches the store
// through a raw pointer, and since members are destroyed in reverse, the store declared before it
// goes after it.
struct Setup {
    std::string folder;
    std::unique_ptr<ActivityEventCollector> store;
    std::shared_ptr<DaemonXPCService> service;
    std::shared_ptr<xpc::Listener> serviceListener;
    std::shared_ptr<xpc::Connection> toService;
    std::string replyFrame;  // the bytes the raw echo carries: the snapshot reply as encoded

    Setup() {
        char pattern[] = "/tmp/qbench-XXXXXX";
        // mkdtemp writes the final name into the array, which is why it is not a string literal.
        // The folder takes the journal and everything else the run leaves on disk.
        folder = ::mkdtemp(pattern);
        ::setenv("QUORRIN_XPC_USER_DIR", (folder + "/u").c_str(), 1);
        store = std::make_unique<ActivityEventCollector>(folder + "/events.jsonl");
        // Two series of 300 records, half a second apart, so they interleave by time although one
        // is added after the other. The 600 are three times what a reply is meant to carry.
        for (int i = 0; i < 300; ++i)
            store->add({1700000000.0 + i, "Claude", "sparkles", "com.anthropic.claudefordesktop", "Exécution process",
                        "Claude", "Lancement de Claude", "info"});
        for (int i = 0; i < 300; ++i)
            store->add({1700000000.5 + i, "Système", "folder.badge.questionmark", "", "Écriture fichier",
                        "~/Projets/app/f" + std::to_string(i), "Modification dans Projets", "info"});

        ScanReport report;
        for (int i = 0; i < 30; ++i) report.records.push_back(benchApp(i));
        for (ScanSource s : allScanSources()) report.states.emplace(s, ScanState::complete());
        DaemonXPCService::Environment env;
        env.version = "1.0.0";
        env.build = "1";
        // Captures its own copy of the report, so a scan costs one copy and cannot fail.
        env.scan = [report] { return std::expected<ScanReport, std::string>(report); };
        auto* events = store.get();
        env.events = [events](std::int64_t limit) { return events->recent(limit); };
        service = std::make_shared<DaemonXPCService>(env);
        service->scanForXPC("bench", true);  // warm cache

        serviceListener = listen("fr.quorrin.bench.service", std::make_shared<QuorrinDaemonXPCExportedObject>(service));
        // Encoded from the same report and the filled store, so that the echo moves the bytes of a
        // real reply. The result is dereferenced unchecked: encoding has to succeed here.
        replyFrame = *xpc::wire::encodeReply(1, PlistValue(service->makeSnapshotReply(report)));
        toService = connect("fr.quorrin.bench.service");
    }
    ~Setup() {
        // The client end is closed before the listener, and the folder goes last, once neither is
        // in use. The error code keeps a failed removal from throwing out of the destructor.
        toService->invalidate();
        serviceListener->invalidate();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    static std::shared_ptr<xpc::Listener> listen(const std::string& name, std::shared_ptr<xpc::ExportedObject> object) {
        auto l = xpc::Listener::create(name);
        // The delegate shares ownership of the object and so keeps it alive. Each connection gets
        // the object before it is resumed, so that no call can arrive with nothing to answer it.
        l->setDelegate([object](std::shared_ptr<xpc::Connection> c) {
            c->setExportedObject(object);
            c->resume();
            return true;
        });
        l->resume();
        return l;
    }
    static std::shared_ptr<xpc::Connection> connect(const std::string& name) {
        auto c = xpc::Connection::create(name);
        c->resume();
        return c;
    }
};

Setup& setup() {
    // Built on the first call and shared by the benchmarks, which call it ahead of their loops so
    // that the set-up is not timed.
    static Setup s;
    return s;
}

// One snapshot call, waited for; the size of the events list in the reply, read in place.
std::size_t callOnce(xpc::Connection& c) {
    // The handlers hold references to these locals, which stay valid because the function returns
    // only after one handler has set done. There is no timeout: if neither ran, the call would
    // wait forever. On an error the result is 0.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::size_t events = 0;
    c.sendExpectingView(
        std::string(QuorrinDaemonXPCSelector::fetchSnapshot), {},
        [&](const xpc::wire::ValueView& v) {
            std::lock_guard g(m);
            if (auto list = v.find("events")) events = list->size();
            done = true;
            // Notified with the lock still held, so the waiter cannot return and destroy the
            // condition variable during the call.
            cv.notify_one();
        },
        [&](xpc::CallError) {
            std::lock_guard g(m);
            done = true;
            cv.notify_one();
        });
    std::unique_lock g(m);
    // The condition also covers a reply that arrives before the wait begins, and spurious
    // wake-ups.
    cv.wait(g, [&] { return done; });
    return events;
}

void BM_SnapshotEndToEnd(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) benchmark::DoNotOptimize(callOnce(*s.toService));
}
BENCHMARK(BM_SnapshotEndToEnd)->Unit(benchmark::kMicrosecond);

void BM_RawEchoOfTheReplyBytes(benchmark::State& state) {
    bench::RawSocketEcho raw(setup().replyFrame);
    for (auto _ : state) raw.roundTrip();
}
BENCHMARK(BM_RawEchoOfTheReplyBytes)->Unit(benchmark::kMicrosecond);

// Both alternately, so that both see the same machine state; reports their ratio.
void BM_SnapshotVersusRawEcho(benchmark::State& state) {
    auto& s = setup();
    bench::RawSocketEcho raw(s.replyFrame);
    using Clock = std::chrono::steady_clock;
    Clock::duration service{}, echo{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(callOnce(*s.toService));
        // One reading ends the call's time and starts the echo's, so nothing falls between them.
        auto t1 = Clock::now();
        raw.roundTrip();
        auto t2 = Clock::now();
        service += t1 - t0;
        echo += t2 - t1;
    }
    state.counters["service_us"] =
        std::chrono::duration<double, std::micro>(service).count() / static_cast<double>(state.iterations());
    state.counters["raw_us"] = std::chrono::duration<double, std::micro>(echo).count() / static_cast<double>(state.iterations());
    // A ratio of the totals, not a mean of per-iteration ratios: 300 ms of calls over 100 ms of
    // echoes gives 3.
    state.counters["ratio"] = std::chrono::duration<double>(service).count() / std::chrono::duration<double>(echo).count();
}
BENCHMARK(BM_SnapshotVersusRawEcho)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
