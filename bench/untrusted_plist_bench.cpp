// Information files an AI tool can write into any bundle it builds, read the way the root
// program, the app-launch observer and the inventory read them (BundleInfo::ofUntrustedBundle),
// against libplist's own parse of the same bytes in the same run:
//   - 3 MB, 2^20 elements: one array of 3-byte references to a shared integer;
//   - 3 MB, shared string: one 3 MB string referred to `references` times (default 100);
//   - the largest an untrusted bundle's file may be once expanded: 2^16 elements, and one
//     1 MiB string referred to 7 times.
// The general reader (PlistSerialization::parse, with the guard's largest bounds) is measured
// on the same bytes.
// Each measure runs in child processes of its own, so that its peak memory (the high-water
// mark of resident memory over what the child held before) is its alone.
//
//   untrusted_plist_bench [references]
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "platform/core/BundleInfo.hpp"
#include "platform/core/PlistGuard.hpp"
#include "platform/core/PlistSerialization.hpp"
#include "tests/support/BinaryPlistBuilder.hpp"

namespace {

namespace fs = std::filesystem;
using quorrin::test::BinaryPlistBuilder;

template <typename MakeItem>
std::string informationFile(std::uint64_t count, int refSize, MakeItem item) {
    return BinaryPlistBuilder::informationFile("com.bench", count, refSize, item);
}

long statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

struct Measure {
    double milliseconds = 0;
    double peakMegabytes = 0;  // over what the process held before
    bool accepted = false;
};

// Runs `once` in a child process, `rounds` times; the child reports the best time and its
// peak through a pipe.
Measure inChild(const std::function<bool()>& once, int rounds) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long before = statusKilobytes("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts from here
        Measure m;
        double best = 1e300;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            m.accepted = once();
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        m.milliseconds = best;
        m.peakMegabytes = static_cast<double>(statusKilobytes("VmHWM") - before) / 1024.0;
        if (::write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    Measure m;
    if (::read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) std::abort();
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return m;
}

// Cold: the best of five fresh processes reading once (every byte of memory is new to the
// process, as for a program's first such file). Warm: the best of five reads in one process
// (what memory it freed is there to be taken again).
struct Figures {
    Measure cold, warm;
};
Figures measure(const std::function<bool()>& once) {
    Figures f{inChild(once, 1), inChild(once, 5)};
    for (int i = 0; i < 4; ++i) {
        Measure again = inChild(once, 1);
        if (again.milliseconds < f.cold.milliseconds) f.cold = again;
    }
    return f;
}

void compare(const std::string& name, const std::string& bytes, const fs::path& scratch) {
    const fs::path bundle = scratch / (name + ".app");
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents/Info.plist", std::ios::binary) << bytes;

    const Figures own = measure([&] {
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        const bool ok = root != nullptr;
        plist_free(root);
        return ok;
    });
    auto why = quorrin::PlistGuard::refusal(bytes, quorrin::BundleInfo::kUntrustedLimits);
    const Figures ours = measure([&] { return quorrin::BundleInfo::ofUntrustedBundle(bundle.string()).has_value(); });
    // The general reader, within the guard's largest bounds (the program's own files).
    const Figures general = measure([&] { return quorrin::PlistSerialization::parse(bytes).has_value(); });

    fmt::print("{} ({:.1f} MB)\n", name, static_cast<double>(bytes.size()) / 1e6);
    auto line = [&](const char* reader, const Figures& mine, const std::string& outcome) {
        for (auto [label, theirs, m] : {std::tuple{"cold", own.cold, mine.cold}, std::tuple{"warm", own.warm, mine.warm}}) {
            fmt::print("  {:18} {}: {:8.1f} ms {:7.1f} MB peak, libplist {:8.1f} ms {:7.1f} MB peak: {:5.2f}x the time, "
                       "{:+7.1f} MB  {}\n",
                       reader, label, m.milliseconds, m.peakMegabytes, theirs.milliseconds, theirs.peakMegabytes,
                       m.milliseconds / theirs.milliseconds, m.peakMegabytes - theirs.peakMegabytes, outcome);
        }
    };
    line("ofUntrustedBundle", ours, ours.cold.accepted ? "read" : "refused: " + why.value_or("?"));
    line("parse (2^20, 16 MiB)", general, general.cold.accepted ? "read" : "refused");
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t references = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    std::string pattern = (fs::temp_directory_path() / "quorrin-plist-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path scratch = pattern;

    const std::uint64_t own = BinaryPlistBuilder::kInformationFileObjects;
    const std::uint64_t elements = quorrin::PlistGuard::kMaxExpandedObjects - own;
    const auto integer = [](BinaryPlistBuilder& b) { return b.integer(1); };
    compare("2^20 elements", informationFile(elements, 3, integer), scratch);
    const std::string threeMegabytes(3'000'000, 's');
    compare("3 MB shared string", informationFile(references, 1, [&](BinaryPlistBuilder& b) { return b.ascii(threeMegabytes); }),
            scratch);
    // The most an untrusted bundle's file may hold.
    compare("2^16 elements", informationFile(quorrin::BundleInfo::kUntrustedLimits.objects - own, 3, integer), scratch);
    const std::string mebibyte(1u << 20, 'm');
    compare("1 MiB string x 7", informationFile(7, 1, [&](BinaryPlistBuilder& b) { return b.ascii(mebibyte); }), scratch);

    fs::remove_all(scratch);
    return 0;
}
