/*
 * Checks how stored log entries, one JSON object per line, become the text file a user exports.
 * LogExportFilter takes raw lines one at a time and gives back the readable ones that belong to
 * the given account, or to the system extension whatever its account. LogExport adds the reading
 * of the log folder, the 24-hour limit, the heading and the writing of the file. Ownership is
 * decided per process instance, not per line, so the result is read after the last line has been
 * added.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "app/Features/Settings/LogExport.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/LogStore.hpp"
#include "tests/app/Features/Settings/SettingsTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

// Builds one stored line by plain concatenation with no escaping, so the arguments must not
// contain quotes or backslashes.
std::string entry(const std::string& subsystem, int pid, std::optional<long long> uid, const std::string& boot = "B1",
                  const std::string& type = "Default", const std::string& message = "msg") {
    std::string line = "{\"timestamp\":\"2026-03-05 10:11:12.000001+0000\",\"messageType\":\"" + type +
                       "\",\"subsystem\":\"" + subsystem + "\",\"category\":\"cat\",\"processID\":" +
                       std::to_string(pid) + ",\"processImagePath\":\"/Apps/Q.app/Contents/MacOS/QuorrinDaemon\"," +
                       "\"bootUUID\":\"" + boot + "\",\"eventMessage\":\"" + message + "\"";
    // Without a uid the key is left out altogether, which is how an entry that does not name its
    // account is made.
    if (uid) line += ",\"userID\":" + std::to_string(*uid);
    return line + "}";
}

TEST(LogExportFilter, RewritesEntriesAsOneLineWithLevelTags) {
    LogExportFilter filter(501);
    // This entry alone names account 501. It claims the instance with pid 42 and boot B1, and the
    // three entries after it are kept on that ground although they carry no uid.
    filter.add(entry("fr.quorrin.daemon", 42, 501, "B1", "Error", "échec"));
    filter.add(entry("fr.quorrin.daemon", 42, std::nullopt, "B1", "Fault", "grave"));
    filter.add(entry("fr.quorrin.daemon", 42, std::nullopt, "B1", "Info", "info"));
    filter.add(entry("fr.quorrin.daemon", 42, std::nullopt, "B1", "Debug", "debug"));
    EXPECT_EQ(filter.lines(),
              (std::vector<std::string>{
                  "2026-03-05 10:11:12.000001+0000  localhost QuorrinDaemon[42]: [fr.quorrin.daemon:cat] <Error> échec",
                  "2026-03-05 10:11:12.000001+0000  localhost QuorrinDaemon[42]: [fr.quorrin.daemon:cat] <Fault> grave",
                  "2026-03-05 10:11:12.000001+0000  localhost QuorrinDaemon[42]: [fr.quorrin.daemon:cat] info",
                  "2026-03-05 10:11:12.000001+0000  localhost QuorrinDaemon[42]: [fr.quorrin.daemon:cat] debug",
              }));
}

TEST(LogExportFilter, MissingFieldsFallBack) {
    LogExportFilter filter(501);
    // No pid, no path, no category, no timestamp; uid given so the instance is ours.
    filter.add(R"({"subsystem":"fr.quorrin.app","eventMessage":"m","userID":501})");
    // A path made of slashes has no last component to use as process name, so it falls back to "?"
    // just like a missing path, while the pid that is present is still shown.
    filter.add(R"({"subsystem":"fr.quorrin.app","eventMessage":"n","processImagePath":"///","processID":7,"userID":501})");
    EXPECT_EQ(filter.lines(), (std::vector<std::string>{"  localhost ?[-1]: [fr.quorrin.app:] m",
                                                         "  localhost ?[7]: [fr.quorrin.app:] n"}));
}

TEST(LogExportFilter, KeepsOnlyThisAccountsProcessInstancesAndTheExtension) {
    LogExportFilter filter(501);
    const char* app = "fr.quorrin.app";
    filter.add(entry(app, 10, std::nullopt, "B1", "Default", "mine-before-uid"));  // classified later
    filter.add(entry(app, 10, 501, "B1", "Default", "mine"));
    filter.add(entry(app, 11, 502, "B1", "Default", "other"));
    filter.add(entry(app, 11, std::nullopt, "B1", "Default", "other-no-uid"));
    filter.add(entry(app, 12, std::nullopt, "B1", "Default", "never-classified"));
    // One instance seen with two accounts is dropped whole: the uid 0 of the second entry also
    // takes back the first, which named 501.
    filter.add(entry(app, 13, 501, "B1", "Default", "mixed-1"));
    filter.add(entry(app, 13, 0, "B1", "Default", "mixed-2"));
    filter.add(entry(app, 14, 0xAAAAAAAA, "B1", "Default", "unknown-user"));
    // The extension's entries pass with uid 0 and with none at all, where the same entries under
    // the app's subsystem would be left out.
    filter.add(entry("fr.quorrin.endpointsecurity", 1, 0, "B1", "Default", "ext-root"));
    filter.add(entry("fr.quorrin.endpointsecurity", 2, std::nullopt, "B1", "Default", "ext-none"));
    // Same pid after a restart of the Mac: another instance, classified on its own.
    filter.add(entry(app, 10, 502, "B2", "Default", "other-boot"));
    // Not ours or malformed.
    filter.add(entry("com.other", 10, 501));
    // From here on: no message, a subsystem that is not a string, no JSON, JSON that is not an
    // object, and a line cut off in its text. Each is skipped without disturbing the entries
    // already taken.
    filter.add(R"({"subsystem":"fr.quorrin.app","userID":501})");
    filter.add(R"({"subsystem":3,"eventMessage":"x"})");
    filter.add("not json");
    filter.add("[1,2]");
    filter.add(R"({"subsystem":"fr.quorrin.app","eventMessage":"tr)");
    std::vector<std::string> messages;
    // Takes what follows the last space, which is the whole message because none of the kept
    // messages contains a space.
    for (const auto& l : filter.lines()) messages.push_back(l.substr(l.rfind(' ') + 1));
    EXPECT_EQ(messages, (std::vector<std::string>{"mine-before-uid", "mine", "ext-root", "ext-none"}));
}

TEST(LogExport, FileTextAndProposedName) {
    // 9 characters for "Timestamp", 23 spaces and 14 for "(process)[PID]" make 46; the line break
    // is added by text(), not held in the header.
    EXPECT_EQ(LogExport::header.size(), 46u);
    EXPECT_EQ(LogExport::text({}), "Timestamp                       (process)[PID]\n");
    EXPECT_EQ(LogExport::text({"a", "b"}), "Timestamp                       (process)[PID]\na\nb\n");
    Localized::setTable({});
    // 2026-03-05 23:30 UTC, whatever the local zone.
    test::SettingsTimeZone zone("Asia/Tokyo");
    // In Tokyo, nine hours ahead, this instant is already 08:30 on 6 March. A name taken from
    // local time would therefore carry the wrong day.
    EXPECT_EQ(LogExport::proposedFileName(1'772'753'400), "Quorrin - journaux 2026-03-05.txt");
}

TEST(LogExport, ReadsTheLogFilesOfTheLast24Hours) {
    test::TempDir dir;
    const double now = 1'772'753'400;
    // Writes lines with LogStore::line, the store's own format, so reading is tested against what
    // the store really produces and not against hand-made JSON.
    auto make = [](double time, const std::string& subsystem, std::int64_t uid, const std::string& message,
                   int pid = 9) {
        LogEntry e;
        e.time = time;
        e.subsystem = subsystem;
        e.category = "c";
        e.message = message;
        e.pid = pid;
        e.uid = uid;
        e.processImagePath = "/x/Quorrin";
        e.bootUUID = "B";
        return LogStore::line(e);
    };
    // 90,000 seconds are 25 hours, one more than the limit, so the first entry is left out
    // although its account matches. The line that cannot be parsed must not end the reading.
    test::writeFile(dir / "Quorrin.log.jsonl",
                    make(now - 90'000, "fr.quorrin.app", 501, "too-old") + "\n" +
                        make(now - 60, "fr.quorrin.app", 501, "recent") + "\n" + "garbage line\n");
    // The second entry has pid 10 on purpose: under pid 9 it would share the instance that the
    // entries of account 501 claim.
    test::writeFile(dir / "fr.quorrin.app.endpointsecurity.log.jsonl",
                    make(now - 30, "fr.quorrin.endpointsecurity", -1, "from-extension") + "\n" +
                        make(now - 20, "fr.quorrin.app", -1, "no-account", 10) + "\n");
    const auto lines = LogExport::collect(dir.path(), now, 501);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("] recent"));
    EXPECT_TRUE(lines[1].ends_with("] from-extension"));

    const std::string out = dir / "out.txt";
    ASSERT_TRUE(LogExport::writeLogs(out, dir.path(), now, 501));
    EXPECT_EQ(test::readFile(out), LogExport::text(lines));
    // No file can be created under this path, so the failure comes from the writing and not from
    // the reading, which has just succeeded with the same folder.
    EXPECT_FALSE(LogExport::writeLogs("/proc/forbidden/out.txt", dir.path(), now, 501));

    // No log folder: nothing is written and the export says so.
    const std::string none = dir / "none.txt";
    EXPECT_FALSE(LogExport::writeLogs(none, dir / "missing", now, 501));
    EXPECT_FALSE(std::filesystem::exists(none));
    // A folder without entries is a true, empty export.
    std::filesystem::create_directories(dir / "empty");
    // Uses the path that the failed export left absent, so the text read back must come from this
    // call. An empty export still holds the heading.
    EXPECT_TRUE(LogExport::writeLogs(none, dir / "empty", now, 501));
    EXPECT_EQ(test::readFile(none), LogExport::text({}));
}

}  // namespace
}  // namespace quorrin
