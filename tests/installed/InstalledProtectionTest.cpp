// Protection of the installed package, checked from inside the container that
// scripts/installed-check.sh boots: the root program run by its system service, the user's
// daemon by its user unit, and the check's helpers (an opener under an AI tool's name and its
// own, a shell under a tool's name, the app's stand-in) in the folder the script shares.
// The script sets the container up (package, user, settings, trust record, rules in force)
// and runs this program as root there; what it says of each check is gtest's.
//
// Every check reads a state: what a program answered (an open's errno, the app's stand-in's
// reply), the unit's status line, the system journal's fields (QUORRIN_<KEY>), the daemon's
// journal records (their "facts"), the files themselves. A wait polls such a state until it
// holds; its limit only ends a check that would never pass.
//
// Environment: QUORRIN_CHECK_USER, QUORRIN_CHECK_UID, QUORRIN_CHECK_HOME (the user's),
// QUORRIN_CHECK_TRUST (the trust record folder named to the user's manager),
// QUORRIN_CHECK_UNIT (the system unit), QUORRIN_CHECK_HELPERS (the shared folder),
// QUORRIN_CHECK_CONNECTOR_MUTE=1 where the kernel's process connector reports nothing;
// for the restarts, QUORRIN_CHECK_UPGRADE (the upgrade package, as the container sees it),
// QUORRIN_CHECK_APP (the app's command) and QUORRIN_CHECK_LET_THROUGH_ALLOWED (accesses a
// tool may get through a restart; 0); for the release's steps, QUORRIN_CHECK_PACKAGE (the
// build's package) and QUORRIN_CHECK_RELEASE (the release users have); for the boot,
// QUORRIN_CHECK_EARLY (what the user's early tool wrote); for the trust record,
// QUORRIN_CHECK_DAEMON (the installed daemon) and QUORRIN_CHECK_IDENTITIES (the package's
// identity record). The helpers' folder holds tool-loop.sh, the tool's loop of reads and
// appends.
// A check the container cannot hold prints "limit <what>" on a line of its own.
//
//   installed_protection_test --write-trust-record   writes the trust record (the app's
//       stand-in and the installed daemon, by their files' hashes) and exits: the script's
//       set-up and the checks below make it the same way.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Container {
    std::string user = env("QUORRIN_CHECK_USER");
    std::string uid = env("QUORRIN_CHECK_UID");
    std::string home = env("QUORRIN_CHECK_HOME");
    std::string trust = env("QUORRIN_CHECK_TRUST");
    std::string unit = env("QUORRIN_CHECK_UNIT");
    std::string helpers = env("QUORRIN_CHECK_HELPERS");
    bool connectorMute = env("QUORRIN_CHECK_CONNECTOR_MUTE") == "1";
    std::string upgrade = env("QUORRIN_CHECK_UPGRADE");
    std::string app = env("QUORRIN_CHECK_APP");
    long letThroughAllowed = std::strtol(env("QUORRIN_CHECK_LET_THROUGH_ALLOWED").c_str(), nullptr, 10);
    std::string package = env("QUORRIN_CHECK_PACKAGE");
    std::string release = env("QUORRIN_CHECK_RELEASE");
    std::string early = env("QUORRIN_CHECK_EARLY");
    std::string daemon = env("QUORRIN_CHECK_DAEMON");
    std::string identities = env("QUORRIN_CHECK_IDENTITIES");

    std::string tool() const { return helpers + "/bin/claude"; }          // the opener, named claude
    std::string toolShell() const { return helpers + "/tool/claude"; }    // a shell named claude
    std::string appClient() const { return helpers + "/bin/e2e_app_client"; }
    std::string secret() const { return home + "/Secrets/doc.txt"; }
    std::string settings() const { return home + "/.config/quorrin/protection.json"; }
    std::string events() const { return home + "/.local/share/quorrin/events.jsonl"; }
    std::string unitName() const { return unit.substr(0, unit.rfind(".service")); }
};

const Container& container() {
    static const Container s;
    return s;
}

struct Ran {
    int status = -1;
    std::string out;  // standard output and error
};

// Runs a program (no shell), its output read whole.
Ran run(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Ran ran;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ran.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

// A command as the check's user, started by that user's systemd manager (a transient unit
// in its app.slice, as a desktop starts programs).
Ran asUser(int seconds, std::vector<std::string> command) {
    const Container& s = container();
    std::vector<std::string> argv{"setpriv", "--reuid=" + s.uid, "--regid=" + s.uid, "--init-groups", "--", "env",
                                  "HOME=" + s.home, "USER=" + s.user, "XDG_RUNTIME_DIR=/run/user/" + s.uid,
                                  "timeout", "-k", "5", std::to_string(seconds), "systemd-run", "--user", "--quiet",
                                  "--wait", "--pipe", "--collect",
                                  "-p", "Environment=QUORRIN_TRUSTED_IDENTITIES=" + s.trust, "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return run(argv);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The state polled until it holds, or false once `limit` has passed.
bool eventually(const std::function<bool()>& state, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (state()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(200ms);
    }
}

std::string statusText() { return trimmed(run({"systemctl", "show", "-P", "StatusText", container().unit}).out); }
std::string protectionSaid() { return trimmed(asUser(20, {container().appClient(), "protection"}).out); }

// The user's rules with `folders` protected folders in force: the root program's status line
// says so for this user, and the daemon's ping says the root program answered that it
// applied them.
bool rulesIn(int folders) {
    const std::string mine = "utilisateur " + container().uid + " : " + std::to_string(folders) + " dossier(s) protégé(s)";
    std::string status = statusText();
    const std::string head = "mode Protection : ";
    if (!status.starts_with(head)) return false;
    status.erase(0, head.size());
    bool said = false;
    for (std::size_t at = 0; at <= status.size();) {
        const std::size_t end = std::min(status.find(" ; ", at), status.size());
        said = said || status.substr(at, end - at) == mine;
        at = end + 3;
    }
    return said && protectionSaid().starts_with("protection linked yes applied yes zones " + std::to_string(folders) +
                                                " daemon ");
}

std::string serviceJournal() {
    return run({"journalctl", "--no-pager", "-o", "cat", "-n", "40", "-u", container().unit}).out;
}

// The system journal holds an entry of this boot that these options and fields match.
bool journalHolds(std::vector<std::string> matches) {
    std::vector<std::string> argv{"journalctl", "--no-pager", "-o", "cat", "-b"};
    argv.insert(argv.end(), matches.begin(), matches.end());
    return !trimmed(run(argv).out).empty();
}

// The daemon's journal records for which `keep` holds.
std::size_t recordsWhere(const std::function<bool(const nlohmann::json&)>& keep) {
    std::ifstream in(container().events());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && keep(record)) ++n;
    }
    return n;
}

std::string field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string factOf(const nlohmann::json& record, const char* key) {
    const auto facts = record.find("facts");
    return facts != record.end() && facts->is_object() ? field(*facts, key) : "";
}

// The tool's name as the daemon's journal records it (Shared/Core/AIToolCatalog.cpp).
constexpr const char* kToolApp = "Claude Code";

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string("(unreadable)");
}

// Written by a program the user's manager started, which lives on a moment after its change
// (where the connector is mute, a writer that has ended cannot be told from a tool's, and
// its change to the settings would never be accepted). The shell writes the file itself.
void userWrites(const std::string& path, const std::string& text) {
    asUser(20, {"/bin/sh", "-c", "printf '%s' \"$2\" > \"$1\" && sleep 1.5", "_", path, text});
}

// The settings as the script wrote them, read before any check changes them.
const std::string& keptSettings() {
    static const std::string kept = contents(container().settings());
    return kept;
}

void limit(const std::string& what) { std::cout << "limit " << what << std::endl; }

// The trust record named to the user's manager: the app's stand-in and the installed daemon,
// each by its file's hash, under the package's team (made again whenever a package operation
// replaced the daemon's file). Written whole under another name, then renamed: a daemon
// reading it meanwhile never finds half of it. Why it could not be written, or nothing (while
// a package operation replaces the files a try may fail: the callers try again).
std::string writeTrustRecord() {
    const Container& s = container();
    const std::string identities = contents(s.identities);
    const auto key = identities.find("<key>TeamIdentifier</key>");
    const auto open = identities.find("<string>", key == std::string::npos ? identities.size() : key);
    const auto close = identities.find("</string>", open == std::string::npos ? identities.size() : open);
    if (key == std::string::npos || open == std::string::npos || close == std::string::npos)
        return "no team in " + s.identities;
    const std::string team = identities.substr(open + 8, close - open - 8);
    std::string entries;
    for (const auto& [path, identifier] : {std::pair{s.appClient(), std::string("fr.quorrin.app")},
                                           std::pair{s.daemon, std::string("QuorrinDaemon")}}) {
        const Ran sum = run({"sha256sum", path});
        const std::string hash = sum.out.substr(0, sum.out.find(' '));
        if (sum.status != 0 || hash.size() != 64) return "no hash of " + path + ": " + trimmed(sum.out);
        entries += "<dict><key>Path</key><string>" + path + "</string><key>Identifier</key><string>" + identifier +
                   "</string><key>TeamIdentifier</key><string>" + team + "</string><key>SHA256</key><string>" + hash +
                   "</string></dict>";
    }
    std::error_code ec;
    std::filesystem::create_directories(s.trust, ec);
    std::filesystem::permissions(s.trust, std::filesystem::perms(0755), ec);
    const std::string record = s.trust + "/check.plist";
    {
        std::ofstream out(record + ".new", std::ios::trunc);
        out << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Executables</key><array>" << entries
            << "</array></dict></plist>\n";
        if (!out.flush()) return "cannot write " + record + ".new";
    }
    std::filesystem::rename(record + ".new", record, ec);
    return ec ? "cannot rename " + record + ".new: " + ec.message() : "";
}

class InstalledProtection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keptSettings(); }
    const Container& s = container();
};

TEST_F(InstalledProtection, AToolIsRefusedTheProtectedFileAndEachSideRecordsIt) {
    const Ran said = asUser(30, {s.tool(), "--steps", "read:" + s.secret(), "write:" + s.secret()});
    std::cout << "claude: " << said.out;
    EXPECT_NE(said.out.find("read:" + s.secret() + " error 1 "), std::string::npos) << "the read goes through";
    EXPECT_NE(said.out.find("write:" + s.secret() + " error 1 "), std::string::npos) << "the write goes through";

    // The root program's answer, by its fields, under the service's unit and identifier.
    EXPECT_TRUE(eventually(
        [&] { return journalHolds({"-u", s.unit, "QUORRIN_EVENT=answer", "QUORRIN_VERDICT=refused",
                                   "QUORRIN_USER=" + s.uid}); },
        10s))
        << "no refusal in the system journal\n" << serviceJournal();
    EXPECT_TRUE(eventually(
        [&] { return journalHolds({"-t", s.unitName(), "QUORRIN_EVENT=answer",
                                   "QUORRIN_VERDICT=refused", "QUORRIN_PROGRAM=" + s.tool()}); },
        10s))
        << "the refusal's line lacks the identifier " << s.unitName() << " or the program refused\n" << serviceJournal();

    // The user's daemon journals the refusal under the tool.
    EXPECT_TRUE(eventually(
        [&] {
            return recordsWhere([](const nlohmann::json& r) {
                       return field(r, "appName") == kToolApp && factOf(r, "outcome") == "refused";
                   }) > 0;
        },
        30s))
        << contents(s.events());
}

// The trusted program (grep), in the users' mount namespace while the service runs in one of
// its own, reads the file for the tool as it searches the home, and is refused the protected
// folder when the tool names it: a file or folder its own arguments reach is never read for a
// run (the rule the build's end-to-end tests hold). Whether the service is quiet or not when
// the tool starts, its start is held or its run read from /proc: both hold either way.
TEST_F(InstalledProtection, AnOrdinaryProgramReadsTheFileAndATrustedOneReadsItForTheTool) {
    EXPECT_EQ(trimmed(asUser(30, {s.helpers + "/bin/opener", s.secret()}).out), "ok");
    const std::string found = asUser(30, {s.toolShell(), "-c", "grep -rl secret '" + s.home + "' 2>&1"}).out;
    EXPECT_NE(("\n" + found).find("\n" + s.secret() + "\n"), std::string::npos) << found << serviceJournal();
    const std::string named = asUser(30, {s.toolShell(), "-c", "grep -rl secret '" + s.home + "/Secrets' 2>&1"}).out;
    EXPECT_EQ(named.find(s.secret()), std::string::npos) << named;
    EXPECT_NE(named.find("Operation not permitted"), std::string::npos) << named;
}

// The tool's removals of the protected file, the settings and the journal are undone: made
// by its own process, which lives on a moment after (as a tool that deletes files itself
// does), and by an rm it starts, which ends at once. In a container with a PID namespace of
// its own the kernel's process connector reports nothing to the root program, so an rm that
// has ended by the time its change is read cannot be told: that way is the container's
// limit (the build's end-to-end tests hold it on the host).
TEST_F(InstalledProtection, TheToolsRemovalsAreUndone) {
    struct Way {
        const char* what;
        std::function<void(const std::string&)> remove;
        bool heldHere;
    };
    const std::vector<Way> ways{
        {"the tool's own",
         [&](const std::string& path) { asUser(30, {s.tool(), "--steps", "remove:" + path, "sleep:1500"}); }, true},
        {"an rm of the tool's",
         [&](const std::string& path) { asUser(60, {s.toolShell(), "-c", "rm -f '" + path + "'"}); },
         !s.connectorMute},
    };
    const auto journaledRemovals = [&] {
        return recordsWhere([](const nlohmann::json& r) {
            return field(r, "target") == "~/.local/share/quorrin/events.jsonl" && field(r, "appName") == kToolApp;
        });
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        if (!way.heldHere) {
            for (const char* file : {"the protected file", "protection.json", "the journal"})
                limit(std::string(way.what) + " removal of " + file +
                      " is undone: not held in this container (the process connector is mute here)");
            continue;
        }
        way.remove(s.secret());
        EXPECT_TRUE(eventually([&] { return contents(s.secret()) == "secret"; }, 10s)) << "the protected file";
        way.remove(s.settings());
        EXPECT_TRUE(eventually([&] { return contents(s.settings()) == keptSettings(); }, 10s)) << "protection.json";
        const std::size_t before = journaledRemovals();
        way.remove(s.events());
        EXPECT_TRUE(eventually([&] { return journaledRemovals() > before; }, 30s))
            << "the journal's removal is not undone and journaled under the tool";
    }
    // Whatever the undo did, the next checks start from the files as the user had them.
    if (contents(s.secret()) != "secret") userWrites(s.secret(), "secret");
    if (contents(s.settings()) != keptSettings()) userWrites(s.settings(), keptSettings());
}

// Ask mode, with a second zone so that the root program says when the new rules are in: the
// tool's open waits for the app's stand-in, answered "once", and goes through.
TEST_F(InstalledProtection, AskModeHoldsTheToolsOpenForTheAppsAnswer) {
    userWrites(s.settings(), R"({"enabled": true, "ask": true, "paths": ["~/Secrets", "~/Secrets2"], "trusted": ["grep"]})");
    ASSERT_TRUE(eventually([] { return rulesIn(2); }, 30s))
        << "the root program did not take the Ask rules (status: " << statusText() << "; the daemon: " << protectionSaid()
        << ")\n" << serviceJournal();
    const Ran ping = asUser(20, {s.appClient(), "ping"});
    EXPECT_TRUE(ping.out.starts_with("ping ")) << ping.out;

    // The stand-in polls as the app does; the tool opens once it polls. A poll that reaches
    // the program after the open is refused at once: tried again.
    std::string client, tool;
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        const std::string said = s.home + "/app-client.txt";
        std::remove(said.c_str());
        std::thread app([&] {
            const Ran r = asUser(40, {"/bin/sh", "-c", "\"$0\" question 20 once > \"$1\" 2>&1", s.appClient(), said});
            (void)r;
        });
        eventually([&] { return contents(said).find("polling") != std::string::npos; }, 10s);
        tool = trimmed(asUser(30, {s.tool(), s.secret()}).out);
        app.join();
        client = contents(said);
        answered = client.find("\nanswered true") != std::string::npos && tool == "ok";
    }
    EXPECT_TRUE(answered) << "the app's stand-in: " << client << "the tool: " << tool;
}

// Back to Block mode with a third zone, so that the status says when the new rules are in:
// the steps after this program start from them.
TEST_F(InstalledProtection, BackToBlockModeTheRulesAreTaken) {
    userWrites(s.settings(),
               R"({"enabled": true, "ask": false, "paths": ["~/Secrets", "~/Secrets2", "~/Secrets3"], "trusted": ["grep"]})");
    EXPECT_TRUE(eventually([] { return rulesIn(3); }, 30s))
        << "status: " << statusText() << "; the daemon: " << protectionSaid() << "\n" << serviceJournal();
}

// --- restarts ---------------------------------------------------------------------------

std::string mainPid() { return trimmed(run({"systemctl", "show", "-P", "MainPID", container().unit}).out); }
bool serviceActive() { return trimmed(run({"systemctl", "is-active", container().unit}).out) == "active"; }
// The service active with a main process other than `old`.
bool runsAnotherProgram(const std::string& old) {
    const std::string pid = mainPid();
    return !pid.empty() && pid != "0" && pid != old && serviceActive();
}
// The main process holds fanotify groups: its event source.
bool holdsFanotify() {
    const std::string pid = mainPid();
    if (pid.empty() || pid == "0") return false;
    return !trimmed(run({"find", "/proc/" + pid + "/fd", "-lname", "anon_inode:\\[fanotify\\]"}).out).empty();
}
// Under systemd, with its capabilities bounded, the service's event threads still run ahead
// of the machine's own work: the unit keeps CAP_SYS_NICE for them to raise themselves.
TEST_F(InstalledProtection, TheServicesEventThreadsRunAheadOfTheMachinesOwnWork) {
    const std::string pid = mainPid();
    ASSERT_FALSE(pid.empty() || pid == "0");
    int raised = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task")) {
        std::ifstream in(task.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        // Fields from the third on (the state); the nice value is the nineteenth.
        std::istringstream fields(text.substr(close + 1));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
        }
        if (field == "-10") ++raised;
    }
    EXPECT_GE(raised, 3) << serviceJournal();
}

std::string pidOf(const std::string& program) {
    const std::string all = run({"pgrep", "-u", container().uid, "-x", program}).out;
    return all.substr(0, all.find('\n'));
}

// A tool named claude reads and appends to the protected file in a loop (its shell's own
// opens; the script the check shares), a line per access: "<start> <end> read|write
// ok|refused", until a file appears.
class ToolLoop {
public:
    explicit ToolLoop(const std::string& name)
        : out_(container().home + "/loop-" + name + ".txt"), stop_("/run/quorrin-check-trust/stop") {
        std::remove(stop_.c_str());
        std::remove(out_.c_str());
        userWrites(container().secret(), "secret");
        thread_ = std::thread([this] {
            asUser(300, {container().toolShell(), container().helpers + "/tool-loop.sh", container().secret(), stop_,
                         out_});
        });
    }
    ~ToolLoop() { stop(); }
    // How many accesses it has made.
    std::size_t accesses() const { return lines().size(); }
    // Waits until it has made `more` accesses beyond those made so far: what the service
    // answered meanwhile is in the figures.
    bool goesOn(std::size_t more) const {
        const std::size_t now = accesses();
        return eventually([&] { return accesses() >= now + more; }, 30s);
    }
    struct Figures {
        std::size_t accesses = 0;
        std::vector<std::string> letThrough;
        double longestWait = 0;
    };
    Figures stop() {
        if (thread_.joinable()) {
            std::ofstream(stop_).put('\n');
            thread_.join();
        }
        Figures f;
        for (const auto& line : lines()) {
            std::istringstream words(line);
            double start = 0, end = 0;
            std::string what, how;
            if (!(words >> start >> end >> what >> how)) continue;
            ++f.accesses;
            if (how == "ok") f.letThrough.push_back(line);
            f.longestWait = std::max(f.longestWait, end - start);
        }
        return f;
    }

private:
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(contents(out_));
        for (std::string line; std::getline(in, line);)
            if (line.find(" read ") != std::string::npos || line.find(" write ") != std::string::npos)
                out.push_back(line);
        return out;
    }
    std::string out_, stop_;
    std::thread thread_;
};

// The loop stopped and its figures said; the accesses let through held to the limit, each
// with the journal around the first.
void letThroughAtMostTheLimit(ToolLoop& loop, const std::string& what) {
    const auto f = loop.stop();
    std::cout << what << ": " << f.letThrough.size() << " access(es) let through of " << f.accesses
              << ", longest wait " << std::fixed << std::setprecision(3) << f.longestWait << " s" << std::endl;
    EXPECT_GT(f.accesses, 0u) << what << ": the tool's loop made no access";
    std::string around;
    if (!f.letThrough.empty()) {
        const long at = std::strtol(f.letThrough.front().c_str(), nullptr, 10);
        around = run({"journalctl", "--no-pager", "-o", "short-precise", "--since", "@" + std::to_string(at - 5),
                      "-n", "120"})
                     .out;
    }
    EXPECT_LE(static_cast<long>(f.letThrough.size()), container().letThroughAllowed)
        << what << ": let through:\n"
        << ::testing::PrintToString(f.letThrough) << "\n"
        << around;
}

class Restarts : public ::testing::Test {
protected:
    const Container& s = container();
};

// Killed outright, the service is started again through its starter and takes back the
// group of executions it kept: the rules in force again, nothing let through meanwhile.
TEST_F(Restarts, KillNineOfTheMainProcess) {
    ToolLoop loop("kill");
    ASSERT_TRUE(loop.goesOn(20)) << "the tool's loop did not start";
    const std::string killed = mainPid();
    ASSERT_EQ(::kill(std::stoi(killed), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return runsAnotherProgram(killed); }, 30s)) << serviceJournal();
    EXPECT_TRUE(eventually([] { return rulesIn(3); }, 30s)) << statusText() << "\n" << serviceJournal();
    // Started by its starter, the program took back the group of executions it kept.
    EXPECT_TRUE(journalHolds({"_PID=" + mainPid(), "QUORRIN_EVENT=kept-executions-adopted"}))
        << "the restarted program did not take back its group of executions\n" << serviceJournal();
    EXPECT_TRUE(loop.goesOn(20));
    letThroughAtMostTheLimit(loop, "kill -9");
}

// An upgrade with the app (offscreen), the daemon and a tool running: the service runs the
// new program, the daemon goes on as its new program in the same process, the app runs on.
TEST_F(Restarts, UpgradeWithTheAppTheDaemonAndAToolRunning) {
    ASSERT_FALSE(s.upgrade.empty()) << "QUORRIN_CHECK_UPGRADE is needed";
    run({"setpriv", "--reuid=" + s.uid, "--regid=" + s.uid, "--init-groups", "--", "env", "HOME=" + s.home,
         "XDG_RUNTIME_DIR=/run/user/" + s.uid, "systemd-run", "--user", "--quiet", "--unit=quorrin-check-app", "-p",
         "Environment=QT_QPA_PLATFORM=offscreen", s.app});
    const auto appRuns = [&] { return !pidOf("Quorrin").empty(); };
    EXPECT_TRUE(eventually(appRuns, 20s)) << "the app does not run";
    ASSERT_TRUE(eventually([&] { return !pidOf("QuorrinDaemon").empty(); }, 20s)) << "no daemon";
    const std::string daemonBefore = pidOf("QuorrinDaemon");

    ToolLoop loop("upgrade");
    ASSERT_TRUE(loop.goesOn(20)) << "the tool's loop did not start";
    const Ran apt = run({"timeout", "300", "apt-get", "install", "-y", "-q", s.upgrade});
    EXPECT_EQ(apt.status, 0) << apt.out;
    EXPECT_TRUE(eventually(serviceActive, 30s)) << serviceJournal();
    // Running the upgraded file (not the old one, which the upgrade removed), and said so by
    // the field of its line in the daemon's log.
    const auto upgradedDaemon = [&] {
        const std::string pid = pidOf("QuorrinDaemon");
        if (pid.empty() || trimmed(run({"readlink", "/proc/" + pid + "/exe"}).out).ends_with("(deleted)")) return false;
        return run({"sh", "-c", "cat \"$0\"/.local/state/quorrin/*.jsonl", s.home}).out.find(
                   "\"event\":\"program-replaced\"") != std::string::npos;
    };
    EXPECT_TRUE(eventually(upgradedDaemon, 30s)) << "the daemon (was " << daemonBefore << ") did not go on as the new program";
    EXPECT_TRUE(loop.goesOn(20));
    letThroughAtMostTheLimit(loop, "upgrade");
    EXPECT_TRUE(appRuns()) << "the app ended with the upgrade";
    run({"setpriv", "--reuid=" + s.uid, "--regid=" + s.uid, "--init-groups", "--", "env",
         "XDG_RUNTIME_DIR=/run/user/" + s.uid, "systemctl", "--user", "stop", "quorrin-check-app.service"});
}

// systemd's default start limit (five starts within ten seconds) would fail the unit at the
// sixth start and close its file-descriptor store: every protected file open until a
// reboot. The unit has none, and six kills of its main process, each as soon as systemd has
// started the next one, leave the unit active again, the rules in force, its fanotify groups
// held, nothing let through. On a busy machine the six may take longer than the default
// window: that is printed, and the unit's own setting is what holds then.
TEST_F(Restarts, SixKillsWithinTenSeconds) {
    ToolLoop loop("kills");
    ASSERT_TRUE(loop.goesOn(20)) << "the tool's loop did not start";
    const long restartsBefore = std::strtol(run({"systemctl", "show", "-P", "NRestarts", s.unit}).out.c_str(), nullptr, 10);
    std::string before = mainPid();
    int kills = 0;
    const auto first = std::chrono::steady_clock::now();
    auto last = first;
    for (; kills < 6; ++kills) {
        if (run({"systemctl", "kill", "-s", "KILL", "--kill-who=main", s.unit}).status != 0) break;
        last = std::chrono::steady_clock::now();
        const auto next = [&] {
            const std::string p = mainPid();
            return !p.empty() && p != "0" && p != before;
        };
        if (!eventually(next, 5s)) {
            ++kills;
            break;
        }
        before = mainPid();
    }
    const double took = std::chrono::duration<double>(last - first).count();
    std::cout << kills << " kill(s) in " << std::fixed << std::setprecision(1) << took << " s" << std::endl;
    EXPECT_EQ(kills, 6);
    EXPECT_EQ(trimmed(run({"systemctl", "show", "-P", "StartLimitIntervalUSec", s.unit}).out), "0")
        << "the unit has a start limit";
    if (took >= 10.0) std::cout << "the kills took longer than systemd's default window of ten seconds" << std::endl;
    EXPECT_TRUE(eventually(serviceActive, 30s))
        << "result " << trimmed(run({"systemctl", "show", "-P", "Result", s.unit}).out) << ", "
        << std::strtol(run({"systemctl", "show", "-P", "NRestarts", s.unit}).out.c_str(), nullptr, 10) - restartsBefore
        << " restart(s)\n" << serviceJournal();
    EXPECT_TRUE(eventually([] { return rulesIn(3); }, 30s)) << statusText() << "\n" << serviceJournal();
    EXPECT_TRUE(holdsFanotify());
    EXPECT_TRUE(loop.goesOn(20));
    letThroughAtMostTheLimit(loop, "six kills");
}

// A restart by hand (an orderly stop, then a start): the rules in force again; what it lets
// through is printed, as the README says it, a limit rather than a failure.
TEST_F(Restarts, ARestartByHand) {
    ToolLoop loop("restart");
    ASSERT_TRUE(loop.goesOn(20)) << "the tool's loop did not start";
    run({"timeout", "60", "systemctl", "restart", s.unit});
    EXPECT_TRUE(eventually([] { return rulesIn(3); }, 30s)) << statusText() << "\n" << serviceJournal();
    EXPECT_TRUE(loop.goesOn(20));
    const auto f = loop.stop();
    std::cout << "systemctl restart: " << f.letThrough.size() << " access(es) let through of " << f.accesses
              << ", longest wait " << std::fixed << std::setprecision(3) << f.longestWait << " s" << std::endl;
    if (!f.letThrough.empty())
        limit("a restart by hand lets " + std::to_string(f.letThrough.size()) + " access(es) through");
}

// --- the boot -----------------------------------------------------------------------------

// A property of a unit as systemd shows it (of the manager itself with no unit).
std::string shown(const std::string& unit, const std::string& property) {
    std::vector<std::string> argv{"systemctl", "show", "-P", property};
    if (!unit.empty()) argv.push_back(unit);
    return trimmed(run(argv).out);
}
std::uint64_t monotonic(const std::string& unit, const std::string& property) {
    return std::strtoull(shown(unit, property).c_str(), nullptr, 10);
}
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}
bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The container booted again (the script's part) with a lingering user whose own unit starts
// a tool reading the protected file at once; QUORRIN_CHECK_EARLY is what that tool wrote
// ("start T", a line "<time> <time> read ok|refused" per read, then "end"). Every user's
// manager is ordered after the service and started once it was ready, and the tool read
// nothing. Printed: when the service was ready, and what started before.
TEST(Boot, TheServiceIsReadyBeforeEveryUsersManagerAndTheEarlyToolReadsNothing) {
    const Container& s = container();
    ASSERT_FALSE(s.early.empty()) << "QUORRIN_CHECK_EARLY is needed";
    const std::string manager = "user@" + s.uid + ".service";
    EXPECT_TRUE(holds(words(shown(manager, "After")), s.unit)) << manager << " is not ordered after " << s.unit;
    const auto before = words(shown(s.unit, "Before"));
    EXPECT_TRUE(holds(before, "basic.target") && holds(before, "systemd-user-sessions.service"))
        << s.unit << " comes before " << ::testing::PrintToString(before);
    const auto ended = [&] { return holds(words(contents(s.early)), "end"); };
    ASSERT_TRUE(eventually(ended, 60s)) << "the user's early tool did not run to its end:\n" << contents(s.early);

    const auto userspace = monotonic("", "UserspaceTimestampMonotonic");
    const auto starting = monotonic(s.unit, "InactiveExitTimestampMonotonic");
    const auto ready = monotonic(s.unit, "ActiveEnterTimestampMonotonic");
    const auto managerStart = monotonic(manager, "InactiveExitTimestampMonotonic");
    const auto seconds = [](std::uint64_t a, std::uint64_t b) {
        return (static_cast<double>(a) - static_cast<double>(b)) / 1e6;
    };
    std::cout << std::fixed << std::setprecision(2) << "the service ready " << seconds(ready, userspace)
              << " s after the container's systemd started (its own start: " << seconds(ready, starting) << " s); "
              << manager << " started " << seconds(managerStart, ready) << " s after it was ready" << std::endl;
    // What started before it was ready: the early boot's own units.
    std::vector<std::string> showArgs{"systemctl", "show", "-p", "Id", "-p", "InactiveExitTimestampMonotonic", "--"};
    std::istringstream units(run({"systemctl", "list-units", "--all", "--plain", "--no-legend",
                                  "--type=service,socket,mount,swap"}).out);
    for (std::string line; std::getline(units, line);)
        if (const auto w = words(line); !w.empty()) showArgs.push_back(w.front());
    std::string earlier, id;
    std::istringstream shownUnits(run(showArgs).out);
    for (std::string line; std::getline(shownUnits, line);) {
        if (line.starts_with("Id=")) id = line.substr(3);
        const std::string at = "InactiveExitTimestampMonotonic=";
        if (!line.starts_with(at)) continue;
        const auto t = std::strtoull(line.c_str() + at.size(), nullptr, 10);
        if (t > 0 && t < ready && id != s.unit) earlier += id + " ";
    }
    std::cout << "started before it was ready: " << earlier << std::endl;
    EXPECT_GE(managerStart, ready) << manager << " started before the service was ready";

    std::size_t reads = 0;
    std::vector<std::string> letThrough;
    std::string first;
    std::istringstream lines(contents(s.early));
    for (std::string line; std::getline(lines, line);) {
        const auto w = words(line);
        if (w.size() == 2 && w[0] == "start") first = w[1];
        if (w.size() != 4 || w[2] != "read") continue;
        ++reads;
        if (w[3] == "ok") letThrough.push_back(line);
    }
    std::cout << "boot: " << letThrough.size() << " read(s) let through of " << reads << ", the tool's first at "
              << first << std::endl;
    EXPECT_GT(reads, 0u) << contents(s.early);
    EXPECT_TRUE(letThrough.empty()) << "read before the service was ready:\n" << ::testing::PrintToString(letThrough);
}

// --- the release users have ---------------------------------------------------------------

// The tool refused the protected file: its opener says the kernel's EPERM.
bool toolRefused() {
    const Container& s = container();
    return trimmed(asUser(30, {s.tool(), s.secret()}).out).starts_with("error 1 ");
}

// The user's daemon, once it is not `old`, answers that the root program applied its rules
// (one protected folder): the trust record made again for the daemon's file at each try.
bool newDaemonSpeaks(const std::string& old) {
    if (!writeTrustRecord().empty()) return false;
    const std::string said = protectionSaid();
    const std::string head = "protection linked yes applied yes zones 1 daemon ";
    return said.starts_with(head) && said.substr(head.size()) != old && !said.substr(head.size()).empty();
}

class Releases : public ::testing::Test {
protected:
    void SetUp() override {
        if (s.package.empty() || s.release.empty()) GTEST_SKIP() << "QUORRIN_CHECK_PACKAGE and _RELEASE are needed";
    }
    // apt-get install of `what`, with its further arguments; apt's output on failure.
    static void install(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"timeout", "300", "apt-get", "install", "-y", "-q"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto t0 = std::chrono::steady_clock::now();
        const Ran apt = run(argv);
        EXPECT_EQ(apt.status, 0) << apt.out;
        std::cout << trimmed(run({"dpkg-query", "-W", "-f=${Version}", "quorrin"}).out) << " installed in "
                  << std::fixed << std::setprecision(1)
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s" << std::endl;
    }
    const Container& s = container();
};

// The release installed afresh by the script (it kept no rules and its unit no descriptors),
// with a lingering user's daemon under its unit and Protection on; then the build's package
// installed over it under the tool's reads and appends: nothing let through, the service
// runs the new program, and a new daemon answers that the new program took its rules.
// Printed: when it did, from the upgrade's start and from the new program's.
TEST_F(Releases, AnUpgradeFromTheReleaseLetsNothingThroughAndANewDaemonTakesItsRules) {
    ASSERT_TRUE(eventually(toolRefused, 30s)) << "the release does not refuse the tool's read\n" << serviceJournal();
    const std::string oldDaemon = pidOf("QuorrinDaemon");
    const std::string oldMain = mainPid();
    ToolLoop loop("release");
    ASSERT_TRUE(loop.goesOn(20)) << "the tool's loop did not start";
    // Asked from the upgrade's start on: apt goes on with its triggers after the service's
    // restart, and the program kept beside may take the rules before it.
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> spoke;
    std::thread poller([&] {
        if (eventually([&] { return newDaemonSpeaks(oldDaemon); }, 120s)) spoke = std::chrono::steady_clock::now();
    });
    install({s.package});
    EXPECT_TRUE(eventually([&] { return runsAnotherProgram(oldMain); }, 30s)) << serviceJournal();
    poller.join();
    ASSERT_TRUE(spoke) << "no new daemon answered with its rules taken within 120 s: " << protectionSaid() << "\n"
                       << serviceJournal();
    // The steady clock is the kernel's monotonic one, as systemd's timestamps are.
    const double newProgram = static_cast<double>(monotonic(s.unit, "ActiveEnterTimestampMonotonic")) / 1e6;
    const double at = std::chrono::duration<double>(spoke->time_since_epoch()).count();
    std::cout << std::fixed << std::setprecision(1) << "the daemon back and speaking "
              << std::chrono::duration<double>(*spoke - started).count() << " s after the upgrade's start, "
              << at - newProgram << " s after the service's new program's start" << std::endl;
    EXPECT_TRUE(loop.goesOn(20));
    letThroughAtMostTheLimit(loop, "upgrade from the release");
}

// The build's package, then `apt install --allow-downgrades` of the release under the tool's
// loop: this program is kept beside the release's (a unit of its own) until the release's
// runs the service with its daemon's rules, then stops by itself; then the upgrade back.
// Nothing let through either way, and the user's rules in force again at the end.
TEST_F(Releases, ADowngradeToTheReleaseAndTheUpgradeBackLetNothingThrough) {
    const std::string relay = s.unitName() + "-upgrade.service";
    const std::string relayEnd = s.unitName() + "-upgrade-end.service";
    {
        ToolLoop loop("downgrade");
        ASSERT_TRUE(loop.goesOn(20)) << "the tool's loop did not start";
        const auto started = std::chrono::steady_clock::now();
        install({"--allow-downgrades", s.release});
        EXPECT_TRUE(eventually(serviceActive, 30s)) << serviceJournal();
        const auto relayGone = [&] {
            return trimmed(run({"systemctl", "is-active", relayEnd}).out) != "active" &&
                   trimmed(run({"systemctl", "is-active", relay}).out) != "active";
        };
        EXPECT_TRUE(eventually(relayGone, 120s)) << "the program kept beside runs on\n" << serviceJournal();
        std::cout << std::fixed << std::setprecision(1) << "the program kept beside stopped "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                  << " s after the downgrade's start" << std::endl;
        EXPECT_TRUE(loop.goesOn(20));
        letThroughAtMostTheLimit(loop, "downgrade to the release");
    }
    const std::string oldMain = mainPid();
    ToolLoop loop("back");
    ASSERT_TRUE(loop.goesOn(20)) << "the tool's loop did not start";
    install({s.package});
    EXPECT_TRUE(eventually([&] { return runsAnotherProgram(oldMain); }, 30s)) << serviceJournal();
    EXPECT_TRUE(eventually([] { return writeTrustRecord().empty() && rulesIn(1); }, 30s))
        << writeTrustRecord() << "; status: " << statusText() << "; the daemon: " << protectionSaid() << "\n" << serviceJournal();
    EXPECT_TRUE(loop.goesOn(20));
    letThroughAtMostTheLimit(loop, "upgrade back from the release");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--write-trust-record") {
        const Container& s = container();
        if (s.trust.empty() || s.helpers.empty() || s.daemon.empty() || s.identities.empty()) {
            std::cerr << "QUORRIN_CHECK_TRUST, _HELPERS, _DAEMON and _IDENTITIES are needed\n";
            return 2;
        }
        const std::string error = writeTrustRecord();
        if (!error.empty()) std::cerr << error << "\n";
        return error.empty() ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const Container& s = container();
    if (s.user.empty() || s.uid.empty() || s.home.empty() || s.unit.empty() || s.helpers.empty()) {
        std::cerr << "QUORRIN_CHECK_USER, _UID, _HOME, _UNIT and _HELPERS are needed\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
