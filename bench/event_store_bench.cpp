// The activity store: add() with its journal append, for 100,000 records (records/s,
// target >= 50,000/s; the journal's own trims at 10,001 lines are part of the run), and the
// single add that trims a 10,001-line journal to 5,000 lines.
//   ./event_store_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/BenchSupport.hpp"
#include "daemon/Service/ActivityEventCollector.hpp"

namespace {

using namespace quorrin;

using quorrin::bench::benchRecord;

// A temporary folder that lasts as long as one benchmark function and is removed with whatever is
// left in it; a failed removal is ignored.
struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/qbench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void BM_Add100kWithJournal(benchmark::State& state) {
    Folder folder;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new name for each iteration, so that every store starts without a journal from the one
        // before.
        std::string journal = folder.path + "/events-" + std::to_string(run++) + ".jsonl";
        auto store = std::make_unique<ActivityEventCollector>(journal);
        state.ResumeTiming();
        for (int i = 0; i < 100'000; ++i) store->add(benchRecord(i));
        state.PauseTiming();
        benchmark::DoNotOptimize(store->fileLineCount());
        store.reset();
        std::filesystem::remove(journal);
        state.ResumeTiming();
    }
    // Lets the library report records per second: 100,000 for each iteration.
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_Add100kWithJournal)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TrimAt10001Lines(benchmark::State& state) {
    Folder folder;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string journal = folder.path + "/trim-" + std::to_string(run++) + ".jsonl";
        {
            std::ofstream out(journal);
            // Half the lines are written straight to the file before the store opens it, the other
            // half through add. That leaves 10,000 lines, one short of the trim, so the timed add
            // is the one that triggers it.
            for (int i = 0; i < 5000; ++i) out << benchRecord(i).jsonLine() << '\n';
        }
        auto store = std::make_unique<ActivityEventCollector>(journal);
        for (int i = 5000; i < 10000; ++i) store->add(benchRecord(i));
        state.ResumeTiming();
        store->add(benchRecord(10000));  // the 10,001st line: trimmed to 5,000
        state.PauseTiming();
        // Confirms that the trim took place; otherwise the time would be that of a plain append.
        if (store->fileLineCount() != ActivityEventCollector::fileRetention) state.SkipWithError("no trim");
        store.reset();
        std::filesystem::remove(journal);
        state.ResumeTiming();
    }
}
// The count is fixed because the library chooses it from timed work alone, while each iteration
// also prepares 10,000 records with the clock paused.
BENCHMARK(BM_TrimAt10001Lines)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
