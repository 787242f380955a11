// The guard of each protected user's settings files: an AI tool's change is undone and
// reported under the tool; another process's change is accepted when it reads, and rules
// are installed only when built from the accepted contents; nothing unreadable lowers
// Protection.
#include <sys/stat.h>
#include <unistd.h>

#include "ExtensionHarness.hpp"
#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"
#include "extension/Service/SettingsGuard.hpp"
#include "platform/core/LinkedFolder.hpp"

namespace quorrin::test {
namespace {

namespace fs = std::filesystem;
using es::EventType;
using Kind = ESFileEvent::Kind;

using runNames::codex;
using runNames::secret;
constexpr pid_t kTool = 700, kEditor = 800;
constexpr uid_t kUser = 501;

const std::string kOn = R"({"enabled": true, "ask": false})";
const std::string kZones = R"([{"path": "~/Secret", "label": "S", "categoryRaw": "c", "monitoringRaw": "Bloquer"}])";

class SettingsGuardTest : public ::testing::Test {
public:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the guard reads and writes as the user: needs root";
        ASSERT_TRUE(h.start());
        h.exec(kTool, kUser, codex, {"codex"}, 600);
        ::chmod(home.path().c_str(), 0755);
        fs::create_directories(support);
        ASSERT_EQ(::chown(support.c_str(), kUser, kUser), 0);
        put("protection.json", kOn);
        put("sensitive-zones.json", kZones);
        ASSERT_TRUE(send(kOn, kZones));
        ASSERT_GE(h.logs.withFields(logEvent("settings-guarded")), 1u);
        ASSERT_EQ(rules().paths(), std::vector<std::string>{secret});
    }

    std::string at(const std::string& name) const { return support + "/" + name; }
    void put(const std::string& name, const std::string& contents) const {
        home.write("Quorrin/" + name, contents);
        ::lchown(at(name).c_str(), kUser, kUser);
    }
    ESProtectionRules rules() const { return h.ext->protection.rules(kUser); }

    // Rules as the user's daemon builds them from these contents.
    bool send(const std::string& protection, const std::string& zones, std::vector<std::string> paths = {secret},
              std::vector<std::string> trusted = {}) {
        auto d = rulesDictionary({.paths = std::move(paths), .trusted = std::move(trusted),
                                  .policyFile = at("protection.json"), .guarded = {support}});
        d[ESSettingsDigest::protectionKey] = PlistValue(ESSettingsDigest::of(std::string_view(protection)));
        d[ESSettingsDigest::zonesKey] = PlistValue(ESSettingsDigest::of(std::string_view(zones)));
        bool result = false;
        h.service(kUser)->setProtection(d, 120, [&](bool ok) { result = ok; });
        return result;
    }

    // The event of a change already made on disk, by the tool or by an editor.
    void changed(pid_t by, EventType type, const std::string& path, const std::optional<std::string>& to = {},
                 std::uint64_t version = 1) {
        es::Event e;
        e.file = file(path, kUser);
        e.modified = true;
        if (to) {
            const auto slash = to->find_last_of('/');
            e.newPath = es::NewPath{file(to->substr(0, slash), kUser), to->substr(slash + 1)};
        }
        es::Message m;
        m.type = type;
        m.process = process(by, kUser, by == kTool ? codex : "/usr/bin/vim", version);
        m.event = std::move(e);
        m.seenAt = h.in(0);
        m.deadline = h.in(30);
        h.backend->deliver(std::move(m));
    }
    std::vector<ESFileEvent> blocked() {
        std::vector<ESFileEvent> out;
        for (auto& e : h.eventsAfter(kUser, 0).events)
            if (e.kind == Kind::blocked) out.push_back(std::move(e));
        return out;
    }

    Harness h;
    TempFolder home;
    std::string support = home.path() + "/Quorrin";
};

TEST_F(SettingsGuardTest, AToolsChangeIsUndoneAndReportedUnderItsName) {
    struct Case {
        const char* name;
        std::string file;  // the settings file the change is about
        std::function<void(SettingsGuardTest&)> change;
    };
    const std::string off = R"({"enabled": false})";
    const std::string alerter = R"([{"path": "~/Secret", "label": "S", "categoryRaw": "c", "monitoringRaw": "Alerter"}])";
    const std::vector<Case> cases = {
        {"removed", "protection.json",
         [](SettingsGuardTest& t) {
             fs::remove(t.at("protection.json"));
             t.changed(kTool, EventType::notifyUnlink, t.at("protection.json"));
         }},
        {"moved away", "protection.json",
         [](SettingsGuardTest& t) {
             fs::rename(t.at("protection.json"), t.at("x"));
             t.changed(kTool, EventType::notifyRename, t.at("protection.json"), t.at("x"));
         }},
        {"switched off by a file renamed over it", "protection.json",
         [&](SettingsGuardTest& t) {
             t.put("tmp", off);
             fs::rename(t.at("tmp"), t.at("protection.json"));
             t.changed(kTool, EventType::notifyRename, t.at("tmp"), t.at("protection.json"));
         }},
        {"a FIFO moved in", "protection.json",
         [](SettingsGuardTest& t) {
             fs::remove(t.at("protection.json"));
             ASSERT_EQ(::mkfifo(t.at("protection.json").c_str(), 0600), 0);
             t.changed(kTool, EventType::notifyCreate, t.at("protection.json"));
         }},
        {"zones removed", "sensitive-zones.json",
         [](SettingsGuardTest& t) {
             fs::remove(t.at("sensitive-zones.json"));
             t.changed(kTool, EventType::notifyUnlink, t.at("sensitive-zones.json"));
         }},
        {"zone at Alerter moved in", "sensitive-zones.json",
         [&](SettingsGuardTest& t) {
             t.put("sensitive-zones.json", alerter);
             t.changed(kTool, EventType::notifyCreate, t.at("sensitive-zones.json"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = test::readFile(at(c.file));
        const auto reported = blocked().size();
        c.change(*this);
        EXPECT_EQ(test::readFile(at(c.file)), before);
        struct stat st {};
        ASSERT_EQ(::lstat(at(c.file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, kUser);  // put back as the user
        auto refused = blocked();
        ASSERT_EQ(refused.size(), reported + 1);
        EXPECT_EQ(refused.back().path, at(c.file));
        EXPECT_EQ(refused.back().tool, "com.openai.codex");
        ASSERT_TRUE(refused.back().refusal);
        EXPECT_EQ(refused.back().refusal->reason, "tool-process");
        EXPECT_EQ(rules().paths(), std::vector<std::string>{secret});
    }
    EXPECT_EQ(h.logs.withFields({{"event", "settings-restored"}, {"tool", "com.openai.codex"}}), cases.size());

}

TEST_F(SettingsGuardTest, AFileNoneWasAcceptedForIsRemovedWhenAToolMakesIt) {
    // Another user without a zones file when the guard started: nothing accepted for it,
    // so the tool's file goes.
    const std::string other = home.path() + "/Other";
    fs::create_directories(other + "/Quorrin");
    ::chown((other + "/Quorrin").c_str(), 502, 502);
    home.write("Other/Quorrin/protection.json", kOn);
    auto d = rulesDictionary({.paths = {secret}, .policyFile = other + "/Quorrin/protection.json"});
    h.service(502)->setProtection(d, 120, [](bool) {});
    ASSERT_TRUE(h.ext->settingsGuard.guardsAt(502, other + "/Quorrin"));
    EXPECT_FALSE(h.ext->settingsGuard.accepted(502, "sensitive-zones.json"));

    h.exec(900, 502, codex, {"codex"}, 600);
    home.write("Other/Quorrin/sensitive-zones.json", "[]");
    es::Event e;
    e.file = file(other + "/Quorrin/sensitive-zones.json", 502);
    h.deliver(EventType::notifyCreate, process(900, 502, codex), e);
    EXPECT_FALSE(fs::exists(other + "/Quorrin/sensitive-zones.json"));
    EXPECT_EQ(h.logs.withFields({{"event", "settings-restored"}, {"tool", "com.openai.codex"}, {"user", "502"}}), 1u);
}

TEST_F(SettingsGuardTest, RulesFromContentsNotAcceptedWaitForThem) {
    // The daemon read what a tool put there: refused every time, logged once, rules kept.
    const std::string trusting = R"({"enabled": true, "ask": false, "trusted": ["cat"]})";
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(send(trusting, kZones, {secret}, {"cat"}));
    EXPECT_EQ(h.logs.withFields({{"event", "rules-unaccepted"}, {"user", "501"}}), 1u);
    const auto trusted = rules().trusted();
    EXPECT_EQ(std::count(trusted.begin(), trusted.end(), "cat"), 0);
    EXPECT_FALSE(send(kOn, R"([])", {}));  // zones emptied behind the user's back
    EXPECT_EQ(rules().paths(), std::vector<std::string>{secret});
    EXPECT_FALSE(send(R"({"enabled": false})", kZones, {}));
    EXPECT_EQ(rules().paths(), std::vector<std::string>{secret});

    // The user's own change: the daemon may read it before the extension sees it; its rules
    // then wait and are installed as soon as the change is seen.
    const std::string second = R"({"enabled": true, "ask": false, "paths": ["/Users/a/Secret", "/Users/a/Other"]})";
    EXPECT_FALSE(send(second, kZones, {secret, "/Users/a/Other"}));
    put("tmp", second);
    fs::rename(at("tmp"), at("protection.json"));
    changed(kEditor, EventType::notifyRename, at("tmp"), at("protection.json"));
    EXPECT_EQ(rules().paths(), (std::vector<std::string>{secret, "/Users/a/Other"}));
    EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), second);
    EXPECT_TRUE(send(second, kZones, {secret, "/Users/a/Other"}));
}

TEST_F(SettingsGuardTest, AToolsChangeThatLandsBeforeTheUsersIsReadIsUndoneToo) {
    // The user's change and, before the guard reads it, the tool's over it: the guard reads
    // the tool's file for the user's change, then the tool's own change is reported.
    const std::string users = R"({"enabled": true, "ask": true})";
    const std::string tools = R"({"enabled": true, "ask": false, "trusted": ["cat"]})";
    put("a", users);
    fs::rename(at("a"), at("protection.json"));
    put("b", tools);
    fs::rename(at("b"), at("protection.json"));
    changed(kEditor, EventType::notifyRename, at("a"), at("protection.json"));
    changed(kTool, EventType::notifyRename, at("b"), at("protection.json"));
    // What was accepted before both stands.
    EXPECT_EQ(test::readFile(at("protection.json")), kOn);
    EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), kOn);
    EXPECT_FALSE(send(tools, kZones, {secret}, {"cat"}));
    EXPECT_TRUE(send(kOn, kZones));
}

TEST_F(SettingsGuardTest, OnlyASettingThatSaysOffLiftsProtection) {
    // Removed, a FIFO, garbage, a folder, a link: the accepted settings stay in force, the
    // daemon's silence included.
    const std::vector<std::pair<const char*, std::function<void()>>> unreadable = {
        {"removed", [&] { fs::remove(at("protection.json")); }},
        {"FIFO", [&] { ::mkfifo(at("protection.json").c_str(), 0600); }},
        {"garbage", [&] { put("protection.json", "{\"enabled\": fa"); }},
        {"folder", [&] { fs::create_directories(at("protection.json")); }},
        {"link", [&] {
             put("off.json", R"({"enabled": false})");
             fs::create_symlink(at("off.json"), at("protection.json"));
         }},
    };
    for (const auto& [name, make] : unreadable) {
        SCOPED_TRACE(name);
        fs::remove_all(at("protection.json"));
        make();
        changed(kEditor, EventType::notifyCreate, at("protection.json"));
        h.advance(2);
        EXPECT_EQ(rules().paths(), std::vector<std::string>{secret});
        EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), kOn);
    }
    EXPECT_EQ(h.logs.withFields(logEvent("protection-lifted")), 0u);
    h.advance(130);  // the daemon silent past its lease: kept alive from the accepted setting
    EXPECT_EQ(rules().paths(), std::vector<std::string>{secret});

    // Switched off by the user: lifted at once, before any daemon renewal.
    fs::remove_all(at("protection.json"));
    put("protection.json", R"({"enabled": false})");
    changed(kEditor, EventType::notifyClose, at("protection.json"));
    EXPECT_GE(h.logs.withFields({{"event", "protection-lifted"}, {"user", "501"}}), 1u);
    EXPECT_TRUE(rules().paths().empty());
}

// A busy machine puts the process events seconds behind the changes. A change whose run is
// not known waits for them up to its deadline: once they are handled, the user's change is
// accepted, even from a process that ended meanwhile (a short `mv`: what the events tell of
// it is kept past its end). Still not known at its deadline, a change is never accepted:
// undone, recorded with that reason rather than under a tool's name, and said once.
TEST_F(SettingsGuardTest, AChangeWaitsForTheProcessEventsBeforeItUpToItsDeadline) {
    const std::string ask = R"({"enabled": true, "ask": true})";
    const std::string off = R"({"enabled": false})";
    h.processes->add(kEditor, 1, "/usr/bin/vim", {"vim"}, kUser, 1);
    h.backend->setProcessEventsBehind(true);
    put("tmp", ask);
    fs::rename(at("tmp"), at("protection.json"));
    changed(kEditor, EventType::notifyRename, at("tmp"), at("protection.json"));
    h.advance(5);
    EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), kOn) << "accepted before its run was known";
    EXPECT_EQ(test::readFile(at("protection.json")), ask) << "undone before its run was known";
    h.backend->setProcessEventsBehind(false);
    h.advance(0.1);
    EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), ask);
    EXPECT_TRUE(blocked().empty());

    // Still behind at its deadline: not accepted.
    h.backend->setProcessEventsBehind(true);
    put("tmp", off);
    fs::rename(at("tmp"), at("protection.json"));
    changed(kEditor, EventType::notifyRename, at("tmp"), at("protection.json"));
    h.advance(1);
    EXPECT_EQ(test::readFile(at("protection.json")), off) << "judged at once";
    h.advance(25);
    h.advance(10);
    h.backend->setProcessEventsBehind(false);
    EXPECT_EQ(test::readFile(at("protection.json")), ask);
    auto refused = blocked();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].tool);
    ASSERT_TRUE(refused[0].refusal);
    EXPECT_EQ(refused[0].refusal->reason, "unknown-lineage");
    EXPECT_EQ(h.logs.withFields(logEvent("settings-changed-by-unknown-process")), 1u);

    // Its process ended while it waited, outside every run as the events then tell: accepted.
    put("tmp", off);
    fs::rename(at("tmp"), at("protection.json"));
    changed(kEditor, EventType::notifyRename, at("tmp"), at("protection.json"));
    h.advance(1);
    h.processes->remove(kEditor);
    h.backend->setProcessEventsBehind(false);
    h.advance(10);
    EXPECT_EQ(test::readFile(at("protection.json")), off);
    EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), off);
    EXPECT_EQ(blocked().size(), 1u);
}

// A tool's short `mv` has ended when its change is read, and its fork is not read yet: the
// change names it with the version the connector kept for its pid, an earlier holder's.
// Once its fork is handled, the tracker holds the pid as the tool's under another version:
// whichever process made the change cannot be told, and it is never accepted as one of a
// process outside every run, whether the mv's exit was read by then or not.
TEST_F(SettingsGuardTest, AChangeNamedWithAnEarlierHolderOfAToolsPidIsNotAccepted) {
    const std::string exception =
        R"({"enabled": true, "ask": false, "exceptions": [{"tool": "com.openai.codex", "path": "~/Secret"}]})";
    const struct {
        const char* name;
        pid_t mv;
        bool exitRead;
    } cases[] = {{"its exit read", 901, true}, {"its exit not read yet", 902, false}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        es::Event forked;
        forked.process = process(cases[i].mv, kUser, codex, 5, kTool);
        h.deliver(EventType::notifyFork, process(kTool, kUser, codex), forked);
        if (cases[i].exitRead) h.deliver(EventType::notifyExit, process(cases[i].mv, kUser, "/usr/bin/mv", 5, kTool));
        put("tmp", exception);
        fs::rename(at("tmp"), at("protection.json"));
        changed(cases[i].mv, EventType::notifyRename, at("tmp"), at("protection.json"), 3);
        h.advance(1);
        EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), kOn);
        EXPECT_EQ(test::readFile(at("protection.json")), kOn);
        auto refused = blocked();
        ASSERT_EQ(refused.size(), i + 1);
        ASSERT_TRUE(refused[i].refusal);
        EXPECT_EQ(refused[i].refusal->reason, "unknown-lineage");
    }
}

// A tool's short `mv` whose start was never handled as the run's (the tracker knows nothing
// of its pid) has ended when its change is judged, with every process event before it
// handled: it is its parent's, the tool's process that still runs, never outside every run.
TEST_F(SettingsGuardTest, AChangeOfAnUntrackedEndedProcessIsItsRunningParentsRuns) {
    put("tmp", R"({"enabled": false})");
    fs::rename(at("tmp"), at("protection.json"));
    es::Event e;
    e.file = file(at("tmp"), kUser);
    e.newPath = es::NewPath{file(support, kUser), "protection.json"};
    es::Message m;
    m.type = EventType::notifyRename;
    m.process = process(950, kUser, "/usr/bin/mv", 4, kTool);
    m.event = std::move(e);
    m.seenAt = h.in(0);
    m.deadline = h.in(30);
    h.backend->deliver(std::move(m));
    h.advance(1);
    EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), kOn);
    EXPECT_EQ(test::readFile(at("protection.json")), kOn);
    auto refused = blocked();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].tool);
}

TEST_F(SettingsGuardTest, AToolRemovingTheJournalIsReportedForTheDaemonToRewrite) {
    put("events.jsonl", "{}\n");
    fs::remove(at("events.jsonl"));
    changed(kEditor, EventType::notifyUnlink, at("events.jsonl"));
    EXPECT_TRUE(blocked().empty());
    changed(kTool, EventType::notifyUnlink, at("events.jsonl"));
    auto refused = blocked();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].path, at("events.jsonl"));
    EXPECT_EQ(refused[0].tool, "com.openai.codex");
    EXPECT_FALSE(fs::exists(at("events.jsonl")));  // the daemon's to rewrite, from what it holds
    EXPECT_EQ(h.logs.withFields({{"event", "journal-restored"}, {"tool", "com.openai.codex"}}), 1u);
}

// The daemon keeps its journal in a data folder of its own: that one is the journal, guarded
// and selected where it is; a file of that name beside the settings is nothing special.
TEST_F(SettingsGuardTest, AJournalKeptApartFromTheSettingsIsGuardedWhereItIs) {
    const std::string data = home.path() + "/data";
    fs::create_directories(data);
    ASSERT_EQ(::chown(data.c_str(), kUser, kUser), 0);
    auto d = rulesDictionary({.paths = {secret}, .policyFile = at("protection.json"), .guarded = {support, data},
                              .journalFile = data + "/events.jsonl"});
    bool applied = false;
    h.service(kUser)->setProtection(d, 120, [&](bool ok) { applied = ok; });
    ASSERT_TRUE(applied);
    const auto selected = h.ext->settingsGuard.folders();
    EXPECT_NE(std::find(selected.begin(), selected.end(), data), selected.end());
    EXPECT_NE(std::find(selected.begin(), selected.end(), support), selected.end());
    EXPECT_TRUE(h.ext->settingsGuard.guardsAt(kUser, support, data + "/events.jsonl"));
    // A change to either settings file is the guard's alone to put back; the journal (the
    // daemon rewrites it) and any other file are not.
    for (const auto& [path, owned] : std::vector<std::pair<std::string, bool>>{{at("protection.json"), true},
                                                                              {at("sensitive-zones.json"), true},
                                                                              {data + "/events.jsonl", false},
                                                                              {at("protection.json.x"), false},
                                                                              {data + "/protection.json", false},
                                                                              {support, false}})
        EXPECT_EQ(h.ext->settingsGuard.owns(path), owned) << path;

    changed(kTool, EventType::notifyUnlink, at("events.jsonl"));
    EXPECT_TRUE(blocked().empty());
    changed(kTool, EventType::notifyRename, data + "/events.jsonl", data + "/moved.jsonl");
    auto refused = blocked();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].path, data + "/events.jsonl");
    EXPECT_EQ(refused[0].tool, "com.openai.codex");
    // The settings stay guarded as before, with what was accepted.
    EXPECT_EQ(h.ext->settingsGuard.accepted(kUser, "protection.json"), kOn);

    // Rules without a journal file, from a daemon that keeps it beside the settings.
    ASSERT_TRUE(send(kOn, kZones));
    EXPECT_TRUE(h.ext->settingsGuard.guardsAt(kUser, support));
    changed(kTool, EventType::notifyUnlink, at("events.jsonl"));
    EXPECT_EQ(blocked().size(), 2u);
}

}  // namespace
}  // namespace quorrin::test

namespace quorrin::test {
namespace {

// A user whose ~/.config is a link to their dotfiles: the daemon sends the real path the
// places' rule gives (LinkedFolder), which the guard opens without following any link; the
// path through the link, and the real path once a part of it is swapped for a link, are
// refused, and what was guarded stays.
TEST(SettingsGuardLinkedHome, TheResolvedPathIsGuardedAndALinkOnItIsNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "the guard reads and writes as the user: needs root";
    constexpr uid_t kUser = 501;
    TempFolder home;
    ::chmod(home.path().c_str(), 0755);
    const std::string dotfiles = home.path() + "/dotfiles";
    home.write("dotfiles/config/quorrin/protection.json", kOn);
    home.write("dotfiles/config/quorrin/sensitive-zones.json", kZones);
    for (const auto& p : {dotfiles, dotfiles + "/config", dotfiles + "/config/quorrin",
                          dotfiles + "/config/quorrin/protection.json", dotfiles + "/config/quorrin/sensitive-zones.json"})
        ASSERT_EQ(::lchown(p.c_str(), kUser, kUser), 0);
    fs::create_symlink("dotfiles/config", home.path() + "/.config");
    ASSERT_EQ(::lchown((home.path() + "/.config").c_str(), kUser, kUser), 0);

    const auto real = LinkedFolder::resolve(home.path() + "/.config/quorrin", kUser);
    ASSERT_TRUE(real);
    EXPECT_EQ(*real, dotfiles + "/config/quorrin");
    SettingsGuard guard;
    std::string reason;
    EXPECT_FALSE(guard.attach(kUser, home.path() + "/.config/quorrin/protection.json", std::nullopt, &reason));
    EXPECT_NE(reason.find("lien"), std::string::npos) << reason;
    ASSERT_TRUE(guard.attach(kUser, *real + "/protection.json", std::nullopt, &reason)) << reason;
    EXPECT_EQ(guard.accepted(kUser, SettingsGuard::protectionFile), kOn);

    // A part of the real path swapped for a link afterwards (by the user's own processes):
    // a guard that opens it now refuses it; the one attached before keeps the folder it
    // opened, wherever it went.
    fs::rename(dotfiles, home.path() + "/elsewhere");
    fs::create_symlink("elsewhere", dotfiles);
    ASSERT_EQ(::lchown(dotfiles.c_str(), kUser, kUser), 0);
    SettingsGuard fresh;
    EXPECT_FALSE(fresh.attach(kUser, *real + "/protection.json", std::nullopt, &reason));
    EXPECT_FALSE(fresh.guards(kUser));
    EXPECT_TRUE(guard.guards(kUser));
    EXPECT_EQ(guard.accepted(kUser, SettingsGuard::protectionFile), kOn);
}

}  // namespace
}  // namespace quorrin::test
