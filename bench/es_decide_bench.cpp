// ESProtectionRules::decide sits on the path of every file open the authorisation client
// sees. Rules with 20 zones, 10 exceptions and 20 trusted programs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Shared/EndpointSecurity/ESProtectionRules.hpp"

namespace {

using quorrin::ESProcessFacts;
using quorrin::ESProtectionRules;

constexpr double kNow = 1'800'000'000;

ESProtectionRules makeRules() {
    std::vector<std::string> zones;
    for (int i = 0; i < 20; ++i) zones.push_back("/Users/alice/Documents/Clients/client-" + std::to_string(i));
    std::vector<std::string> trusted = ESProtectionRules::defaultTrusted();
    for (int i = 0; static_cast<int>(trusted.size()) < 20; ++i) trusted.push_back("/opt/tools/bin/helper-" + std::to_string(i));
    std::vector<ESProtectionRules::Exception> exceptions;
    // Nine exceptions of other tools or other folders, then the one that covers zone 19.
    for (int i = 0; i < 9; ++i)
        exceptions.push_back({"com.example.tool-" + std::to_string(i), "/Users/alice/Elsewhere/" + std::to_string(i), kNow + 3600});
    exceptions.push_back({"com.openai.codex", "/Users/alice/Documents/Clients/client-19", kNow + 3600});
    return ESProtectionRules(zones, trusted, exceptions, kNow + 120, true,
                             {"/Users/alice/Library/Application Support/Quorrin"}, {}, std::nullopt);
}

const ESProcessFacts kCodex{"/opt/homebrew/lib/node_modules/@openai/codex/bin/codex", false, "com.openai.codex"};

void decide(benchmark::State& state, const std::string& path, const ESProcessFacts& facts) {
    const ESProtectionRules rules = makeRules();
    for (auto _ : state) {
        auto verdict = rules.decide(path, std::nullopt, true, kNow, [&]() -> const ESProcessFacts& { return facts; });
        benchmark::DoNotOptimize(verdict);
    }
}

// Every step taken: zone found, facts asked, 20 trusted entries and 10 exceptions scanned.
void BM_DecideException(benchmark::State& state) {
    decide(state, "/Users/alice/Documents/Clients/client-19/contracts/2024/offer.pdf", kCodex);
}
// Refused after the same scans (no exception covers zone 0).
void BM_DecideRefused(benchmark::State& state) {
    decide(state, "/Users/alice/Documents/Clients/client-0/contracts/2024/offer.pdf", kCodex);
}
// The common case: an open outside every zone.
void BM_DecideOutside(benchmark::State& state) {
    decide(state, "/Users/alice/Downloads/archive/2024/photos/IMG_0001.jpeg", kCodex);
}
// A path with accented letters goes through canonical composition.
void BM_DecideAccentedPath(benchmark::State& state) {
    decide(state, "/Users/alice/Documents/Clients/client-19/R\xC3\xA9sum\xC3\xA9s/offre.pdf", kCodex);
}

constexpr int kRepetitions = 10;
BENCHMARK(BM_DecideException)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecideRefused)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecideOutside)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecideAccentedPath)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
