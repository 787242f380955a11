#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "tests/daemon/Service/RecordWords.hpp"
#include "daemon/Service/SensitiveZoneObserver.hpp"
#include "Shared/Core/DefaultZones.hpp"
#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "DaemonTestSupport.hpp"

namespace quorrin {
namespace {

namespace EF = fsevents::EventFlag;
using Zone = SensitiveZoneObserver::WatchedZone;

class FakeStream final : public fsevents::FileEventStream {
public:
    explicit FakeStream(std::vector<std::string> p) : paths_(std::move(p)) {}
    bool start() override { return started = true; }
    void stop() override { stopped = true; }
    const std::vector<std::string>& paths() const override { return paths_; }
    std::size_t watchCount() const override { return 0; }
    void simulateOverflow() override {}
    bool started = false, stopped = false;

private:
    std::vector<std::string> paths_;
};

class ZoneTest : public ::testing::Test {
protected:
    std::string home() const { return home_.path(); }
    std::string zonesFile() const { return home_ / ".config/quorrin/sensitive-zones.json"; }
    void writeZones(const std::string& json) { test::writeFile(zonesFile(), json); }
    static std::string zone(const std::string& path, const std::string& label, const std::string& level) {
        return R"({"path":")" + path + R"(","label":")" + label + R"(","categoryRaw":"Projets","monitoringRaw":")" +
               level + R"(","lastAccessEpoch":null})";
    }

    std::shared_ptr<SensitiveZoneObserver> start() {
        SensitiveZoneObserver::Environment env;
        env.home = home();
        env.account = 501;
        env.clock = loop_->clock();
        env.queue = loop_;
        env.makeStream = [this](std::vector<std::string> paths, double latency, std::uint32_t flags,
                                std::shared_ptr<Scheduler>, fsevents::FileEventStream::Callback) {
            EXPECT_EQ(latency, 1.0);
            auto s = std::make_shared<FakeStream>(paths);
            (flags == 27 ? zoneStreams_ : configStreams_).push_back(s);
            return s;
        };
        env.add = [this](const ActivityEventRecord& r) { added_.push_back(r); };
        env.origin = [this](const std::string& path, double, const ESAttribution::Kinds& kinds) -> std::optional<ESOrigin> {
            asked_.push_back(kinds);
            if (auto it = origins_.find(path); it != origins_.end()) return it->second;
            return std::nullopt;
        };
        env.ownChanges = [this](const std::string& path, double) {
            auto it = own_.find(path);
            return it == own_.end() ? ESAttribution::OwnChanges{} : it->second;
        };
        env.setWatched = [this](const std::vector<std::string>& p) {
            calls_.push_back("watched");
            watched_ = p;
        };
        env.setBlockZones = [this](const std::vector<std::string>& p) {
            calls_.push_back("block");
            blocking_ = p;
        };
        env.protectionSettingsChanged = [this] { calls_.push_back("renew"); };
        env.setZonesDigest = [this](const std::string& d) { digest_ = d; };
        env.owner = [this](const std::string& path) -> std::optional<uid_t> {
            if (auto it = owners_.find(path); it != owners_.end()) return it->second;
            if (std::filesystem::exists(path)) return 501;
            return std::nullopt;
        };
        return SensitiveZoneObserver::create(std::move(env));
    }
    std::string touch(const std::string& relative) {
        std::string p = home_ / relative;
        test::writeFile(p, "x");
        return p;
    }

    test::TempDir home_;
    std::shared_ptr<ManualScheduler> loop_ = std::make_shared<ManualScheduler>();
    std::vector<std::shared_ptr<FakeStream>> zoneStreams_, configStreams_;
    std::vector<ActivityEventRecord> added_;
    std::vector<ESAttribution::Kinds> asked_;
    std::map<std::string, ESOrigin> origins_;
    std::map<std::string, ESAttribution::OwnChanges> own_;  // the extension's own changes (and others'), by path
    std::map<std::string, uid_t> owners_;
    std::vector<std::string> calls_, watched_, blocking_;
    std::string digest_ = "none given";
    test::LogCapture logs_;
};

// Without a zones file the daemon watches the zones the app will write at its first run
// (the app's defaults, filtered by what exists), so the app's first write changes nothing.
TEST_F(ZoneTest, NoFileGivesTheAppsDefaultZones) {
    std::filesystem::create_directories(home_ / ".aws");
    std::filesystem::create_directories(home_ / "Downloads");
    auto o = start();
    std::string h = home();
    EXPECT_EQ(o->zones(), (std::vector<Zone>{{h + "/.ssh", "Clés SSH", "warning", false},
                                            {h + "/.aws", "Identifiants AWS", "warning", false},
                                            {h + "/Downloads", "Téléchargements", "info", false}}));
    EXPECT_TRUE(logs_.contains("[fsevents] config zones absente/illisible — fallback sur les zones par défaut"));
    EXPECT_EQ(calls_, (std::vector<std::string>{"watched", "block"}));
    EXPECT_EQ(watched_.size(), 3u);
    EXPECT_TRUE(blocking_.empty());
    ASSERT_EQ(zoneStreams_.size(), 1u);
    EXPECT_EQ(zoneStreams_[0]->paths(), watched_);
    ASSERT_EQ(configStreams_.size(), 1u);
    EXPECT_EQ(configStreams_[0]->paths(), std::vector<std::string>{home() + "/.config/quorrin"});

    // The app's first run writes its defaults: the same zones, no reload.
    nlohmann::json written = nlohmann::json::array();
    for (const auto& z : DefaultZones::forHome(h))
        written.push_back({{"path", z.path}, {"label", z.label}, {"categoryRaw", z.categoryRaw},
                           {"monitoringRaw", z.monitoringRaw}});
    writeZones(written.dump());
    const auto before = o->zones();
    calls_.clear();
    o->configDidChange({zonesFile()});
    EXPECT_EQ(o->zones(), before);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(zoneStreams_.size(), 1u);
    EXPECT_EQ(logs_.withFields(logEvent("zones-reloaded")), 0u);
}

TEST_F(ZoneTest, FileEntriesBecomeWatchedZones) {
    std::filesystem::create_directories(home_ / "star*dir");
    writeZones("[" + zone("~/Projets", "Projets", "Observer") + "," + zone("~/Secrets", "Secrets", "Bloquer") + "," +
               zone("~/a", "a", "bloquer") + "," + zone("~/b", "b", "BLOQUER") + "," + zone("~/c", "c", "Alerter") + "," +
               zone("/nulle/part/*", "joker", "Alerter") + "," + zone(home() + "/star*dir", "star", "Observer") + "]");
    auto o = start();
    std::string h = home();
    EXPECT_EQ(o->zones(), (std::vector<Zone>{{h + "/Projets", "Projets", "info", false},
                                            {h + "/Secrets", "Secrets", "critical", true},
                                            {h + "/a", "a", "warning", false},
                                            {h + "/b", "b", "warning", false},
                                            {h + "/c", "c", "warning", false},
                                            {h + "/star*dir", "star", "info", false}}));
    EXPECT_EQ(blocking_, std::vector<std::string>{h + "/Secrets"});
    EXPECT_TRUE(logs_.contains("[fsevents] 7 zone(s) chargée(s) depuis sensitive-zones.json"));
}

TEST_F(ZoneTest, EmptyListWatchesNothingAndOneBadEntryRejectsTheFile) {
    writeZones("[]");
    auto empty = start();
    EXPECT_TRUE(empty->zones().empty());
    EXPECT_TRUE(zoneStreams_.empty());
    EXPECT_TRUE(watched_.empty());
    EXPECT_TRUE(logs_.contains("[fsevents] aucune zone sensible candidate présente, observer inactif"));

    writeZones(R"([{"path":"~/x","categoryRaw":"c","monitoringRaw":"Observer"}])");  // no label
    std::filesystem::remove(SensitiveZoneObserver::lastGoodPath(home()));
    auto rejected = start();
    // The defaults, when no list ever loaded cleanly (here only "~/.ssh" exists of them).
    EXPECT_EQ(rejected->zones().size(), DefaultZones::forHome(home()).size());
    EXPECT_TRUE(logs_.contains("aucune liste valide connue — zones par défaut, aucune zone bloquée"));
}

TEST_F(ZoneTest, AFileBrokenAtStartGivesWayToTheLastGoodListSoBlockingZonesStay) {
    const std::string good = "[" + zone("~/P", "P", "Observer") + "," + zone("~/S", "S", "Bloquer") + "]";
    writeZones(good);
    start();
    EXPECT_EQ(test::readFile(SensitiveZoneObserver::lastGoodPath(home())), good);
    const std::string h = home();
    for (const char* broken : {"[{", "", "{\"path\": 1}"}) {
        SCOPED_TRACE(broken);
        writeZones(broken);
        blocking_.clear();
        auto o = start();
        EXPECT_EQ(blocking_, std::vector<std::string>{h + "/S"});
        EXPECT_EQ(o->zones().size(), 2u);
        // The copy is that of the good list still.
        EXPECT_EQ(test::readFile(SensitiveZoneObserver::lastGoodPath(home())), good);
    }
    EXPECT_EQ(logs_.withFields({{"event", "zones-kept"}, {"why", "unreadable-at-start"}, {"zones", "2"}, {"blocking", "1"}}),
              3u);
    // A later good list replaces the copy.
    const std::string other = "[" + zone("~/T", "T", "Bloquer") + "]";
    writeZones(other);
    start();
    EXPECT_EQ(test::readFile(SensitiveZoneObserver::lastGoodPath(home())), other);
}

TEST_F(ZoneTest, ReloadAppliesOnlyRealChangesAndKeepsZonesWhenTheFileBreaks) {
    const std::string first = "[" + zone("~/P", "P", "Observer") + "," + zone("~/S", "S", "Bloquer") + "]";
    writeZones(first);
    auto o = start();
    calls_.clear();
    EXPECT_EQ(digest_, ESSettingsDigest::of(first));  // which contents the blocking zones come from

    // Same zones, other category: nothing happens but the digest of the new contents.
    const std::string second = R"([{"path":"~/P","label":"P","categoryRaw":"Autre","monitoringRaw":"Observer","lastAccessEpoch":5},)" +
                               zone("~/S", "S", "Bloquer") + "]";
    writeZones(second);
    o->configDidChange({zonesFile()});
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(zoneStreams_.size(), 1u);
    EXPECT_EQ(digest_, ESSettingsDigest::of(second));

    // A broken file keeps the zones in use.
    writeZones("[{\"path\": ");
    o->configDidChange({zonesFile()});
    EXPECT_EQ(o->zones().size(), 2u);
    EXPECT_TRUE(calls_.empty());
    EXPECT_GE(logs_.withFields({{"event", "zones-kept"}, {"why", "unreadable"}}), 1u);
    // So does a removed one.
    std::filesystem::remove(zonesFile());
    o->configDidChange({zonesFile()});
    EXPECT_EQ(o->zones().size(), 2u);
    EXPECT_TRUE(calls_.empty());
    EXPECT_GE(logs_.withFields({{"event", "zones-kept"}, {"why", "absent"}, {"zones", "2"}}), 1u);
    EXPECT_EQ(digest_, ESSettingsDigest::of(second));

    // Only a label changes: restarted and published again.
    writeZones("[" + zone("~/P", "Projets", "Observer") + "," + zone("~/S", "S", "Bloquer") + "]");
    o->configDidChange({zonesFile()});
    EXPECT_EQ(zoneStreams_.size(), 2u);
    EXPECT_TRUE(zoneStreams_[0]->stopped);
    EXPECT_EQ(calls_, (std::vector<std::string>{"watched", "block"}));
    EXPECT_EQ(logs_.withFields({{"event", "zones-reloaded"}, {"before", "2"}, {"after", "2"}}), 1u);

    // protection.json renews first; both in one batch: renewal, then reload.
    calls_.clear();
    writeZones("[]");
    o->configDidChange({home_ / ".config/quorrin/events.jsonl"});
    EXPECT_TRUE(calls_.empty());
    o->configDidChange({zonesFile(), home_ / ".config/quorrin/protection.json"});
    EXPECT_EQ(calls_, (std::vector<std::string>{"renew", "watched", "block"}));
    EXPECT_TRUE(watched_.empty());
    EXPECT_TRUE(zoneStreams_[1]->stopped);
    EXPECT_EQ(zoneStreams_.size(), 2u);
    EXPECT_TRUE(logs_.contains("[fsevents] plus aucune zone surveillée, stream arrêté"));
}

TEST_F(ZoneTest, ChangesBecomeRecordsByZoneLevel) {
    writeZones("[" + zone("~/W", "Travail", "Observer") + "," + zone("~/W/inner", "Intérieur", "Alerter") + "," +
               zone("~/S", "Secrets", "Bloquer") + "]");
    auto o = start();
    std::string inner = touch("W/inner/vendor/lib.rb");
    std::string outerVendor = touch("W/proj/vendor/lib.rb");
    std::string secret = touch("S/key.pem");
    std::string ds = touch("W/.DS_Store");
    std::string nm = touch("W/proj/node_modules/x.js");

    o->handleEvents({inner, outerVendor, secret, ds, nm},
                    {EF::itemCreated | EF::itemModified | EF::itemIsFile, EF::itemModified, EF::itemModified,
                     EF::itemModified, EF::itemModified});
    ASSERT_EQ(added_.size(), 2u);
    EXPECT_EQ(added_[0].kindRaw, "Écriture fichier");
    EXPECT_EQ(added_[0].severityRaw, "warning");
    EXPECT_EQ(test::words(added_[0]), "Création / Modification dans Intérieur");
    EXPECT_EQ(added_[0].target, "~/W/inner/vendor/lib.rb");
    EXPECT_EQ(added_[0].appName, "Système");
    EXPECT_EQ(added_[0].origin, ActivityEventRecord::Origin::unknown);
    EXPECT_EQ(added_[0].appIconSymbol, "folder.badge.questionmark");
    EXPECT_EQ(added_[0].bundleIdentifier, "");
    EXPECT_EQ(added_[1].kindRaw, "Accès zone sensible");
    EXPECT_EQ(added_[1].severityRaw, "critical");
    EXPECT_EQ(test::words(added_[1]), "Modification dans Secrets");
    ESAttribution::Kinds createdModified{ESFileEvent::Kind::create, ESFileEvent::Kind::write, ESFileEvent::Kind::rename};
    EXPECT_EQ(asked_[0], createdModified);

    // Debounce: a second change within 5 s is dropped, a removal always passes.
    loop_->advance(Seconds(2));
    o->handleEvents({inner}, {EF::itemModified});
    EXPECT_EQ(added_.size(), 2u);
    std::filesystem::remove(inner);
    o->handleEvents({inner}, {EF::itemRemoved});
    ASSERT_EQ(added_.size(), 3u);
    EXPECT_EQ(test::words(added_[2]), "Suppression dans Intérieur");

    // The zone folder itself, no tool found.
    o->handleEvents({home_ / "W"}, {EF::itemInodeMetaMod | EF::itemIsDir});
    ASSERT_EQ(added_.size(), 4u);
    EXPECT_EQ(added_[3].kindRaw, "Accès zone sensible");
    EXPECT_EQ(test::words(added_[3]), "Dossier Travail signalé par le système, sans fichier précis");
    EXPECT_EQ(added_[3].severityRaw, "info");
}

// What the extension changed itself (undoing an AI tool's change) is nobody's change: taken
// out of each change, and a change it explains whole is not journaled at all.
TEST_F(ZoneTest, TheExtensionsOwnChangesAreTakenOutOfEachChange) {
    using K = ESFileEvent::Kind;
    writeZones("[" + zone("~/S", "Secrets", "Bloquer") + "]");
    auto o = start();
    struct Case {
        const char* name;
        std::uint32_t flags;
        ESAttribution::Kinds own;
        const char* details;  // nothing: not journaled
        ESAttribution::Kinds others = {};
        ESAttribution::Kinds undone = {};  // refused after it was made, and put back
        ESAttribution::Kinds allowed = {};  // let through by the user's answer: journaled as that
    };
    const Case cases[] = {
        // A file made by a tool, then set aside and removed by the undo: its refusal is
        // journaled (the bridge), not a creation that stayed.
        {"made.txt", EF::itemCreated | EF::itemRenamed | EF::itemIsFile, {K::unlink}, nullptr, {K::create}},
        {"made3.txt", EF::itemCreated | EF::itemRenamed | EF::itemIsFile, {K::rename}, nullptr, {K::create}},
        // The undo's steps alone: a name given back, a file moved back, one set aside.
        {"back.txt", EF::itemCreated | EF::itemIsFile, {K::create}, nullptr},
        {"moved.txt", EF::itemRenamed | EF::itemIsFile, {K::rename}, nullptr},
        {"aside.txt", EF::itemRenamed | EF::itemRemoved | EF::itemIsFile, {K::unlink}, nullptr},
        // A tool's removal and the name given back.
        {"removed.txt", EF::itemRemoved | EF::itemCreated | EF::itemIsFile, {K::create}, nullptr, {K::unlink}},
        // A tool's move out, its name given back by the undo in the same batch, whatever kind
        // the undo's event has.
        {"out.txt", EF::itemRenamed | EF::itemIsFile, {K::create}, nullptr, {K::rename}},
        {"out2.txt", EF::itemRenamed | EF::itemIsFile, {K::rename}, nullptr, {K::rename}},
        // Refused and put back where the undo's own event is not seen: known by the refusal.
        {"made2.txt", EF::itemCreated | EF::itemIsFile, {}, nullptr, {K::create}, {K::create}},
        {"removed2.txt", EF::itemRemoved | EF::itemIsFile, {}, nullptr, {K::unlink}, {K::unlink}},
        // A file whose making was put back, set aside in a batch of its own before the undo's
        // own event is read: its name going is the undo's step.
        {"made4.txt", EF::itemRenamed | EF::itemIsFile, {}, nullptr, {K::create}, {K::create}},
        {"made5.txt", EF::itemRemoved | EF::itemIsFile, {}, nullptr, {K::create}, {K::create}},
        // ... unless another process's event shows the name going.
        {"made6.txt", EF::itemRemoved | EF::itemIsFile, {}, "Suppression dans Secrets", {K::create, K::unlink},
         {K::create}},
        // A tool's removal of a file it did not get back: told.
        {"gone.txt", EF::itemRemoved | EF::itemIsFile, {}, "Suppression dans Secrets", {K::unlink}},
        // A removal put back while the same tool wrote it: the write stays told.
        {"written.txt", EF::itemRemoved | EF::itemCreated | EF::itemModified | EF::itemIsFile, {K::create},
         "Modification dans Secrets", {K::unlink, K::write}, {K::unlink}},
        // What the user let a tool do is journaled as the answer, not again as the tool's change;
        // what the answer did not cover stays told.
        {"allowed-write.txt", EF::itemModified | EF::itemIsFile, {}, nullptr, {K::write}, {}, {K::write}},
        {"allowed-removal.txt", EF::itemRemoved | EF::itemIsFile, {}, nullptr, {K::unlink}, {}, {K::unlink}},
        {"allowed-made.txt", EF::itemCreated | EF::itemModified | EF::itemIsFile, {}, nullptr, {K::create}, {},
         {K::create}},
        {"allowed-write-removed.txt", EF::itemModified | EF::itemRemoved | EF::itemIsFile, {},
         "Suppression dans Secrets", {K::write, K::unlink}, {}, {K::write}},
        // Nothing of the extension's there.
        {"other.txt", EF::itemModified | EF::itemIsFile, {}, "Modification dans Secrets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = touch(std::string("S/") + c.name);
        own_[path] = ESAttribution::OwnChanges{c.own, c.others, c.undone, c.allowed};
        added_.clear();
        o->handleEvents({path}, {c.flags});
        // Nobody is known for these changes: a name's change waits a little for the undo's events.
        loop_->advance(Seconds(SensitiveZoneObserver::judgementStep * SensitiveZoneObserver::unknownJudgementTries));
        if (!c.details) {
            EXPECT_TRUE(added_.empty()) << added_[0].details.value_or("");
            continue;
        }
        ASSERT_EQ(added_.size(), 1u);
        EXPECT_EQ(test::words(added_[0]), c.details);
    }
}

// A tool's removal in a zone that blocks waits for the root program's judgement: put back,
// it is not told (its refusal is); left done, it is told, as it was, once the wait is over.
TEST_F(ZoneTest, AToolsRemovalInABlockingZoneIsToldOnlyIfItStayed) {
    using K = ESFileEvent::Kind;
    writeZones("[" + zone("~/S", "Secrets", "Bloquer") + "]");
    auto o = start();
    const std::string undone = touch("S/undone.txt"), stayed = touch("S/stayed.txt"), made = touch("S/made.txt");
    for (const auto& path : {undone, stayed}) {
        origins_[path] = ESOrigin{"Claude Code", "com.anthropic.claude-code", "terminal.fill"};
        own_[path] = ESAttribution::OwnChanges{{}, {K::unlink}, {}, {}};
    }
    origins_[made] = ESOrigin{"Claude Code", "com.anthropic.claude-code", "terminal.fill"};
    own_[made] = ESAttribution::OwnChanges{{}, {K::create, K::write}, {}, {}};
    o->handleEvents({undone, stayed, made}, {EF::itemRemoved | EF::itemIsFile, EF::itemRemoved | EF::itemIsFile,
                                             EF::itemCreated | EF::itemModified | EF::itemIsFile});
    EXPECT_TRUE(added_.empty()) << "told before it was judged";
    loop_->advance(Seconds(2));
    own_[undone] = ESAttribution::OwnChanges{{K::create}, {K::unlink}, {}, {}};  // its name given back
    // A file made and written, then taken away: nothing of it stays.
    own_[made] = ESAttribution::OwnChanges{{K::rename}, {K::create, K::write}, {}, {}};
    loop_->advance(Seconds(SensitiveZoneObserver::judgementStep * SensitiveZoneObserver::judgementTries));
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].target, "~/S/stayed.txt");
    EXPECT_EQ(test::words(added_[0]), "Suppression dans Secrets");
}

// A name's change in a zone that blocks, with nobody known for it, is looked at again once the
// root program's own events had time to come: a step of its undo is not told; anything else
// is told, as nobody's, within the short wait.
TEST_F(ZoneTest, ANamelessChangeInABlockingZoneWaitsForTheUndosOwnEvents) {
    using K = ESFileEvent::Kind;
    writeZones("[" + zone("~/S", "Secrets", "Bloquer") + "]");
    auto o = start();
    const std::string aside = touch("S/aside.txt"), other = touch("S/other.txt"), written = touch("S/written.txt");
    o->handleEvents({aside, other, written}, {EF::itemRenamed | EF::itemIsFile, EF::itemRenamed | EF::itemIsFile,
                                              EF::itemModified | EF::itemIsFile});
    ASSERT_EQ(added_.size(), 1u) << "a write is not a step of an undo";
    EXPECT_EQ(added_[0].target, "~/S/written.txt");
    added_.clear();
    own_[aside] = ESAttribution::OwnChanges{{K::rename}, {}, {}, {}};  // the undo's own event, read late
    loop_->advance(Seconds(SensitiveZoneObserver::judgementStep * SensitiveZoneObserver::unknownJudgementTries));
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].target, "~/S/other.txt");
    EXPECT_EQ(added_[0].origin, ActivityEventRecord::Origin::unknown);
}

// While the root program starts again (no link to it), its refusals of the moment cannot be
// read: a change of names nobody is known for waits for it as a tool's does, past its own
// short wait, and is left out once the program says it put it back; one it does not explain
// is told once it could be asked.
TEST_F(ZoneTest, AChangeWaitsForTheRootProgramWhileItCannotBeAsked) {
    using K = ESFileEvent::Kind;
    writeZones("[" + zone("~/S", "Secrets", "Bloquer") + "]");
    auto o = start();
    const std::string undone = home_ / "S/undone.txt", told = home_ / "S/told.txt";
    ESAttribution::OwnChanges unasked;
    unasked.asked = false;
    own_[undone] = own_[told] = unasked;
    o->handleEvents({undone, told}, {EF::itemRemoved | EF::itemIsFile, EF::itemRemoved | EF::itemIsFile});
    loop_->advance(Seconds(SensitiveZoneObserver::judgementStep * (SensitiveZoneObserver::unknownJudgementTries + 1)));
    EXPECT_TRUE(added_.empty()) << "told before the program could be asked";
    own_[undone] = ESAttribution::OwnChanges{{}, {}, {K::unlink}, {}};
    own_[told] = ESAttribution::OwnChanges{};
    loop_->advance(Seconds(SensitiveZoneObserver::judgementStep));
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].target, "~/S/told.txt");
    EXPECT_EQ(added_[0].origin, ActivityEventRecord::Origin::unknown);
    // Never reachable: told all the same once a tool's change would be.
    added_.clear();
    const std::string later = home_ / "S/later.txt";
    own_[later] = unasked;
    o->handleEvents({later}, {EF::itemRemoved | EF::itemIsFile});
    loop_->advance(Seconds(SensitiveZoneObserver::judgementStep * SensitiveZoneObserver::judgementTries));
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].target, "~/S/later.txt");
}

TEST_F(ZoneTest, OtherUsersFilesShowOnlyWhenAToolMadeTheChange) {
    writeZones("[" + zone("~/W", "Travail", "Alerter") + "," + zone("/srv/partage", "Partage", "Alerter") + "]");
    auto o = start();
    std::string theirs = touch("W/theirs.txt");
    std::string tooled = touch("W/tooled.txt");
    owners_[theirs] = 1234;
    owners_[tooled] = 1234;
    origins_[tooled] = ESOrigin{"Claude Code", "com.anthropic.claude-code", "terminal.fill"};
    o->handleEvents({theirs, tooled}, {EF::itemModified, EF::itemModified});
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].appName, "Claude Code");
    EXPECT_EQ(added_[0].bundleIdentifier, "com.anthropic.claude-code");
    EXPECT_EQ(added_[0].appIconSymbol, "terminal.fill");
    // A change left out holds nothing back: the tool's change to the same file a moment
    // later is told.
    loop_->advance(Seconds(1));
    origins_[theirs] = ESOrigin{"Claude Code", "com.anthropic.claude-code", "terminal.fill"};
    o->handleEvents({theirs}, {EF::itemRenamed | EF::itemIsFile});
    ASSERT_EQ(added_.size(), 2u);
    EXPECT_EQ(added_[1].target, "~/W/theirs.txt");
    added_.pop_back();
    origins_.erase(theirs);

    // Deleted files never seen before: shown only below the home folder.
    o->handleEvents({home_ / "W/gone.txt", "/srv/partage/gone.txt"}, {EF::itemRemoved, EF::itemRemoved});
    ASSERT_EQ(added_.size(), 2u);
    EXPECT_EQ(added_[1].target, "~/W/gone.txt");
    // A path once seen as another user's stays hidden after its removal.
    std::filesystem::remove(theirs);
    owners_.erase(theirs);
    loop_->advance(Seconds(6));
    o->handleEvents({theirs}, {EF::itemRemoved});
    EXPECT_EQ(added_.size(), 2u);
    // One of the user's own files outside the home folder, once seen, still shows once removed.
    const std::string mine = "/srv/partage/mine.txt";
    owners_[mine] = 501;
    o->handleEvents({mine}, {EF::itemModified});
    ASSERT_EQ(added_.size(), 3u);
    owners_.erase(mine);
    loop_->advance(Seconds(6));
    o->handleEvents({mine}, {EF::itemRemoved});
    ASSERT_EQ(added_.size(), 4u);
    EXPECT_EQ(added_[3].target, mine);
}

// A rename is one change told with its new name and its old one, when both names came in one
// batch; where the pairing is not certain (two renames in one folder, a name moved out of the
// zone) each name stays a change of its own.
TEST_F(ZoneTest, ARenameIsOneRecordUnderItsNewName) {
    writeZones("[" + zone("~/.ssh", "SSH", "Alerter") + "," + zone("~/W", "Travail", "Alerter") + "]");
    auto o = start();
    const std::string renamed = touch(".ssh/config.old");
    const std::string gone = home_ / ".ssh/config";
    const std::string untouched = touch(".ssh/known_hosts");
    o->handleEvents({gone, renamed, untouched},
                    {EF::itemRenamed | EF::itemIsFile, EF::itemRenamed | EF::itemIsFile, EF::itemModified});
    ASSERT_EQ(added_.size(), 2u);
    EXPECT_EQ(added_[0].target, "~/.ssh/config.old");
    EXPECT_EQ(test::words(added_[0]), "Renommage de config dans SSH");
    EXPECT_EQ(added_[0].kindRaw, "Écriture fichier");  // the journal's kinds stay as they were
    EXPECT_EQ(added_[1].target, "~/.ssh/known_hosts");

    // Two renames in one folder: which old name went where is not known.
    added_.clear();
    const std::string a = touch("W/a2"), b = touch("W/b2");
    o->handleEvents({home_ / "W/a1", home_ / "W/b1", a, b},
                    {EF::itemRenamed, EF::itemRenamed, EF::itemRenamed, EF::itemRenamed});
    ASSERT_EQ(added_.size(), 4u);
    for (const auto& r : added_) EXPECT_EQ(test::words(r), "Renommage dans Travail") << r.target;

    // A file written then renamed in one batch: one change that tells both.
    added_.clear();
    loop_->advance(Seconds(6));
    const std::string saved = touch(".ssh/config");
    o->handleEvents({home_ / ".ssh/config.tmp", saved},
                    {EF::itemCreated | EF::itemModified | EF::itemRenamed, EF::itemRenamed});
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].target, "~/.ssh/config");
    EXPECT_EQ(test::words(added_[0]), "Création / Modification / Renommage de config.tmp dans SSH");

    // Names in two folders: each folder's pair is its own.
    EXPECT_EQ(SensitiveZoneObserver::renamePairs({home_ / "W/x", home_ / ".ssh/absent", renamed},
                                                 {EF::itemRenamed, EF::itemRenamed, EF::itemRenamed}),
              (std::map<std::size_t, std::size_t>{{2, 1}}));
}

TEST_F(ZoneTest, RoutineBurstsPassFiveThenReportTheRestAsOneGroupedRecord) {
    writeZones("[" + zone("~/Obs", "Observé", "Observer") + "," + zone("~/Blk", "Bloqué", "Bloquer") + "]");
    auto o = start();
    std::vector<std::string> paths;
    std::vector<std::uint32_t> flags;
    for (int i = 0; i < 12; ++i) {
        paths.push_back(touch("Obs/app/f" + std::to_string(i) + ".txt"));
        flags.push_back(EF::itemCreated);
        paths.push_back(touch("Blk/f" + std::to_string(i)));
        flags.push_back(EF::itemModified);
    }
    double start = loop_->wallNow();
    o->handleEvents(paths, flags);
    auto routineCount = [&] {
        return std::count_if(added_.begin(), added_.end(), [](auto& r) { return r.severityRaw == "info"; });
    };
    EXPECT_EQ(routineCount(), 5);
    EXPECT_EQ(added_.size(), 5u + 12u);  // blocking zones are never limited

    loop_->advance(Seconds(25));  // flushes at 5, 10 … 25 s: the window is still open
    EXPECT_EQ(routineCount(), 5);
    loop_->advance(Seconds(5));  // 30 s after the first change
    ASSERT_EQ(routineCount(), 6);
    const auto& grouped = added_.back();
    EXPECT_EQ(test::words(grouped), "7 autres changements regroupés dans Observé");
    EXPECT_EQ(grouped.target, "~/Obs/app");
    EXPECT_EQ(grouped.timestamp, start);
    EXPECT_EQ(grouped.kindRaw, "Écriture fichier");

    // A burst that held back exactly one change reports that change itself.
    for (int i = 0; i < 6; ++i) o->handleEvents({touch("Obs/other/g" + std::to_string(i))}, {EF::itemModified});
    double held = loop_->wallNow();
    loop_->advance(Seconds(30));
    ASSERT_EQ(routineCount(), 12);
    EXPECT_EQ(added_.back().target, "~/Obs/other/g5");
    EXPECT_EQ(test::words(added_.back()), "Modification dans Observé");
    EXPECT_EQ(added_.back().timestamp, held);
}

}  // namespace
}  // namespace quorrin
