// The activity journal at start-up and under appends, each against an anchor measured in
// the same run:
//   load     a journal of 1,000,000 lines loaded by a fresh process (time and peak memory)
//            against reading the same tail of bytes raw;
//   append   100,000 records added with the program's log file open (records/s) against
//            the same bytes written raw, one open-write-close per line.
// Targets: load <= 0.2 s and <= 40 MB peak; >= 50,000 records/s.
//   ./journal_bench [lines]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/BenchSupport.hpp"
#include "daemon/Service/ActivityEventCollector.hpp"
#include "platform/core/Log.hpp"

extern char** environ;

namespace {

using namespace quorrin;
using Clock = std::chrono::steady_clock;

using quorrin::bench::benchRecord;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Loads the journal in this (fresh) process.
int loadOnly(const char* path) {
    auto start = Clock::now();
    ActivityEventCollector store(path, [](const std::string&, std::string_view) { return true; });
    double t = seconds(Clock::now() - start);
    std::printf("%.6f %lld\n", t, static_cast<long long>(store.fileLineCount()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return loadOnly(argv[2]);
    const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;

    char pattern[] = "/tmp/qjournal-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string journal = dir + "/events.jsonl";

    // --- load ---
    {
        std::string buffer;
        FILE* out = std::fopen(journal.c_str(), "w");
        for (long i = 0; i < lines; ++i) {
            buffer = benchRecord(static_cast<int>(i)).jsonLine();
            buffer.push_back('\n');
            std::fwrite(buffer.data(), 1, buffer.size(), out);
        }
        std::fclose(out);
    }
    const auto size = std::filesystem::file_size(journal);
    // Anchor: the kept tail (5,000 lines) read raw.
    std::size_t tailBytes = 0;
    {
        auto start = Clock::now();
        int fd = ::open(journal.c_str(), O_RDONLY);
        std::string tail(std::min<std::uintmax_t>(size, 5000 * 400), '\0');
        tailBytes = static_cast<std::size_t>(::pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())));
        ::close(fd);
        double anchor = seconds(Clock::now() - start);
        // The store in a fresh process (run on a copy: loading trims the journal).
        std::filesystem::copy_file(journal, journal + ".copy");
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::string copy = journal + ".copy";
        char* childArgv[] = {self.data(), const_cast<char*>("--load"), copy.data(), nullptr};
        int pipefd[2];
        if (::pipe(pipefd) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, childArgv, environ) != 0) return 1;
        ::close(pipefd[1]);
        char text[128] = {};
        ssize_t got = ::read(pipefd[0], text, sizeof text - 1);
        ::close(pipefd[0]);
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        double loadTime = 0;
        long long kept = 0;
        if (got <= 0 || std::sscanf(text, "%lf %lld", &loadTime, &kept) != 2) return 1;
        std::printf("load   %ld lines (%.1f MB): %.4f s, peak %.1f MB, %lld kept; anchor raw tail read (%zu bytes) "
                    "%.6f s; ratio %.1f\n",
                    lines, size / 1e6, loadTime, usage.ru_maxrss / 1024.0, kept, tailBytes, anchor,
                    anchor > 0 ? loadTime / anchor : 0.0);
    }
    std::filesystem::remove(journal);
    std::filesystem::remove(journal + ".copy");

    // --- append ---
    {
        constexpr int kRecords = 100'000;
        LogSink::openFile(dir + "/QuorrinDaemon.log.jsonl");
        std::vector<std::string> bytes;
        bytes.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) bytes.push_back(benchRecord(i).jsonLine() + "\n");

        // Anchor: the same lines, one open-write-close each.
        const std::string raw = dir + "/raw.jsonl";
        auto start = Clock::now();
        for (const auto& line : bytes) {
            int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
        double anchor = seconds(Clock::now() - start);

        ActivityEventCollector store(dir + "/append.jsonl");
        start = Clock::now();
        for (int i = 0; i < kRecords; ++i) store.add(benchRecord(i));
        double t = seconds(Clock::now() - start);
        LogSink::closeFile();
        std::printf("append %d records with the log file open: %.0f records/s (%.3f s); anchor raw open-write-close "
                    "%.0f lines/s (%.3f s); ratio %.2f\n",
                    kRecords, kRecords / t, t, kRecords / anchor, anchor, t / anchor);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
