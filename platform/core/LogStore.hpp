#pragma once
// The programs' log files and their reading back (for the log export).
//
// Each program appends to its own file, by default
//     $XDG_STATE_HOME/quorrin/<program>.log.jsonl    (~/.local/state/quorrin, Paths)
// (the folder can be moved with $QUORRIN_LOG_DIR, e.g. for a program run as root whose logs
// another account must read). The root program writes to the system journal under systemd,
// else to /var/log/quorrin (LogSink::openSystem). One entry a line, a JSON object with the fields of the log
// tool's newline-delimited JSON output, so the export reads both the same way:
//     {"timestamp":"2025-03-04 10:11:12.345678+0100","messageType":"Default",
//      "subsystem":"fr.quorrin.daemon","category":"lifecycle","processID":4242,
//      "userID":501,"processImagePath":"/…/QuorrinDaemon","bootUUID":"…","eventMessage":"…"}
// "timestamp" is local time with its UTC offset, to the microsecond. A line with stable
// fields (LogFields) ends with them: ,"fields":{"event":"settings-kept","user":"1000"}.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Log.hpp"

namespace quorrin {

struct LogStore {
    // The folder of the log files; empty when no home folder is known.
    static std::string folder();
    // The log file of one program ("QuorrinDaemon", "Quorrin", "fr.quorrin.app.endpointsecurity");
    // a "/" in the name becomes "_".
    static std::string defaultPath(std::string_view program);
    // The log folder of a root program that does not write to the system journal, and the
    // log file of one program there (same naming as defaultPath).
    static constexpr const char* systemFolder = "/var/log/quorrin";
    static std::string systemPath(std::string_view program);

    // Where a full log file goes: "<program>.1.log.jsonl" beside "<program>.log.jsonl" (so
    // readFolder reads both), "<path>.1" for a file with another name.
    static std::string rotatedPath(const std::string& path);
    // Where the lines that matter of a previous file are carried when it goes (a rotation
    // replaces it): each process's first line (its start-up) and the error and fault lines.
    // Where the program logs to the system journal, the journal keeps its own files.
    // "<program>.kept.log.jsonl" (read by readFolder too), "<path>.kept" for another name.
    // It holds at most the size limit of a file, its oldest lines going first.
    static std::string keptPath(const std::string& path);
    // Of a file's text (lines as line() writes them), the lines a rotation carries, in order:
    // its errors and faults, and the first line of each process that has none in `kept` (the
    // kept file's text) yet.
    static std::string linesToKeep(std::string_view text, std::string_view kept = {});

    // One entry as its line (no line break).
    static std::string line(const LogEntry& entry);
    // One line back; nothing for a torn or garbage line.
    static std::optional<LogEntry> parseLine(std::string_view line);
    // The "timestamp" text of an instant (local time) and its reading back.
    static std::string timestamp(double secondsSince1970);
    static std::optional<double> parseTimestamp(std::string_view text);

    // The entries of one file with from <= time <= to, in file order. Lines that cannot be
    // read (torn by a crash, garbage, overlong) are skipped; a missing file gives nothing.
    static std::vector<LogEntry> read(const std::string& path, double from, double to);
    // The entries of every "*.log.jsonl" file of `folder`, merged in time order.
    static std::vector<LogEntry> readFolder(const std::string& folder, double from, double to);
};

}  // namespace quorrin
