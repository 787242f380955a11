#pragma once
// Export of the programs' log entries of the last 24 hours to a text file, for a request for
// help. The entries come from the per-program log files (LogStore), read back as the same
// JSON lines the log tool writes; LogExportFilter keeps this account's entries of the app
// and the daemon, and every entry of the Endpoint Security extension (which runs as root).
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

class LogExportFilter {
public:
    explicit LogExportFilter(std::uint32_t uid) : uid_(static_cast<std::int64_t>(uid)) {}

    // One newline-free JSON line; anything that is not an entry of our subsystems is ignored.
    void add(std::string_view line);
    // The accepted entries to write, in reading order: the extension's, and those of
    // process instances seen with this user's id and never with another's.
    std::vector<std::string> lines() const;

private:
    struct Entry {
        std::string process;  // "<bootUUID>|<pid>"
        bool fromExtension = false;
        std::string line;
    };
    std::int64_t uid_;
    std::vector<Entry> entries_;
    std::set<std::string> mine_;
    std::set<std::string> others_;
};

struct LogExport {
    static constexpr std::string_view header = "Timestamp                       (process)[PID]";
    static constexpr double window = 24 * 3600;

    // "Quorrin - journaux 2026-03-05.txt" (localised prefix), the date of `now` in UTC.
    static std::string proposedFileName(double now);
    // The file's text: the header line, then one line per entry, each ending with "\n".
    static std::string text(const std::vector<std::string>& lines);
    // The lines of the log files in `folder` between now - 24 h and now, filtered for `uid`.
    static std::vector<std::string> collect(const std::string& folder, double now, std::uint32_t uid);
    // Collects from the standard log folder and writes the text atomically to `destination`;
    // false (nothing written) when the log folder cannot be read or the file cannot be written.
    static bool writeLogs(const std::string& destination, double now);
    static bool writeLogs(const std::string& destination, const std::string& folder, double now, std::uint32_t uid);
};

}  // namespace quorrin
