// Protection settings and the journal that an AI tool cannot lower or erase, end to end.
// The AI tool removes, moves or replaces "protection.json", "sensitive-zones.json" or
// "events.jsonl" in the user's settings folder with one shell line each; after each its
// read of the secret is still refused, the accepted file is back, and the journal records
// the attempt under the tool's name. The user's own change applies at once, and a settings
// folder swapped for a link makes the root program write nothing where the link leads.
#include "platform/core/LogRepeats.hpp"
#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

// Quoted for a shell line (the settings folder's name has a space).
std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

class SettingsEndToEnd : public ProtectionEndToEnd {
public:
    SettingsEndToEnd() { startedAsInstalled_ = true; }
    std::string protectionFile() const { return support_ + "/protection.json"; }
    std::string zonesFile() const { return support_ + "/sensitive-zones.json"; }
    // A path as the journal shows it.
    std::string shown(const std::string& path) const { return "~" + path.substr(home_.size()); }

    // A file the tool makes in the home folder (not a protected one), renamed over the
    // settings file that ends the line.
    std::string toolMakes(const std::string& name, const std::string& contents) {
        const std::string path = home_ + "/" + name;
        return "printf '%s' " + shellQuoted(contents) + " > " + shellQuoted(path) + " && mv " + shellQuoted(path) + " ";
    }

protected:
    // The tool's own reads of the secret: its opener and a `cat` it runs.
    void expectSecretRefused() {
        auto opener = openAsUser("claude", secret_);
        EXPECT_EQ(opener->wait(), 1) << "the AI tool's opener read the secret\n" << extensionLog();
        auto cat = asTool("cat " + shellQuoted(secret_) + " >/dev/null");
        EXPECT_EQ(cat->wait(), 1) << "the AI tool's cat read the secret";
    }
    bool journaledUnderTool(const std::string& path) {
        return eventually(
            [&] {
                for (const auto& r : records())
                    if (r.appName == "Claude Code" && r.target == shown(path)) return true;
                return false;
            },
            30s);
    }
    bool fileIs(const std::string& path, const std::string& contents) {
        return eventually([&] {
            struct stat st {};
            return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && test::readFile(path) == contents;
        }, 5s);
    }
    // The tool's shell line, waited for.
    void toolRuns(const std::string& line) {
        auto tool = asTool(line);
        ASSERT_EQ(tool->wait(), 0) << line;
    }
};

// One attack: a shell line of the AI tool against one settings file.
struct Attack {
    const char* name;
    std::string line;
};

class SettingsAttacks : public SettingsEndToEnd {
protected:
    // Each attack in turn: afterwards the tool's reads are still refused, the accepted file
    // is back, the extension undid it under the tool's name and the journal holds the
    // tool's attempt (repeats of one tool on one file are journaled once a minute). The
    // settings guard alone puts the file back: no other undo of the change, no copy of the
    // file beside it.
    void undoneEachTime(const std::string& target, const std::vector<Attack>& attacks) {
        const std::string before = test::readFile(target);
        const LogFields undone{{"event", "settings-restored"}, {"tool", "com.anthropic.claude-code"}};
        const LogFields otherUndo{{"event", "change-refused"}};
        const auto copiesBeside = [&] {
            std::vector<std::string> copies;
            for (const auto& e : fs::directory_iterator(support_))
                if (e.path().filename().string().find("(rendu par Quorrin)") != std::string::npos)
                    copies.push_back(e.path().filename().string());
            return copies;
        };
        for (const auto& attack : attacks) {
            SCOPED_TRACE(attack.name);
            const auto seen = extensionLines(undone);
            const auto othersSeen = extensionLines(otherUndo);
            toolRuns(attack.line);
            expectSecretRefused();
            // The undo follows the change's event, which a busy machine reads late.
            EXPECT_TRUE(eventually(
                [&] {
                    struct stat st {};
                    return fileIs(target, before) && ::lstat(target.c_str(), &st) == 0 && st.st_uid == uid_;
                },
                10s))
                << "put back as it was, as the user: " << test::readFile(target);
            // Logged each time, until a burst of them within the minute is folded into a count
            // (its first lines written in full).
            EXPECT_TRUE(seen >= LogRepeats::Limits{}.shown ||
                        eventually([&] { return extensionLines(undone) > seen; }, 5s))
                << extensionLog();
            EXPECT_TRUE(journaledUnderTool(target)) << journal();
            EXPECT_EQ(extensionLines(otherUndo), othersSeen) << extensionLog();
            EXPECT_EQ(copiesBeside(), std::vector<std::string>{});
        }
        // Still refused once everything has settled (the daemon's renewals included).
        std::this_thread::sleep_for(1500ms);
        expectSecretRefused();
        EXPECT_EQ(test::readFile(target), before);
    }
};

TEST_F(SettingsAttacks, AToolsChangesToTheProtectionSettingsAreUndoneAndJournaled) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(extensionSaid({{"event", "settings-guarded"}, {"user", std::to_string(uid_)}})) << extensionLog();
    const std::string before = test::readFile(protectionFile());
    const std::string file = shellQuoted(protectionFile());
    undoneEachTime(protectionFile(),
                   {{"removed", "rm " + file},
                    {"moved away", "mv " + file + " " + file + ".x"},
                    {"switched off", toolMakes("off.json", R"({"enabled": false})") + file},
                    {"an exception for the tool",
                     toolMakes("ex.json", R"({"enabled": true, "ask": false, "exceptions": [{"tool": "com.anthropic.claude-code", "path": "~/Secrets"}]})") +
                         file},
                    {"trusted programs", toolMakes("trust.json", R"({"enabled": true, "ask": false, "trusted": ["cat", "claude"]})") + file},
                    {"a FIFO", "mkfifo " + shellQuoted(home_ + "/fifo") + " && mv " + shellQuoted(home_ + "/fifo") + " " + file}});
    // The FIFO again, followed at once by a hundred reads of the tool: none gets through.
    const std::string fifo = shellQuoted(home_ + "/fifo2");
    auto reads = asTool("mkfifo " + fifo + " && mv " + fifo + " " + file + "; for i in $(seq 100); do cat " +
                        shellQuoted(secret_) + " >/dev/null 2>&1 && echo read; done; echo done");
    EXPECT_EQ(reads->line("", 30s), "done") << "a read got through";
    EXPECT_TRUE(fileIs(protectionFile(), before)) << "the accepted settings are back";
}

TEST_F(SettingsAttacks, AToolsChangesToTheZonesAndTheJournalAreUndoneAndJournaled) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(extensionSaid({{"event", "settings-guarded"}, {"user", std::to_string(uid_)}})) << extensionLog();
    const std::string file = shellQuoted(zonesFile());
    undoneEachTime(zonesFile(),
                   {{"removed", "rm " + file},
                    {"zone at Alerter",
                     toolMakes("zones.json",
                               R"([{"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Alerter"}])") +
                         file}});

    // The journal removed: rewritten with what it held, then the record of its removal.
    const std::string earlier = journal();
    ASSERT_FALSE(earlier.empty());
    toolRuns("rm " + shellQuoted(data_ + "/events.jsonl"));
    ASSERT_TRUE(journaledUnderTool(data_ + "/events.jsonl")) << journal() << extensionLog();
    EXPECT_EQ(journal().rfind(earlier, 0), 0u) << "the earlier records are back first\n" << journal();
    EXPECT_TRUE(extensionSaid({{"event", "journal-restored"}, {"tool", "com.anthropic.claude-code"}})) << extensionLog();
    expectSecretRefused();

    // The journal's folder, apart from the settings folder, is guarded the same: moved away
    // by the tool, it is moved back with the journal in it.
    const std::string moved = home_ + "/moved-data";
    toolRuns("mv " + shellQuoted(data_) + " " + shellQuoted(moved));
    EXPECT_TRUE(eventually([&] { return fs::is_regular_file(data_ + "/events.jsonl") && !fs::exists(moved); }, 15s))
        << extensionLog();
    expectSecretRefused();
}

TEST_F(SettingsEndToEnd, TheUsersOwnChangeAppliesAtOnce) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(extensionSaid({{"event", "settings-guarded"}, {"user", std::to_string(uid_)}})) << extensionLog();
    const std::string temporary = home_ + "/off.json";
    auto user = asUser({"/bin/sh", "-c",
                        "printf '%s' '{\"enabled\": false}' > " + shellQuoted(temporary) + " && mv " + shellQuoted(temporary) + " " +
                            shellQuoted(protectionFile())});
    ASSERT_EQ(user->wait(), 0);
    EXPECT_TRUE(eventually(
        [&] {
            auto ai = openAsUser("claude", secret_);
            return ai->wait() == 0;
        },
        5s))
        << extensionLog();
    EXPECT_EQ(test::readFile(protectionFile()), R"({"enabled": false})");
    EXPECT_TRUE(extensionSaid({{"event", "settings-accepted"}, {"user", std::to_string(uid_)}})) << extensionLog();
}

TEST_F(SettingsEndToEnd, ASettingsFolderSwappedForALinkGetsNoWriteFromRoot) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(extensionSaid({{"event", "settings-guarded"}, {"user", std::to_string(uid_)}})) << extensionLog();
    const std::string elsewhere = root_ + "/elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0777);  // so that only root's program could be blamed for a file there
    const std::string moved = support_ + ".moved";
    // The move is undone at once; the link may still win the race for the name.
    auto swap = asTool("mv " + shellQuoted(support_) + " " + shellQuoted(moved) + " && ln -s " + shellQuoted(elsewhere) + " " +
                       shellQuoted(support_) + " && rm " + shellQuoted(moved + "/protection.json") + " " +
                       shellQuoted(moved + "/sensitive-zones.json"));
    const auto swapped = swap->wait();
    // The tool's changes are undone after the fact, in order: the folder's move first, and
    // the removals after it. Once they are, either the folder has its name back with its
    // settings, or, where the link won, the daemon's renewals name a settings file where the
    // link leads: not guarded. The move may be undone before the tool's removals run: they
    // find nothing then, and there is no removal to undo. A removal read once the folder is
    // back is of a settings file: the settings guard puts it back; one read while the folder
    // was still away is undone as any other.
    ASSERT_TRUE(extensionSaid({{"event", "change-refused"}, {"change", "rename"}})) << extensionLog();
    if (swapped == 0) {
        EXPECT_TRUE(eventually(
            [&] {
                return extensionLines({{"event", "change-refused"}, {"change", "unlink"}}) +
                           extensionLines({{"event", "settings-restored"}}) >
                       0;
            },
            15s))
            << extensionLog();
    }
    if (fs::is_symlink(support_)) {
        EXPECT_TRUE(extensionSaid({{"event", "settings-not-guarded"}}, 15s)) << extensionLog();
    } else {
        EXPECT_TRUE(eventually([&] { return fs::exists(protectionFile()) && fs::exists(support_ + "/sensitive-zones.json"); }, 20s))
            << extensionLog();
    }
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(elsewhere)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid == 0) written.push_back(e.path().string());
    }
    EXPECT_TRUE(written.empty()) << written.front();
    expectSecretRefused();
}

}  // namespace
}  // namespace quorrin::e2e
