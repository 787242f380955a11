/*
 * Drives log entries from a format string with public and private values, through the sink, out to
 * a file, an observer, a journal socket or standard error, and back through the store that parses
 * the lines. The sink's outputs are static state shared by the whole process, so a test opens what
 * it needs and the fixture closes the file and clears the observer afterwards. Entries reach the
 * sink through a logger, which decides from the level whether the values are built at all. Tests
 * of the line format and of reading skip the sink: they build entries by hand and compare text,
 * times and order.
 */
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TempFolder.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/LogStore.hpp"

namespace quorrin {
namespace {

using test::TempFolder;

// Values are matched to placeholders by position, and a private value is hidden only when redact
// is true: the two "path {}" rows differ in that flag alone. In the "{}{}" row the output "{}"
// comes from two values, "{" and "}", side by side, and is not taken for a third placeholder.
TEST(LogRender, SinglePassSubstitution) {
    struct Case {
        const char* format;
        std::vector<LogArg> args;
        bool redact;
        std::string expected;
    };
    const Case cases[] = {
        {"a {} b {}", {pub(1), pub("x")}, true, "a 1 b x"},
        // Substituted text is never read again for placeholders.
        {"[{}] {}", {pub("{}"), pub("%@ %d")}, true, "[{}] %@ %d"},
        {"{}{}", {pub("{"), pub("}")}, true, "{}"},
        {"path {}", {priv("/Users/me/secret")}, true, "path <private>"},
        {"path {}", {priv("/Users/me/secret")}, false, "path /Users/me/secret"},
        // Too few values: the placeholder stays; too many: the rest are ignored.
        {"{} and {}", {pub("one")}, true, "one and {}"},
        {"none", {pub("extra")}, true, "none"},
        {"%@ %d {", {}, true, "%@ %d {"},
    };
    // The format is printed with a failure because nothing else tells which row broke; EXPECT lets
    // the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(LogSink::render(c.format, c.args, c.redact), c.expected) << c.format;
}

class LogFileTest : public testing::Test {
protected:
    // The observers set by these tests capture local variables by reference, so one left in the
    // static sink would be called with references to a finished test's stack. An open file would
    // likewise receive the entries of the next test.
    void TearDown() override {
        LogSink::closeFile();
        LogSink::setObserver({});
    }
    // As a member of the fixture the folder is destroyed after TearDown has run, so the sink has
    // closed its file by then.
    TempFolder dir;
};

TEST_F(LogFileTest, PrivateValuesNeverReachTheFileOrObserver) {
    // The test does not make the Logs folder itself: opening the file has to cope with a parent
    // that is not there yet.
    std::string path = dir / "Logs/QuorrinDaemon.log.jsonl";
    ASSERT_TRUE(LogSink::openFile(path));
    std::vector<LogEntry> seen;
    LogSink::setObserver([&](const LogEntry& e) { seen.push_back(e); });

    // The placeholders take the values in order: the private path becomes <private>, then come
    // "Code" and 3, which gives "[fsevents] <private> in Code (3 events)" for both the observer
    // and the file.
    Logger("fr.quorrin.daemon", "activity.zones").error("[fsevents] {} in {} ({} events)",
                                                         {priv("/home/me/.ssh/id_rsa"), pub("Code"), pub(3)});
    LogSink::closeFile();

    std::string file = TempFolder::readText(path);
    // The raw text is searched rather than the parsed message, so the private value would be
    // noticed in whichever field of the line it turned up.
    EXPECT_EQ(file.find("id_rsa"), std::string::npos) << file;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "[fsevents] <private> in Code (3 events)");

    // Times are seconds since 1970, so 0 to 1e12 takes in whatever the clock says now.
    auto back = LogStore::read(path, 0, 1e12);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].message, "[fsevents] <private> in Code (3 events)");
    EXPECT_EQ(back[0].subsystem, "fr.quorrin.daemon");
    EXPECT_EQ(back[0].category, "activity.zones");
    EXPECT_EQ(back[0].level, LogLevel::error);
    EXPECT_EQ(back[0].pid, static_cast<int>(::getpid()));
    EXPECT_EQ(back[0].uid, static_cast<std::int64_t>(::getuid()));
    EXPECT_FALSE(back[0].processImagePath.empty());
    // The file keeps the time as text with six decimals, so the value read back may differ from
    // the observed double by a fraction of a microsecond; exact equality would fail at random.
    EXPECT_NEAR(back[0].time, seen[0].time, 1e-5);
}

// Values passed as a function are built only for a level that something stores: debug
// entries reach the observer only, the other levels the file too.
TEST_F(LogFileTest, ValuesBuiltOnlyForAStoredLevel) {
    // The logger is made before a file or an observer is set and is used throughout, so whether a
    // level is stored has to be looked up at each call and not fixed when the logger is built.
    Logger logger("fr.quorrin.endpointsecurity", "client");
    int built = 0;
    // Counting the calls shows whether the values were built, which the log output alone could not
    // tell for an entry that is dropped.
    auto values = [&] {
        ++built;
        return std::vector<LogArg>{pub(1)};
    };
    logger.debug("nothing stores it {}", values);
    logger.log(LogLevel::notice, "nothing stores it {}", values);
    EXPECT_FALSE(logger.enabled(LogLevel::notice));
    EXPECT_EQ(built, 0);

    ASSERT_TRUE(LogSink::openFile(dir / "levels.log.jsonl"));
    // With the file open and no observer, a debug entry still has no taker: the count stays at 0,
    // while the notice below raises it to 1.
    logger.debug("the file keeps no debug entry {}", values);
    EXPECT_EQ(built, 0);
    logger.log(LogLevel::notice, "kept {}", values);
    EXPECT_EQ(built, 1);

    std::vector<std::string> seen;
    LogSink::setObserver([&](const LogEntry& e) { seen.push_back(e.message); });
    // The observer is the one taker of this entry, as the file refuses debug. The count goes from
    // 1 to 2, so the values are built once for the entry.
    logger.debug("observed {}", values);
    EXPECT_EQ(built, 2);
    EXPECT_EQ(seen, std::vector<std::string>{"observed 1"});
}

// The process id is read once, so a forked child must not go on writing its parent's.
TEST_F(LogFileTest, ForkedChildWritesItsOwnProcessID) {
    std::string path = dir / "fork.log.jsonl";
    ASSERT_TRUE(LogSink::openFile(path));
    Logger logger("fr.quorrin.daemon", "lifecycle");
    // Logging before the fork makes sure that the process id has already been read in the parent,
    // the state in which a child could inherit a stale one.
    logger.notice("parent");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes through the sink it inherited. It then leaves with _exit, which runs no
        // destructors or exit handlers, so it neither goes on with the remaining tests nor touches
        // the parent's folder.
        logger.notice("child");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Waiting for the child first fixes the order of the two lines, parent then child. The sink is
    // still open here, so an entry has to be readable without closing the file.
    auto back = LogStore::read(path, 0, 1e12);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].pid, static_cast<int>(::getpid()));
    EXPECT_EQ(back[1].message, "child");
    EXPECT_EQ(back[1].pid, static_cast<int>(child));
}

// Under systemd each entry is one message of the journal's own protocol, its fields among
// the journal's; where the journal's socket cannot be reached, a line on standard error.
TEST_F(LogFileTest, TheJournalGetsEachEntryWithItsFields) {
    // The test plays the journal: it binds a datagram socket of its own, on which one received
    // message is one entry.
    const std::string socketPath = dir / "journal.socket";
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(journal, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy writes no terminator; the zeroed structure supplies it, as long as the path is shorter
    // than sun_path.
    socketPath.copy(address.sun_path, socketPath.size());
    // The socket must be bound before openJournal is called, since a path where nobody listens
    // leads to the standard error output tested further down.
    ASSERT_EQ(::bind(journal, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(LogSink::openJournal(socketPath, "fr.quorrin.app.endpointsecurity"));
    Logger logger("fr.quorrin.endpointsecurity", "client");
    // Field names get the prefix QUORRIN_, upper case and an underscore for the space, so "odd
    // key" is sent as QUORRIN_ODD_KEY. Its value holds a line break and so needs the protocol's
    // other form, built below.
    logger.error({{"event", "answer"}, {"reason", "tool-process"}, {"odd key", "two\nlines"}}, "accès refusé : {}",
                 {priv("/home/u/secret")});
    logger.notice("sans champs\nsur deux lignes");
    // The messages already sent stay queued at the receiving socket, so the sink can be closed
    // before they are read.
    LogSink::closeFile();
    std::vector<std::string> received;
    char buffer[4096];
    // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop; a blocking call
    // would hang there. The length n is passed on because a message can hold nul bytes, as the
    // size field below does.
    for (ssize_t n; (n = ::recv(journal, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) received.emplace_back(buffer, n);
    ::close(journal);
    // A value with a line break cannot be sent as NAME=value, where the break would end it. It
    // goes as the name, a line break, the size as 64 bits with the lowest byte first, the bytes
    // themselves and a closing line break.
    std::string twoLines = "QUORRIN_ODD_KEY\n";
    // "two\nlines" is 3 + 1 + 5 = 9 bytes, so the size is one byte of 9 followed by seven of 0.
    for (std::uint64_t size = 9, i = 0; i < 8; ++i) twoLines += static_cast<char>(i == 0 ? size : 0);
    twoLines += "two\nlines\n";
    // Error is sent as priority 3 and notice as 5. The line break in the second message becomes a
    // space, so MESSAGE can keep the simple form, whereas a field keeps its value byte for byte.
    EXPECT_EQ(received,
              (std::vector<std::string>{"PRIORITY=3\nSYSLOG_IDENTIFIER=fr.quorrin.app.endpointsecurity\n"
                                        "MESSAGE=[fr.quorrin.endpointsecurity:client] accès refusé : <private>\n"
                                        "QUORRIN_EVENT=answer\nQUORRIN_REASON=tool-process\n" +
                                            twoLines,
                                        "PRIORITY=5\nSYSLOG_IDENTIFIER=fr.quorrin.app.endpointsecurity\n"
                                        "MESSAGE=[fr.quorrin.endpointsecurity:client] sans champs sur deux lignes\n"}));

    // No journal listening there: the line on standard error, as before.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Standard error is the pipe just while openJournal runs, and is put back before anything is
    // logged. The line still arrives in the pipe, so the sink has to take its own copy of the
    // descriptor when it opens.
    const int savedError = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    const bool opened = LogSink::openJournal(dir / "nobody.socket", "x");
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::close(pipeFds[1]);
    ASSERT_TRUE(opened);
    // The fields of this entry do not appear in the line on standard error: it holds the priority
    // as "<5>", the logger's name and the message.
    logger.notice(logEvent("settings-kept"), "réglages gardés");
    LogSink::closeFile();
    // The test's write end and the sink are closed by now, so a line that was never written shows
    // as end of file, n = 0, and not as a read that waits for ever.
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    ::close(pipeFds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "<5>[fr.quorrin.endpointsecurity:client] réglages gardés\n");
}

// The line carries the fields of the log tool's JSON output, as the export reads them.
TEST(LogStoreLine, FieldsAndRoundTrip) {
    LogEntry e{1700000000.123456, "fr.quorrin.app", "xpc", LogLevel::fault, "line\nwith \"quotes\" é", 42, 501,
               "/Applications/Quorrin.app/Contents/MacOS/Quorrin", "boot-1", {}, true,
               LogFields{{"event", "settings-kept"}, {"user", "1000"}, {"note", "a\n\"b\""}}};
    std::string line = LogStore::line(e);
    // The message and a field hold line breaks, which have to be escaped: readers split the file
    // at line breaks, so an entry must fill exactly one line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["fields"], nlohmann::json({{"event", "settings-kept"}, {"user", "1000"}, {"note", "a\n\"b\""}}));
    EXPECT_EQ(j["messageType"], "Fault");
    EXPECT_EQ(j["processID"], 42);
    EXPECT_EQ(j["userID"], 501);
    EXPECT_TRUE(j["timestamp"].is_string());
    auto back = LogStore::parseLine(line);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->time, e.time, 1e-6);
    // The time has been compared with a tolerance; copying it over lets the comparison below
    // demand exact equality of the other members.
    back->time = e.time;
    EXPECT_EQ(*back, e);
    // Fields that are not texts are not this program's: left out.
    auto odd = LogStore::parseLine(R"({"timestamp":1,"subsystem":"s","eventMessage":"m","fields":{"a":1,"b":"x"}})");
    // The line has a number for its timestamp and no level, category or process, and is accepted
    // all the same. Of its fields, "a" is dropped for its number and "b" stays: one bad field does
    // not cost the entry.
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->fields, (LogFields{{"b", "x"}}));
}

TEST(LogStoreLine, SameBytesAsTheJSONLibraryForEveryKindOfText) {
    // The texts cover escapes, control characters, text beyond ASCII and several kinds of
    // malformed UTF-8. The explicit length keeps the embedded nul, at which a plain literal would
    // end; 13 is the 12 characters plus the literal's own terminator, so that text also ends in a
    // nul.
    const std::string texts[] = {
        "plain", "quote \" backslash \\ slash /", std::string("controls \b\t\n\f\r \x01\x1f\x7f end"),
        std::string("nul \0 inside", 13), "français : é à ç 🙂 \xe2\x80\xa8", "bad \xff byte", "cut \xc3",
        "overlong \xc0\xaf", "surrogate \xed\xa0\x80", "above \xf4\x90\x80\x80", "",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        LogEntry e;
        e.time = 1700000000.25;
        e.subsystem = "fr.quorrin.daemon";
        e.category = text;
        e.level = LogLevel::error;
        e.message = "[x] " + text;
        e.pid = 42;
        e.uid = -1;
        e.processImagePath = "/p/" + text;
        e.bootUUID = "b";
        // The text serves as a value and as a name, since both have to be escaped alike.
        e.fields = {{"event", text}, {text, "v"}};
        // The ordered variant keeps members in the order of insertion, so the assignments below
        // also fix the order of the members in the line; the plain json type would sort them.
        nlohmann::ordered_json j;
        j["timestamp"] = LogStore::timestamp(e.time);
        j["messageType"] = rawValue(e.level);
        j["subsystem"] = e.subsystem;
        j["category"] = e.category;
        j["processID"] = e.pid;
        j["userID"] = e.uid;
        j["processImagePath"] = e.processImagePath;
        j["bootUUID"] = e.bootUUID;
        j["eventMessage"] = e.message;
        j["fields"]["event"] = text;
        j["fields"][text] = "v";
        // The arguments ask for a single line (-1), for UTF-8 left as it is (false) and for a
        // replacement character where bytes are not valid UTF-8; by default dump would throw on
        // those.
        EXPECT_EQ(LogStore::line(e), j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

TEST(LogStoreLine, Timestamps) {
    // The text is in local time, so the zone is pinned to make the expected strings hold on any
    // machine.
    ASSERT_EQ(::setenv("TZ", "Europe/Paris", 1), 0);
    ::tzset();
    EXPECT_EQ(LogStore::timestamp(1700000000.5), "2023-11-14 23:13:20.500000+0100");
    // A time before 1970 has to be rounded down to the whole second: -0.25 is second -1 plus 0.75,
    // hence 59.75. Cutting towards zero would leave a negative fraction.
    EXPECT_EQ(LogStore::timestamp(-0.25), "1970-01-01 00:59:59.750000+0100");
    ::unsetenv("TZ");
    ::tzset();
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // The offset is subtracted to get UTC: 17:13:20.25-05:00 is 22:13:20.25Z, the same second as
    // the row above it. An offset is required, month 13 and a point without digits are refused,
    // and so is text after the offset.
    const Case cases[] = {
        {"2023-11-14 23:13:20.500000+0100", 1700000000.5},
        {"2023-11-14 22:13:20Z", 1700000000.0},
        {"2023-11-14T17:13:20.25-05:00", 1700000000.25},
        {"2023-11-14 23:13:20.500000", std::nullopt},  // no offset
        {"2023-13-14 23:13:20Z", std::nullopt},
        {"2023-11-14 23:13:20.+0100", std::nullopt},
        {"2023-11-14 23:13:20+0100x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = LogStore::parseTimestamp(c.text);
        // ASSERT stops the test on a mismatch, so below, a time that was parsed implies that an
        // expected one exists to be dereferenced.
        ASSERT_EQ(t.has_value(), c.expected.has_value()) << c.text;
        if (t) {
            EXPECT_NEAR(*t, *c.expected, 1e-6) << c.text;
        }
    }
}

TEST_F(LogFileTest, ReadsTimeRangeSkippingTornAndGarbageLines) {
    std::string path = dir / "x.log.jsonl";
    auto entry = [](double t, std::string msg) {
        return LogEntry{t, "fr.quorrin.daemon", "lifecycle", LogLevel::notice, std::move(msg), 7, 1000, "/d", "b", {}, true, {}};
    };
    std::string full = LogStore::line(entry(100, "early")) + "\n" + LogStore::line(entry(200, "in range")) + "\n";
    std::string torn = LogStore::line(entry(250, "torn"));
    // Half a line is JSON that stops in the middle, so it does not parse; the line break added
    // after it keeps the damage from reaching the next entry.
    torn.resize(torn.size() / 2);
    full += torn + "\n";                                        // a crash cut this line short
    full += "not json at all\n\n{\"eventMessage\": 3}\n[1,2]\n";  // garbage of several kinds
    // 3 << 20 is 3,145,728 characters without a break. The entry "edge" placed after it shows that
    // reading picks up again at the next line.
    full += std::string(3 << 20, 'x') + "\n";                   // an overlong line
    full += LogStore::line(entry(300, "edge")) + "\n";
    full += LogStore::line(entry(301, "after"));  // last line without its line break
    TempFolder::writeText(path, full);

    auto all = LogStore::read(path, 0, 1000);
    std::vector<std::string> messages;
    for (auto& e : all) messages.push_back(e.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"early", "in range", "edge", "after"}));

    // Of the times 100, 200, 300 and 301, the first and the last fall outside and both limits stay
    // in.
    auto range = LogStore::read(path, 200, 300);  // both ends included
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(range[0].message, "in range");
    EXPECT_EQ(range[1].message, "edge");

    // A file that does not exist reads as no entries, not as an error.
    EXPECT_TRUE(LogStore::read(dir / "missing.log.jsonl", 0, 1000).empty());
}

TEST_F(LogFileTest, ReadFolderMergesProgramsInTimeOrder) {
    auto line = [](double t, const char* subsystem) {
        return LogStore::line(LogEntry{t, subsystem, "c", LogLevel::info, "m", 1, 1, "", "", {}, true, {}}) + "\n";
    };
    // The times interleave, 1 and 3 in one file and 2 and 4 in the other, so putting one file
    // after the other would give 1, 3, 2, 4 and fail.
    TempFolder::writeText(dir / "QuorrinDaemon.log.jsonl", line(1, "fr.quorrin.daemon") + line(3, "fr.quorrin.daemon"));
    TempFolder::writeText(dir / "Quorrin.log.jsonl", line(2, "fr.quorrin.app") + line(4, "fr.quorrin.app"));
    // This line is valid and its time 0 lies in the range read below, so the file's name is what
    // keeps it out; otherwise there would be five entries.
    TempFolder::writeText(dir / "notes.txt", line(0, "other"));
    auto all = LogStore::readFolder(dir.path(), 0, 10);
    ASSERT_EQ(all.size(), 4u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].time, static_cast<double>(i + 1));
    EXPECT_EQ(all[1].subsystem, "fr.quorrin.app");
}

TEST(LogStorePaths, DefaultPathUnderHomeOrOverride) {
    const char* oldHome = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = oldHome ? oldHome : "";
    ::unsetenv("QUORRIN_LOG_DIR");
    ::setenv("HOME", "/tmp/home-x", 1);
    EXPECT_EQ(LogStore::defaultPath("QuorrinDaemon"), "/tmp/home-x/.local/state/quorrin/QuorrinDaemon.log.jsonl");
    // Each slash in the name becomes an underscore, so "../a/b" gives the file name
    // ".._a_b.log.jsonl" inside the log folder and cannot climb out of it.
    EXPECT_EQ(LogStore::defaultPath("../a/b"), "/tmp/home-x/.local/state/quorrin/.._a_b.log.jsonl");
    EXPECT_EQ(LogStore::systemPath("fr.quorrin.app.endpointsecurity"),
              "/var/log/quorrin/fr.quorrin.app.endpointsecurity.log.jsonl");
    ::setenv("QUORRIN_LOG_DIR", "/var/log/quorrin", 1);
    // The override names the folder itself: nothing is appended to it but the file name.
    EXPECT_EQ(LogStore::defaultPath("fr.quorrin.app.endpointsecurity"),
              "/var/log/quorrin/fr.quorrin.app.endpointsecurity.log.jsonl");
    ::unsetenv("QUORRIN_LOG_DIR");
    if (oldHome) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
}  // namespace quorrin
