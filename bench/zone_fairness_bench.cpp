// One user cannot stall another's Protection rules: while user 60001 keeps sending 4,000
// protected folders (and 3,500 others in their place), user 60002 renews three folders of
// their own, as the daemon does every 2 seconds. Printed: user 60002's time per
// setProtection alone (the anchor) and beside the flood (median and worst), the ratio of
// the worst to one second, and what the flooding calls cost.
//
// As root the extension runs on the kernel's event source (fanotify marks); otherwise on
// the in-memory one. Run by hand: ./build/bench/zone_fairness_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnvironment.hpp"
#include "extension/Service/Extension.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/SerialQueue.hpp"
#include "extension/Kernel/InMemoryBackend.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"

namespace {

using namespace quorrin;
using Steady = std::chrono::steady_clock;

// Only the paths differ between the rule sets of this bench: the other lists stay empty and ask is
// false, so the number of zones is what sets one call's load apart from another's.
PlistValue::Dictionary rulesOf(const std::vector<std::string>& zones) {
    PlistValue::Array paths;
    for (const auto& z : zones) paths.emplace_back(z);
    PlistValue::Dictionary d;
    d["paths"] = PlistValue(std::move(paths));
    d["trusted"] = PlistValue(PlistValue::Array{});
    d["guarded"] = PlistValue(PlistValue::Array{});
    d["ancestors"] = PlistValue(PlistValue::Array{});
    d["exceptions"] = PlistValue(PlistValue::Array{});
    d["ask"] = PlistValue(false);
    return d;
}

// Builds names only, without creating the folders. The tag keeps the sets disjoint: "b" with a
// count of 3 gives root/b/project-0/secrets to root/b/project-2/secrets, and no path under "a" or
// "c" can equal one of them.
std::vector<std::string> zones(const std::string& root, const std::string& tag, int count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(root + "/" + tag + "/project-" + std::to_string(i) + "/secrets");
    return out;
}

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

struct Figures {
    double median = 0, worst = 0;
};

// Needs rounds of at least 1, since the median and the worst are read from the sorted times
// without a check for an empty list; main passes 5 or more.
Figures measure(Extension& ext, const PlistValue& mine, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Steady::now();
        setProtection(ext, 60002, mine, 120);
        times.push_back(seconds(Steady::now() - start));
        // The pause comes after the time is taken, so it spaces the calls out without counting in
        // them.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle values: 200 rounds give times[100],
    // the 101st smallest.
    return {times[times.size() / 2], times.back()};
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 5, like any smaller count.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    LogSink::closeFile();
    const bool root = ::geteuid() == 0;

    // mkdtemp writes the final name over the X's, hence a writable array and not a string literal.
    char pattern[] = "/tmp/quorrin-zones-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string home = pattern;

    std::shared_ptr<es::Backend> backend;
    if (root) {
        es::LinuxBackend::Options options;
        options.log = [](LogLevel, const LogFields&, std::string_view, const std::vector<LogArg>&) {};
        backend = es::LinuxBackend::make(options);
    } else {
        backend = es::InMemoryBackend::make({});
    }
    auto started = startExtension(bench::environmentWith(std::move(backend)));
    // A skipped run still returns 0, so a caller cannot tell it from a measured one by the exit
    // status.
    if (!started || !(*started)->sharedAuthClient) {
        std::printf("skipped: the extension's authorisation client could not start\n");
        std::filesystem::remove_all(home);
        return 0;
    }
    Extension& ext = **started;
    std::printf("event source: %s\n", root ? "kernel (fanotify)" : "in-memory (not root)");

    const PlistValue mine(rulesOf(zones(home, "b", 3)));
    // Taken before the flood thread exists: this is the divisor of the printed median ratio.
    const Figures alone = measure(ext, mine, rounds);

    const PlistValue big(rulesOf(zones(home, "a", 4000)));
    const PlistValue other(rulesOf(zones(home, "c", 3500)));
    std::atomic<bool> stop{false};
    std::atomic<int> floods{0};
    std::atomic<double> floodWorst{0};
    std::thread flood([&] {
        bool first = true;
        while (!stop.load()) {
            const auto start = Steady::now();
            // Alternating two disjoint sets makes each call after the first replace the whole
            // list, 4,000 folders by 3,500 or the reverse, instead of renewing the same one.
            setProtection(ext, 60001, first ? big : other, 120);
            const double t = seconds(Steady::now() - start);
            // A separate load and store is enough because this thread is the only writer.
            if (t > floodWorst.load()) floodWorst.store(t);
            first = !first;
            floods.fetch_add(1);
        }
    });
    const Figures beside = measure(ext, mine, rounds);
    stop.store(true);
    // The thread uses ext, both rule sets and the counters by reference, so it must end before
    // they are printed and before the extension stops.
    flood.join();

    std::printf("setProtection of user 60002, alone:           median %.3f ms, worst %.3f ms\n", alone.median * 1e3,
                alone.worst * 1e3);
    std::printf("same, while user 60001 sends 4000/3500 zones: median %.3f ms, worst %.3f ms (%d flooding calls, "
                "each at most %.1f ms)\n",
                beside.median * 1e3, beside.worst * 1e3, floods.load(), floodWorst.load() * 1e3);
    // The worst time is already in seconds, so it is its own ratio to one second: 0.0123 here is
    // the 12.3 ms printed above.
    std::printf("ratio median beside/alone: %.2f; worst beside / 1 s: %.4f (%s)\n", beside.median / alone.median,
                beside.worst, beside.worst < 1.0 ? "within a second" : "OVER a second");
    ext.stop();
    std::filesystem::remove_all(home);
    return 0;
}
