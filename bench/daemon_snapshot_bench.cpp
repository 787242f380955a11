// The daemon's snapshot call end to end (warm cache, 200 events, 30 apps), against the raw
// IPC call that returns the same dictionary from an object doing nothing else. Both run over
// the real socket layer in this process, each on one open connection.
//   ./daemon_snapshot_bench
// "ratio" of BM_SnapshotVersusRaw is the end-to-end time over the raw time (target <= 1.3).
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

namespace {

using namespace quorrin;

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

// Replies the same dictionary every time: the cost of the IPC alone.
class RawObject final : public xpc::ExportedObject {
public:
    explicit RawObject(PlistValue reply) : reply_(std::move(reply)) {}
    void handle(const std::string&, const PlistValue::Array&, xpc::Reply reply) override { reply(reply_); }

private:
    PlistValue reply_;
};

struct Setup {
    std::string folder;
    std::unique_ptr<ActivityEventCollector> store;
    std::shared_ptr<DaemonXPCService> service;
    std::shared_ptr<xpc::Listener> serviceListener, rawListener;
    std::shared_ptr<xpc::Connection> toService, toRaw;

    Setup() {
        char pattern[] = "/tmp/qbench-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::setenv("QUORRIN_XPC_USER_DIR", (folder + "/u").c_str(), 1);
        store = std::make_unique<ActivityEventCollector>(folder + "/events.jsonl");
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
        env.scan = [report] { return std::expected<ScanReport, std::string>(report); };
        auto* events = store.get();
        env.events = [events](std::int64_t limit) { return events->recent(limit); };
        service = std::make_shared<DaemonXPCService>(env);
        service->scanForXPC("bench", true);  // warm cache

        serviceListener = listen("fr.quorrin.bench.service", std::make_shared<QuorrinDaemonXPCExportedObject>(service));
        rawListener = listen("fr.quorrin.bench.raw",
                             std::make_shared<RawObject>(PlistValue(service->makeSnapshotReply(report))));
        toService = connect("fr.quorrin.bench.service");
        toRaw = connect("fr.quorrin.bench.raw");
    }
    ~Setup() {
        toService->invalidate();
        toRaw->invalidate();
        serviceListener->invalidate();
        rawListener->invalidate();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    static std::shared_ptr<xpc::Listener> listen(const std::string& name, std::shared_ptr<xpc::ExportedObject> object) {
        auto l = xpc::Listener::create(name);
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
    static Setup s;
    return s;
}

// One snapshot call, waited for; the size of the events list in the reply.
std::size_t callOnce(xpc::Connection& c) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::size_t events = 0;
    c.send(
        std::string(QuorrinDaemonXPCSelector::fetchSnapshot), {},
        [&](PlistValue v) {
            std::lock_guard g(m);
            if (const auto* list = v.arrayFor("events")) events = list->size();
            done = true;
            cv.notify_one();
        },
        [&](xpc::CallError) {
            std::lock_guard g(m);
            done = true;
            cv.notify_one();
        });
    std::unique_lock g(m);
    cv.wait(g, [&] { return done; });
    return events;
}

void BM_SnapshotEndToEnd(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) benchmark::DoNotOptimize(callOnce(*s.toService));
}
BENCHMARK(BM_SnapshotEndToEnd)->Unit(benchmark::kMicrosecond);

void BM_RawReplyOfTheSameDictionary(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) benchmark::DoNotOptimize(callOnce(*s.toRaw));
}
BENCHMARK(BM_RawReplyOfTheSameDictionary)->Unit(benchmark::kMicrosecond);

// Both calls alternately, so that both see the same machine state; reports their ratio.
void BM_SnapshotVersusRaw(benchmark::State& state) {
    auto& s = setup();
    using Clock = std::chrono::steady_clock;
    Clock::duration service{}, raw{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(callOnce(*s.toService));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(callOnce(*s.toRaw));
        auto t2 = Clock::now();
        service += t1 - t0;
        raw += t2 - t1;
    }
    state.counters["service_us"] =
        std::chrono::duration<double, std::micro>(service).count() / static_cast<double>(state.iterations());
    state.counters["raw_us"] = std::chrono::duration<double, std::micro>(raw).count() / static_cast<double>(state.iterations());
    state.counters["ratio"] = std::chrono::duration<double>(service).count() / std::chrono::duration<double>(raw).count();
}
BENCHMARK(BM_SnapshotVersusRaw)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
