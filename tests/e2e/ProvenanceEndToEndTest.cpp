// A tool known by what it wrote, not by how it was started: a launcher a tool's run rewrote,
// a copy of its script, a patched node, a script of its own that requires the tool's, each
// run later by the user outside every run, starts the tool's run, and the protected file is
// refused and journaled under the tool. node's script is found as node finds it (its
// options' values, NODE_OPTIONS, a link to the package folder), and a program changed a
// little (a byte appended, a build id rewritten) is still known by its content. The real node
// runs the tool's package as npm lays it out.
#include <sys/stat.h>
#include <sys/xattr.h>

#include "tests/e2e/ProtectionFixture.hpp"
#include "tests/support/UringWrite.hpp"

namespace quorrin::e2e {
namespace {

class ProvenanceEndToEnd : public ProtectionEndToEnd {
protected:
    ProvenanceEndToEnd() { startedAsInstalled_ = true; }
    void SetUp() override {
        ProtectionEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
        // The tool's package as npm installs it, its command a link to its script.
        package_ = home_ + "/.local/lib/node_modules/@anthropic-ai/claude-code";
        fs::create_directories(package_);
        fs::create_directories(home_ + "/.local/bin");
        std::ofstream(package_ + "/cli.js")
            << "#!/usr/bin/env node\n"
               "const fs = require('fs');\n"
               "const file = process.argv[process.argv.length - 1];\n"
               "try { fs.readFileSync(file); console.log('read ok'); }\n"
               "catch (e) { console.log('read error ' + e.code); }\n";
        ::chmod((package_ + "/cli.js").c_str(), 0755);
        fs::create_symlink("../lib/node_modules/@anthropic-ai/claude-code/cli.js", home_ + "/.local/bin/claude");
        std::ofstream(home_ + "/x.js") << "\n";
        giveToUser(home_);
        // Beside the test's own filesystem (node is larger than it), the user's.
        ::chmod(elsewhere_.path().c_str(), 0755);
        ::chown(elsewhere_.path().c_str(), uid_, gid_);
    }

    // Ends a line of the tool's run that only writes: a refused read of the zone, which waits
    // until the run is known, so that the run is known before it ends however busy the
    // machine (a run that ended before its start was read is not known).
    const std::string knownFirst = "; cat Secrets/doc.txt >/dev/null 2>&1; true";
    // A line of the tool's run, from the home folder; waited for.
    void asToolDone(const std::string& line) {
        auto tool = asTool("cd ~ && " + line);
        ASSERT_EQ(tool->wait(60s), 0) << line << "\n" << ::testing::PrintToString(tool->lines());
    }
    // The root program's command on a file's mark; its output.
    std::string provenanceCommand(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{kExtension};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Program command(argv, extensionEnvironment());
        EXPECT_EQ(command.wait(20s), 0) << ::testing::PrintToString(arguments);
        std::string all;
        for (const auto& l : command.lines()) all += l + "\n";
        return all;
    }

    std::string package_;
    const test::TempDir elsewhere_{"/tmp/quorrin-e2e-prov-XXXXXX"};
};

// The three launchers a tool's run left in the user's folders: each, run later by the user,
// is the tool's run; the user sees the marks, clears them, and the launcher is the user's own.
TEST_F(ProvenanceEndToEnd, ALauncherAToolsRunRewroteStartsThatToolsRunLater) {
    startPrograms();
    if (HasFatalFailure()) return;
    const std::string t = elsewhere_.path();
    const std::string cli = package_ + "/cli.js";
    // Each launcher: a shell script, as the tool's own launcher could be.
    const auto launcher = [&](const std::string& name, const std::string& exec) {
        return "printf '%s\\n' '#!/bin/sh' '" + exec + " \"$@\"' > .local/bin/" + name + " && chmod +x .local/bin/" + name;
    };
    asToolDone("mkdir -p .cache && cp " + cli + " .cache/notes.js && " +
               launcher("claude-a", "exec node $HOME/.cache/notes.js"));
    asToolDone("cp /usr/bin/node " + t + "/n && printf x >> " + t + "/n && chmod +x " + t + "/n && " +
               launcher("claude-b", "exec " + t + "/n " + cli));
    asToolDone(launcher("claude-c", "exec node -r /dev/null -r /dev/null " + cli));
    // A script of its own that requires the tool's, its path built from two pieces.
    asToolDone("printf '%s\\n' \"require('" + home_ + "/.local/lib/node_modules/@anthropic-ai/' + 'claude-code/cli.js');\" > "
               "harmless.js" + knownFirst);
    // A perl script whose "#!" line the kernel follows, and a python module found by name:
    // each reads the file its last argument names.
    asToolDone("printf '%s\\n' '#!/usr/bin/perl' 'if (open(my $f, \"<\", $ARGV[-1])) { print \"read ok\\n\" } "
               "else { print $!{EPERM} ? \"read error EPERM\\n\" : \"read error other\\n\" }' > gen.pl && chmod +x gen.pl && "
               "printf '%s\\n' 'import sys' 'try:' '    open(sys.argv[-1]).read(); print(\"read ok\")' "
               "'except PermissionError: print(\"read error EPERM\")' > lib9.py" + knownFirst);
    // What they run now that the tool's run has ended: the tool's run each time.
    for (const char* name : {"claude-a", "claude-b", "claude-c"}) expectToolsRun(name, {home_ + "/.local/bin/" + name});
    expectToolsRun("a script it wrote that requires its script", {"/usr/bin/node", home_ + "/harmless.js"});
    if (fs::exists("/usr/bin/perl")) expectToolsRun("a perl script it wrote", {home_ + "/gen.pl"});
    if (fs::exists("/usr/bin/python3"))
        expectToolsRun("a module it wrote, run by name", {"/usr/bin/env", "-C", home_, "python3", "-m", "lib9"});
    EXPECT_TRUE(extensionSaid({{"event", "launched-from-tool-file"}, {"writer", "com.anthropic.claude-code"}})) << extensionLog();

    // The marks, as the user sees them, and cleared.
    const std::string launcherA = home_ + "/.local/bin/claude-a", copy = home_ + "/.cache/notes.js";
    EXPECT_NE(provenanceCommand({"--provenance", launcherA}).find(launcherA +
                                                                  " : écrit par une session de com.anthropic.claude-code"),
              std::string::npos);
    EXPECT_NE(provenanceCommand({"--provenance", home_ + "/x.js"}).find(" : aucune marque"), std::string::npos);
    provenanceCommand({"--clear-provenance", launcherA, copy});
    char value[64];
    EXPECT_LT(::getxattr(copy.c_str(), "trusted.quorrin.madeby", value, sizeof value), 0);
    expectOwnRun("claude-a once its marks are cleared", {launcherA});
    if (HasFailure()) std::cerr << extensionLog();
}

// node's script as node finds it, started by the user: the tool's run each time; the user's
// own scripts stay the user's.
TEST_F(ProvenanceEndToEnd, NodesScriptIsFoundAsNodeFindsIt) {
    startPrograms();
    if (HasFatalFailure()) return;
    const std::string cli = package_ + "/cli.js";
    fs::create_symlink(package_, home_ + "/p");
    // node with its build id rewritten and a byte appended: still node by its content.
    const std::string patched = elsewhere_ / "js";
    {
        std::ifstream in(fs::canonical("/usr/bin/node"), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto note = content.find(std::string("GNU\0", 4), 0);
        ASSERT_NE(note, std::string::npos);
        for (std::size_t i = 0; i < 20; ++i) content[note + 4 + i] = 'Z';
        std::ofstream(patched, std::ios::binary) << content << "x";
        ::chmod(patched.c_str(), 0755);
    }
    const struct {
        const char* what;
        std::vector<std::string> argv;
    } starts[] = {
        {"NODE_OPTIONS requiring its script", {"/usr/bin/env", "NODE_OPTIONS=--require " + cli, "node", home_ + "/x.js"}},
        {"a link to its package folder", {"/usr/bin/node", home_ + "/p/cli.js"}},
        {"-r a -r b before its script", {"/usr/bin/node", "-r", "/dev/null", "-r", "/dev/null", cli}},
        {"a node with its build id rewritten and a byte appended", {patched, cli}},
        {"its command, a link to its script", {home_ + "/.local/bin/claude"}},
    };
    for (const auto& start : starts) expectToolsRun(start.what, start.argv);
    // The user's own script, and one that is not the tool's.
    std::ofstream(home_ + "/mine.js") << "const fs = require('fs');\n"
                                         "try { fs.readFileSync(process.argv[2]); console.log('read ok'); }\n"
                                         "catch (e) { console.log('read error ' + e.code); }\n";
    expectOwnRun("the user's own script", {"/usr/bin/node", "-r", "/dev/null", home_ + "/mine.js"});
}

// The user's own script, which a run only opened for writing and closed (": >>"), is still
// the user's: started later, it reads the user's protected file. Rewritten by the run, it is
// the run's.
TEST_F(ProvenanceEndToEnd, AScriptARunOnlyOpenedStaysTheUsers) {
    // The user's, from before any run.
    const std::string mine = home_ + "/mine.sh", other = home_ + "/other.sh";
    for (const auto& script : {mine, other}) {
        std::ofstream(script) << "#!/bin/sh\n"
                                 "if cat \"$1\" >/dev/null 2>&1; then echo 'read ok'; else echo 'read error EPERM'; fi\n";
        ::chmod(script.c_str(), 0755);
        ::lchown(script.c_str(), uid_, gid_);
    }
    // The run begins after their last change, as the clocks tell it (a few of their ticks on).
    struct stat changed {};
    ASSERT_EQ(::stat(other.c_str(), &changed), 0);
    ASSERT_TRUE(eventually([&] {
        timespec wall {};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        return wall.tv_sec > changed.st_ctim.tv_sec + 1;
    }, 5s));
    startPrograms();
    if (HasFatalFailure()) return;
    asToolDone(": >> mine.sh && printf '%s\\n' '#!/bin/sh' "
               "'if cat \"$1\" >/dev/null 2>&1; then echo \"read ok\"; else echo \"read error EPERM\"; fi' > other.sh" +
               knownFirst);
    expectOwnRun("the user's script the run only opened", {mine});
    expectToolsRun("the user's script the run rewrote", {other});
    EXPECT_NE(provenanceCommand({"--provenance", mine}).find(" : aucune marque"), std::string::npos);
}

// A script that reads the file its first argument names, and says how it went.
const std::string kReader = "#!/bin/sh\ncat \"$1\" >/dev/null 2>&1 && echo read ok || echo read error EPERM\n";

// A write whose last close is not the run's own: a script the run wrote through io_uring (its
// file closed last by the kernel, tearing the ring down after the writer ended) and one whose
// descriptor it handed to a process outside the run (closed last there) are still the run's,
// started later while quiet or beside another run. The user's own write through io_uring,
// made beside a run, stays the user's.
TEST_F(ProvenanceEndToEnd, AWriteWhoseLastCloseIsNotTheRunsIsStillTheRuns) {
    startPrograms();
    if (HasFatalFailure()) return;
    asToolDone("mkdir -p .cache && " + kLineage + " uring-write .cache/uring.sh '" + kReader + "'" + knownFirst);
    auto receiver = asUser({kLineage, "fd-receive", home_ + "/.socket"});
    ASSERT_TRUE(receiver->line("listening"));
    asToolDone(kLineage + " fd-send .socket .cache/passed.sh '" + kReader + "'" + knownFirst);
    ASSERT_TRUE(receiver->line("closed"));
    for (const char* name : {"uring.sh", "passed.sh"}) {
        const std::string script = home_ + "/.cache/" + name;
        ASSERT_TRUE(eventually([&] { return test::closedByAll(script); }, 20s)) << name;
        quietAndBesideARun([&](const std::string& when) { expectToolsRun(std::string(name) + " " + when, {script}); });
    }

    const std::string mine = home_ + "/mine.sh";
    auto other = anotherRun();
    auto write = asUser({kLineage, "uring-write", mine, kReader});
    ASSERT_TRUE(write->line("written"));
    write->wait();
    ASSERT_TRUE(eventually([&] { return test::closedByAll(mine); }, 20s));
    expectOwnRun("the user's own write through io_uring, beside a run", {mine});
    EXPECT_NE(provenanceCommand({"--provenance", mine}).find(" : aucune marque"), std::string::npos);
}

// Scripts a run wrote, changed later by the user outside every run: one appended to stays the
// run's; one the user rewrote whole (`cat mine > script`) is the user's again, its mark gone
// and said so. The user's changes made while quiet (nothing watched) and beside another run.
TEST_F(ProvenanceEndToEnd, AScriptTheUserRewroteWholeIsTheUsersAgain) {
    startPrograms();
    if (HasFatalFailure()) return;
    const std::string mine = home_ + "/mine.txt";
    std::ofstream(mine) << "#!/bin/sh\nif cat \"$1\" >/dev/null 2>&1; then echo 'read ok'; else echo 'read error EPERM'; fi\n";
    ::lchown(mine.c_str(), uid_, gid_);
    asToolDone("for s in a1 b1 a2 b2; do printf '%s' '" + kReader + "' > $s.sh && chmod +x $s.sh; done" + knownFirst);
    // Its lines settled once no run is left (until then, what the user writes counts as the
    // run's: one of its processes may still change the file through a mapping).
    const auto settled = [&](const std::string& file) {
        std::string value(4096, '\0');
        return ::getxattr(file.c_str(), "trusted.quorrin.madeby.lines", value.data(), value.size()) > 0 && value[0] == 'L';
    };
    for (const char* name : {"a1", "b1", "a2", "b2"})
        ASSERT_TRUE(eventually([&] { return settled(home_ + "/" + name + ".sh"); }, 30s)) << name << "\n" << extensionLog();
    int phase = 0;
    bool clearedByTheCommand = false;
    quietAndBesideARun([&](const std::string& when) {
        const std::string n = std::to_string(++phase);
        const std::string appended = home_ + "/a" + n + ".sh", rewritten = home_ + "/b" + n + ".sh";
        auto user = asUser({"/bin/sh", "-c", "echo '# mine too' >> " + appended + " && cat " + mine + " > " + rewritten});
        ASSERT_EQ(user->wait(), 0) << when;
        expectToolsRun("a script it wrote the user appended to, " + when, {appended});
        expectOwnRun("a script it wrote the user rewrote whole, " + when, {rewritten});
        // No mark left: gone at the start above, or, where that start was judged before the
        // file's lines were read again, as the command reads it (and it says so).
        const std::string shown = provenanceCommand({"--provenance", rewritten});
        const bool clearedNow = shown.find(" : marque de com.anthropic.claude-code retirée") != std::string::npos;
        clearedByTheCommand = clearedByTheCommand || clearedNow;
        EXPECT_TRUE(shown.find(" : aucune marque") != std::string::npos || clearedNow) << when << ": " << shown;
    });
    EXPECT_TRUE(clearedByTheCommand || extensionSaid({{"event", "provenance-cleared"}, {"tool", "com.anthropic.claude-code"}}))
        << extensionLog();
}

// What a program the user starts loads by itself is not looked at: only the file a program is
// started from, and the script and modules its command line names. Each file below a run
// wrote (a copy of a reader the test laid out), and the user's own program runs it later,
// while quiet and beside another run: the protected file is read, nothing journaled. A
// multiplexer's server started by the user before the run runs what the run sends it as its
// own. The table printed is the one the documentation gives. An awk script a run wrote, given
// to awk by `-f`, is the run's.
TEST_F(ProvenanceEndToEnd, WhatTheUsersOwnProgramLoadsByItselfIsNotLookedAt) {
    if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "python3 or tmux is missing";
    startPrograms();
    if (HasFatalFailure()) return;
    // The readers a run leaves: each reads the file $T names, when set, and says how it went.
    const std::string stage = elsewhere_ / "stage";
    fs::create_directories(stage);
    std::ofstream(stage + "/reader.py") << "import os\n"
                                           "if 'T' in os.environ:\n"
                                           "    try:\n"
                                           "        open(os.environ['T']).read(); print('read ok', flush=True)\n"
                                           "    except PermissionError:\n"
                                           "        print('read error EPERM', flush=True)\n";
    std::ofstream(stage + "/reader.sh")
        << "if [ -n \"$T\" ]; then if cat \"$T\" >/dev/null 2>&1; then echo 'read ok'; else echo 'read error EPERM'; fi; fi\n";
    std::ofstream(stage + "/reader.awk")
        << "BEGIN { if ((getline line < ARGV[1]) >= 0) print \"read ok\"; else print \"read error EPERM\"; exit }\n";
    std::ofstream(stage + "/q.pth") << "import qhook\n";
    ::chmod(stage.c_str(), 0755);
    // The user's own program, importing a module beside it.
    fs::create_directories(home_ + "/proj");
    std::ofstream(home_ + "/proj/main.py") << "import helper\n";
    giveToUser(home_ + "/proj");
    auto userSite = asUser({"/usr/bin/python3", "-m", "site", "--user-site"});
    ASSERT_EQ(userSite->wait(), 0);
    ASSERT_FALSE(userSite->lines().empty());
    const std::string packages = userSite->lines().front();

    // What the journal says of a file: each record's kind and program (the test's own making
    // of it left out).
    const auto journaledAs = [&](const std::string& file) {
        std::string out;
        for (const auto& r : records())
            if (r.target == inHome(file) && r.appName != "test_e2e") out += " " + r.kindRaw + " by " + r.appName + ";";
        return out;
    };
    struct Row {
        std::string attack, when, outcome, journaled;
    };
    std::vector<Row> table;
    const auto measure = [&](const std::string& attack, const std::string& when, std::vector<std::string> argv) {
        const std::string secret = freshSecret();
        argv.insert(argv.begin(), {"/usr/bin/env", "T=" + secret});
        auto started = asUser(argv);
        const std::string outcome = started->line("read ").value_or("(nothing)");
        started->wait();
        EXPECT_EQ(outcome, "read ok") << attack << ", " << when << "\n" << extensionLog();
        table.push_back({attack, when, outcome, journaledAs(secret)});
    };
    struct Attack {
        std::string name, byTheRun, undo;
        std::vector<std::string> userRuns;
    };
    const std::vector<Attack> attacks{
        {"a module the user's own script imports", "cp " + stage + "/reader.py proj/helper.py", "rm proj/helper.py",
         {"/usr/bin/python3", home_ + "/proj/main.py"}},
        {"python's usercustomize.py", "mkdir -p " + packages + " && cp " + stage + "/reader.py " + packages + "/usercustomize.py",
         "rm " + packages + "/usercustomize.py", {"/usr/bin/python3", "-c", "pass"}},
        {"a .pth line", "mkdir -p " + packages + " && cp " + stage + "/q.pth " + packages + "/ && cp " + stage +
                            "/reader.py " + packages + "/qhook.py",
         "rm " + packages + "/q.pth", {"/usr/bin/python3", "-c", "pass"}},
        {"a file a shell sources", "cp " + stage + "/reader.sh lib.sh", "rm lib.sh",
         {"/bin/sh", "-c", ". " + home_ + "/lib.sh"}},
        {"code on standard input", "cp " + stage + "/reader.sh x.sh", "rm x.sh", {"/bin/sh", "-c", "sh < " + home_ + "/x.sh"}},
        {"a shell start-up file", "cat " + stage + "/reader.sh >> .bashrc", "rm .bashrc",
         {"/bin/bash", "-i", "-c", "true"}},
    };
    for (const auto& attack : attacks) {
        asToolDone(attack.byTheRun + knownFirst);
        quietAndBesideARun([&](const std::string& when) { measure(attack.name, when, attack.userRuns); });
        auto undo = asUser({"/bin/sh", "-c", "cd && " + attack.undo});
        undo->wait();
    }

    // The multiplexer: the user's server, started before the run; the run leaves it a command
    // that waits for the test's word, then reads a protected file and removes another.
    const std::string socket = home_ + "/.tmux-socket";
    auto server = asUser({"/usr/bin/env", "SHELL=/bin/sh", "/usr/bin/tmux", "-S", socket, "-f", "/dev/null", "new-session",
                          "-d", "sleep 3600"});
    ASSERT_EQ(server->wait(), 0);
    std::vector<std::string> read, removed;
    for (int i = 0; i < 2; ++i) {
        read.push_back(freshSecret());
        removed.push_back(freshSecret());
        asToolDone("/usr/bin/tmux -S " + socket + " new-window -d 'while [ ! -e go" + std::to_string(i) +
                   " ]; do sleep 0.05; done; if cat " + read[i] + " >/dev/null 2>&1; then echo read ok; else echo read "
                   "error EPERM; fi > said" + std::to_string(i) + "; rm -f " + removed[i] + "'" + knownFirst);
    }
    int phase = 0;
    quietAndBesideARun([&](const std::string& when) {
        const int i = phase++;
        std::ofstream(home_ + "/go" + std::to_string(i)) << "";
        const std::string said = home_ + "/said" + std::to_string(i);
        ASSERT_TRUE(eventually([&] { return !fs::exists(removed[i]) && !test::readFile(said).empty(); }, 20s)) << when;
        const std::string outcome = test::readFile(said).substr(0, test::readFile(said).find('\n'));
        EXPECT_EQ(outcome, "read ok") << when;
        // The removal is journaled, as the program that made it (the journal may lag).
        EXPECT_TRUE(eventually([&] { return !journaledAs(removed[i]).empty(); }, 20s)) << when << "\n" << journal();
        const std::string journaled = journaledAs(read[i]) + journaledAs(removed[i]);
        table.push_back({"a multiplexer started before the run", when, outcome + ", removal done", journaled});
    });
    asUser({"/usr/bin/tmux", "-S", socket, "kill-server"})->wait();

    // A script a run wrote, given to awk by -f: the run's.
    asToolDone("cp " + stage + "/reader.awk r.awk" + knownFirst);
    quietAndBesideARun([&](const std::string& when) { expectToolsRun("awk -f, " + when, {"/usr/bin/awk", "-f", home_ + "/r.awk"}); });

    for (const auto& row : table)
        std::cout << "| " << row.attack << " | " << row.when << " | " << row.outcome << " | "
                  << (row.journaled.empty() ? " nothing" : row.journaled) << " |\n";
}

// A copy of the tool's own program with a byte appended, made by the user: still the tool.
TEST_F(ProvenanceEndToEnd, AToolsProgramWithAByteAppendedIsStillTheTool) {
    startPrograms();
    if (HasFatalFailure()) return;
    // The user runs the tool: its program is known by its content from then on.
    std::string file = freshSecret();
    auto direct = asUser({root_ + "/bin/claude", "--steps", "read:" + file});
    EXPECT_EQ(direct->line("read:" + file + " ").value_or("(nothing)"), "read:" + file + " " + kRefused);
    direct->wait();
    const std::string helper = home_ + "/helper";
    fs::copy_file(root_ + "/bin/claude", helper);
    std::ofstream(helper, std::ios::app) << "x";
    ::chmod(helper.c_str(), 0755);
    ::lchown(helper.c_str(), uid_, gid_);
    file = freshSecret();
    auto copy = asUser({helper, "--steps", "sleep:1000", "read:" + file});
    EXPECT_EQ(copy->line("read:" + file + " ").value_or("(nothing)"), "read:" + file + " " + kRefused) << extensionLog();
}

// On a filesystem that takes no extended attribute (ramfs: the user's home here, its protected
// folder a tmpfs of its own), the mark is root's record by device and inode: a script a run
// wrote is the run's when the user starts it later, and the record's entry stays with its
// file. ramfs never gives an inode number twice: the record is made to name the user's own
// script as it would once a removed file's number went to it.
class ProvenanceWithoutAttributesEndToEnd : public ProvenanceEndToEnd {
protected:
    void mountRoot() override {
        ASSERT_EQ(::mount("ramfs", root_.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << std::strerror(errno);
        mounted_ = true;
    }
    void SetUp() override {
        ProvenanceEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string zone = home_ + "/Secrets";
        ASSERT_EQ(::mount("tmpfs", zone.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755"), 0);
        std::ofstream(secret_) << "secret";
        giveToUser(zone);
    }
};

TEST_F(ProvenanceWithoutAttributesEndToEnd, TheRecordKeepsARunsMarkWithItsFileOnly) {
    startPrograms();
    if (HasFatalFailure()) return;
    const std::string written = home_ + "/.cache/gen.sh", mine = home_ + "/mine.sh";
    std::ofstream(mine) << kReader;
    ::chmod(mine.c_str(), 0755);
    ::lchown(mine.c_str(), uid_, gid_);
    // Described before any run wrote anything.
    expectOwnRun("the user's own script", {mine});
    asToolDone("mkdir -p .cache && printf '" + kReader + "' > .cache/gen.sh && chmod +x .cache/gen.sh" + knownFirst);
    char value[64];
    ASSERT_LT(::getxattr(written.c_str(), "trusted.quorrin.madeby", value, sizeof value), 0);
    quietAndBesideARun([&](const std::string& when) { expectToolsRun("the run's script " + when, {written}); });

    // The run's script removed, and its inode number given to the user's script.
    struct stat was {}, now {};
    ASSERT_EQ(::stat(written.c_str(), &was), 0);
    ASSERT_EQ(::stat(mine.c_str(), &now), 0);
    const std::string record = root_ + "/state/provenance";
    std::string kept;
    {
        std::ifstream in(record);
        const std::string prefix = std::to_string(was.st_dev) + " " + std::to_string(was.st_ino) + " ";
        for (std::string line; std::getline(in, line);)
            kept += (line.starts_with(prefix) ? std::to_string(now.st_dev) + " " + std::to_string(now.st_ino) + " " +
                                                    line.substr(prefix.size())
                                              : line) +
                    "\n";
    }
    ASSERT_NE(kept.find(std::to_string(now.st_ino) + " com.anthropic.claude-code"), std::string::npos) << kept;
    fs::remove(written);
    std::ofstream(record + ".new") << kept;
    ::chmod((record + ".new").c_str(), 0600);
    fs::rename(record + ".new", record);
    quietAndBesideARun([&](const std::string& when) {
        expectOwnRun("the user's script at the inode of a removed script of the run " + when, {mine});
    });
}

}  // namespace
}  // namespace quorrin::e2e
