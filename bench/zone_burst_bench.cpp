// A burst of 20,000 file changes in one "Observer" zone, through the real inotify stream
// into the zone watcher: how long it takes, how many records come out (the burst limiter
// lets 5 per project folder through, then one grouped record per folder when its 30-second
// window closes) and the resident memory before, at the peak and after the flush.
// The CPU column is the writing thread's (the files this program makes); what the watcher
// spends is `daemon_us_per_change`: the CPU time of every other thread of the process (the
// stream's reader, the queue, the log) over the burst, per file written.
//   ./zone_burst_bench          (argument: number of project folders the files spread over)
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "daemon/Service/SensitiveZoneObserver.hpp"
#include "platform/core/SerialQueue.hpp"

namespace {

using namespace quorrin;
namespace fs = std::filesystem;

double cpuSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU time of the threads other than the calling one.
double otherThreadsSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

double residentKB() {
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_ZoneBurst20000(benchmark::State& state) {
    const int folders = static_cast<int>(state.range(0));
    const int changes = 20'000;
    for (auto _ : state) {
        state.PauseTiming();
        char pattern[] = "/tmp/qburst-XXXXXX";
        std::string home = ::mkdtemp(pattern);
        fs::create_directories(home + "/Zone");
        fs::create_directories(home + "/Alert");
        for (int f = 0; f < folders; ++f) fs::create_directories(home + "/Zone/p" + std::to_string(f));
        fs::create_directories(home + "/.config/quorrin");
        std::ofstream(home + "/.config/quorrin/sensitive-zones.json")
            << R"([{"path":"~/Zone","label":"Zone","categoryRaw":"Code","monitoringRaw":"Observer"},)"
            << R"({"path":"~/Alert","label":"Alert","categoryRaw":"Code","monitoringRaw":"Alerter"}])";

        std::atomic<double> offset{0};
        std::atomic<long> routine{0}, grouped{0}, rescans{0};
        std::atomic<bool> sentinel{false};
        auto queue = std::make_shared<SerialQueue>("bench.fsevents");
        SensitiveZoneObserver::Environment env = SensitiveZoneObserver::Environment::live();
        env.home = home;
        env.queue = queue;
        Clock live = Clock::live();
        env.clock.wallNow = [live, &offset] { return live.wallNow() + offset.load(); };
        env.clock.monoNow = live.monoNow;
        env.add = [&](const ActivityEventRecord& r) {
            if (r.target.find("/Alert/") != std::string::npos) {
                sentinel = true;
            } else if (r.details && r.details->find("autres changements regroupés") != std::string::npos) {
                ++grouped;
            } else if (r.details && r.details->rfind("Dossier ", 0) == 0) {
                ++rescans;  // the stream lost changes and said so
            } else {
                ++routine;
            }
        };
        env.origin = [](const std::string&, double, const ESAttribution::Kinds&) { return std::optional<ESOrigin>(); };
        env.setWatched = [](const std::vector<std::string>&) {};
        env.setBlockZones = [](const std::vector<std::string>&) {};
        env.protectionSettingsChanged = [] {};
        auto observer = SensitiveZoneObserver::create(env);
        const double before = residentKB();
        const double othersBefore = otherThreadsSeconds();
        state.ResumeTiming();

        for (int i = 0; i < changes; ++i)
            std::ofstream(home + "/Zone/p" + std::to_string(i % folders) + "/f" + std::to_string(i) + ".txt") << "x";
        std::ofstream(home + "/Alert/sentinel") << "x";  // never limited: its record ends the burst
        while (!sentinel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        state.PauseTiming();
        const double daemonSeconds = otherThreadsSeconds() - othersBefore;
        const double peak = residentKB();
        const long passed = routine.load();
        offset = 40;  // the windows have closed
        queue->sync([&] { observer->flushBursts(env.clock.wallNow()); });
        const double after = residentKB();  // the watcher still running, as in the daemon
        observer.reset();
        queue.reset();
        state.counters["records_passed"] = static_cast<double>(passed);
        state.counters["records_grouped"] = static_cast<double>(grouped.load());
        state.counters["rescans"] = static_cast<double>(rescans.load());
        state.counters["limit_bound"] = 5.0 * folders;
        state.counters["daemon_us_per_change"] = daemonSeconds * 1e6 / changes;
        state.counters["rss_before_kB"] = before;
        state.counters["rss_peak_kB"] = peak;
        state.counters["rss_after_kB"] = after;
        std::error_code ec;
        fs::remove_all(home, ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * changes);
}
BENCHMARK(BM_ZoneBurst20000)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
