/*
 * Turns stored log entries into a readable text file restricted to one user's processes. collect
 * reads the entries of the time window as JSON lines and feeds them to LogExportFilter, writeLogs
 * passes the result through text, and the file is then written atomically. The filter works in two
 * stages: add must have seen the whole input before lines is called, because a later entry can
 * change whether an earlier one is kept.
 */
#include "app/Features/Settings/LogExport.hpp"

#include <filesystem>

#include <unistd.h>

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/Base/Localized.hpp"
#include "platform/core/AtomicFile.hpp"
#include "platform/core/LogStore.hpp"

namespace quorrin {

namespace {

constexpr std::string_view kSubsystemPrefix = "fr.quorrin";
constexpr std::string_view kExtensionSubsystem = "fr.quorrin.endpointsecurity";
// The user id the log tool gives entries whose writer it does not know.
constexpr std::int64_t kUnknownUser = 0xAAAAAAAA;

// Gives nothing for a missing or non-numeric value, so the string "501" is not accepted. A
// floating-point value is truncated: 501.0 becomes 501.
std::optional<std::int64_t> number(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return static_cast<std::int64_t>(it->get<double>());
}

std::string text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Finds the last non-empty path component, so "/usr/bin/foo/" gives "foo". A path such as "/" has
// none and gives "?".
std::string processName(const nlohmann::json& object) {
    auto it = object.find("processImagePath");
    if (it == object.end() || !it->is_string()) return "?";
    const std::string path = it->get<std::string>();
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) last = path.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? "?" : last;
}

}  // namespace

void LogExportFilter::add(std::string_view line) {
    // With exceptions turned off, a malformed line yields a discarded value and is skipped instead
    // of ending the export.
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return;
    auto subsystemIt = object.find("subsystem");
    if (subsystemIt == object.end() || !subsystemIt->is_string()) return;
    const std::string subsystem = subsystemIt->get<std::string>();
    if (!subsystem.starts_with(kSubsystemPrefix)) return;
    auto messageIt = object.find("eventMessage");
    if (messageIt == object.end() || !messageIt->is_string()) return;

    const std::int64_t pid = number(object, "processID").value_or(-1);
    // Process ids are reused after a restart, so the boot identifier is part of the key. A missing
    // id becomes -1.
    const std::string key = text(object, "bootUUID") + "|" + std::to_string(pid);
    const bool fromExtension = subsystem == kExtensionSubsystem;
    if (!fromExtension) {
        // An entry without a known user id is still stored below, but adds no evidence about its
        // process. For uid 501, if "B|42" logs once without an id and once as 501, both entries
        // are kept; a further entry as 502 excludes all three.
        if (auto user = number(object, "userID"); user && *user != kUnknownUser) {
            if (*user == uid_) mine_.insert(key);
            else others_.insert(key);
        }
    }
    const std::string type = text(object, "messageType");
    const std::string tag = type == "Error" || type == "Fault" ? "<" + type + "> " : std::string();
    std::string rendered = text(object, "timestamp") + "  localhost " + processName(object) + "[" +
                           std::to_string(pid) + "]: [" + subsystem + ":" + text(object, "category") + "] " + tag +
                           messageIt->get<std::string>();
    entries_.push_back(Entry{key, fromExtension, std::move(rendered)});
}

std::vector<std::string> LogExportFilter::lines() const {
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e.fromExtension || (mine_.contains(e.process) && !others_.contains(e.process))) out.push_back(e.line);
    return out;
}

std::string LogExport::proposedFileName(double now) {
    // Fractions of a second are dropped. tm_year counts from 1900 and tm_mon from 0, so 126, 2 and
    // 5 become 2026-03-05.
    std::time_t t = static_cast<std::time_t>(now);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    return Localized::string("Quorrin - journaux ") +
           fmt::format("{:04d}-{:02d}-{:02d}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday) + ".txt";
}

std::string LogExport::text(const std::vector<std::string>& lines) {
    std::string out(header);
    out += '\n';
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

std::vector<std::string> LogExport::collect(const std::string& folder, double now, std::uint32_t uid) {
    LogExportFilter filter(uid);
    for (const LogEntry& entry : LogStore::readFolder(folder, now - window, now)) {
        std::string line = LogStore::line(entry);
        // Without the field, the filter treats the owner as unknown. A negative id left in the
        // line would differ from uid_ and mark the process as another user's.
        if (entry.uid < 0) {
            // The writer's account is unknown: the entry carries no user id, like the log
            // tool's entries without one.
            nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            if (object.is_object()) {
                object.erase("userID");
                // The replace handler substitutes invalid UTF-8, where the default handler would
                // throw; the indent of -1 keeps the object on one line.
                line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
        }
        filter.add(line);
    }
    return filter.lines();
}

bool LogExport::writeLogs(const std::string& destination, const std::string& folder, double now, std::uint32_t uid) {
    // Without a readable log folder there is nothing to export: a file with the header
    // alone would pass for "no entries".
    std::error_code ec;
    // Opened just to test access; the error_code overload reports failure through ec instead of
    // throwing.
    std::filesystem::directory_iterator readable(folder, ec);
    if (ec) return false;
    return AtomicFile::write(destination, text(collect(folder, now, uid)), 0644);
}

bool LogExport::writeLogs(const std::string& destination, double now) {
    return writeLogs(destination, LogStore::folder(), now, static_cast<std::uint32_t>(::getuid()));
}

}  // namespace quorrin
