// What the event detail pane says about an event: facts, context, the rule made from it,
// its alert; and the allowances of a refused access, against a real settings file.
#include <gtest/gtest.h>

#include <tuple>

#include <nlohmann/json.hpp>

#include "app/Features/EventDetail/BlockedAccessAllowance.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Features/EventDetail/EventDetailLogic.hpp"
#include "app/Services/EventAlertEngine.hpp"
#include "app/Base/Localized.hpp"
#include "platform/ownerauth/OwnerAuthentication.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Features/EventDetail/DetailTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using M = SensitiveZone::Monitoring;

// Checks the texts and decisions behind the detail pane without building a widget: events go into
// EventDetailLogic or BlockedAccessAllowance, and the returned sentences, triggers and saved
// exceptions are compared. The localization table is shared static state, emptied before each test
// so that the French keys come back as they are. The allowance tests build on the same fixture and
// add a temporary home and a settings file, since their result is both a sentence and a change on
// disk.
class EventDetailLogicTest : public ::testing::Test {
protected:
    void SetUp() override { Localized::setTable({}); }
    test::ScopedTimeZone utc_{"UTC"};
};

// A removal or a rename is journaled as a write; its type says what the row says.
TEST_F(EventDetailLogicTest, TheTypeOfARemovalOrRenameIsThatOfItsRow) {
    // All cases share the kind fileWrite and the same target, so the opening word of the details
    // is what makes the type differ. "Modification" is no special case and keeps the plain write
    // type.
    struct Case {
        const char* details;
        const char* type;
    };
    for (const Case& c : {Case{"Suppression dans SSH", "Suppression de fichier"},
                          Case{"Renommage de config dans SSH", "Renommage de fichier"},
                          Case{"Modification dans SSH", "Écriture fichier"}}) {
        auto e = test::event(K::fileWrite, "~/.ssh/config", DSStatusKind::warning, test::utcInstant(9, 5), "Système");
        e.details = c.details;
        // The first fact and the title are checked together because both must tell the same
        // operation; a change to one path alone would make the pane contradict itself.
        EXPECT_EQ(EventDetailLogic::facts(e)[0].value, c.type) << c.details;
        EXPECT_EQ(e.titleKey(), c.type) << c.details;
    }
    // The details as the English interface shows them give the same type.
    Localized::setTable({{"Suppression", "Deletion"}, {"Renommage", "Renaming"}, {"Renommage de %@", "Renamed from %@"}});
    for (const Case& c : {Case{"Deletion in SSH keys", "Suppression de fichier"},
                          Case{"Renamed from config in SSH keys", "Renommage de fichier"},
                          Case{"Renaming in SSH keys", "Renommage de fichier"}}) {
        auto e = test::event(K::fileWrite, "~/.ssh/config", DSStatusKind::warning, test::utcInstant(9, 5), "Système");
        e.details = c.details;
        EXPECT_EQ(e.typeKey(), c.type) << c.details;
    }
    // The table outlives the test, so it is emptied here too; otherwise a test of another fixture
    // that does not reset it would see English words.
    Localized::setTable({});
}

TEST_F(EventDetailLogicTest, FactsNameTheUnattributedAppAndOnlyShowDetailsWhenPresent) {
    auto e = test::event(K::fileRead, "/tmp/a.txt", DSStatusKind::info, test::utcInstant(9, 5), "Système");
    auto facts = EventDetailLogic::facts(e);
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(facts[0], (EventDetailLogic::Fact{"Type", "Lecture fichier", false}));
    EXPECT_EQ(facts[1].label, "Horodatage");
    // Nine hours and five minutes in UTC reads as 09:05:00 only because the fixture pins the time
    // zone; on the machine's own zone the hour could differ.
    EXPECT_NE(facts[1].value.find("09:05:00"), std::string::npos) << facts[1].value;
    EXPECT_EQ(facts[2], (EventDetailLogic::Fact{"Application à l'origine", "Inconnue", true}));
    EXPECT_TRUE(EventDetailLogic::isUnattributed(e));

    // Name and origin are changed together, since an event still marked as coming from an unknown
    // origin would not be a clean example of an attributed one.
    e.appName = "Claude Desktop";
    e.origin = ActivityEventRecord::Origin::app;
    e.details = "lecture de 4 Ko";
    facts = EventDetailLogic::facts(e);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[2].value, "Claude Desktop");
    EXPECT_EQ(facts[3], (EventDetailLogic::Fact{"Informations", "lecture de 4 Ko", true}));
    EXPECT_FALSE(EventDetailLogic::isUnattributed(e));
}

TEST_F(EventDetailLogicTest, ContextFollowsKindScriptsAndBlockedZoneAccess) {
    const auto text = [](K kind, std::string target, bool blocked = false) {
        auto e = test::event(kind, std::move(target));
        e.blocked = blocked;
        return EventDetailLogic::contextDescription(e);
    };
    // The extension is compared without regard to case, so .SH counts as a script. Makefile has no
    // extension and gets the text of an ordinary file.
    EXPECT_TRUE(text(K::fileWrite, "/p/deploy.SH").starts_with("Un fichier exécutable (script)"));
    EXPECT_TRUE(text(K::fileWrite, "/p/notes.txt").starts_with("Un fichier a été créé"));
    EXPECT_TRUE(text(K::fileWrite, "/p/Makefile").starts_with("Un fichier a été créé"));
    EXPECT_TRUE(text(K::sensitiveAccess, "/p/x", true).starts_with("Un outil IA a voulu lire"));
    EXPECT_TRUE(text(K::sensitiveAccess, "/p/x").starts_with("Un fichier d'une zone marquée"));
    // A zone change whose origin is named never says its origin is unknown, nor that nothing
    // is blocked; one of no known origin does.
    auto named = test::event(K::sensitiveAccess, "/p/x");
    // A precondition of the checks below: they expect the app's name in the sentence, which makes
    // sense only if the default test event counts as attributed.
    ASSERT_FALSE(EventDetailLogic::isUnattributed(named));
    EXPECT_EQ(EventDetailLogic::contextDescription(named),
              "Un fichier d'une zone marquée comme sensible a été créé, modifié, renommé ou supprimé par " +
                  named.appDisplayName() + ". Cet accès n'a pas été bloqué.");
    // With facts naming one operation, the change (and a change undone) says which.
    using Op = ActivityFacts::Operation;
    using O = ActivityFacts::Outcome;
    // Wording depends on operation and outcome together. A creation is the exception: when done it
    // does not mention the zone, and when undone or not undone it falls back to the general
    // sentence listing several operations.
    const struct {
        Op operation;
        O outcome;
        std::string text;
    } told[] = {
        {Op::modify, O::done, "Un fichier d'une zone marquée comme sensible a été modifié par " + named.appDisplayName()},
        {Op::remove, O::done, "Un fichier d'une zone marquée comme sensible a été supprimé par " + named.appDisplayName()},
        {Op::rename, O::done, "Un fichier d'une zone marquée comme sensible a été renommé par " + named.appDisplayName()},
        {Op::create, O::done, "Un fichier a été créé par " + named.appDisplayName()},
        {Op::remove, O::undone, "Un outil IA a supprimé un fichier d'une zone protégée."},
        {Op::rename, O::undone, "Un outil IA a renommé un fichier d'une zone protégée."},
        {Op::create, O::undone, "Un outil IA a supprimé, renommé ou créé un fichier"},
        // Refused but not undone: said so, and why it could not be is not claimed.
        {Op::remove, O::notUndone, "Un outil IA a supprimé un fichier d'une zone protégée. Le système ne permet pas de "
                                   "l'en empêcher d'avance : Quorrin a refusé cette suppression mais n'a pas pu la défaire"},
        {Op::create, O::notUndone, "Un outil IA a supprimé, renommé ou créé un fichier d'une zone protégée. Le système ne "
                                   "permet pas de l'en empêcher d'avance : Quorrin a refusé ce changement mais n'a pas pu "
                                   "le défaire"},
    };
    for (const auto& c : told) {
        auto e = named;
        // A change that stands is recorded as a change; one that was refused, undone or not, is
        // recorded as an access. The pair has to be consistent, as the daemon's own records are
        // read through both fields.
        e.facts = ActivityFacts{.action = c.outcome == O::done ? ActivityFacts::Action::change : ActivityFacts::Action::access,
                                .operations = {c.operation}, .outcome = c.outcome, .zone = std::nullopt,
                                .other = std::nullopt, .count = std::nullopt};
        const std::string said = EventDetailLogic::contextDescription(e);
        EXPECT_TRUE(said.starts_with(c.text)) << said;
    }
    // Both the name and the origin are set, so that the copy is unattributed by either sign. The
    // other fields stay those of the named event, which isolates the cause of the different text.
    auto unknown = named;
    unknown.appName = std::string(ActivityEventRecord::unknownAppName);
    unknown.origin = ActivityEventRecord::Origin::unknown;
    EXPECT_NE(EventDetailLogic::contextDescription(unknown).find("ne sait pas quelle application"), std::string::npos);
    // Only zone accesses look at the refusal.
    EXPECT_TRUE(text(K::fileRead, "/p/x", true).starts_with("L'application a lu"));
    EXPECT_TRUE(text(K::mcpCall, "srv").starts_with("Appel à un serveur MCP."));
    // An app's start or end, as the daemon records it, is no command it ran.
    for (const auto& [details, start] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"Lancement de Claude", "Quorrin a vu cette application IA démarrer."},
             {"Arrêt de Claude", "Quorrin a vu cette application IA s'arrêter."},
             {std::nullopt, "L'application a exécuté une commande système."},
             {"claude -p run", "L'application a exécuté une commande système."}}) {
        auto launch = test::event(K::processExec, "Claude");
        launch.details = details;
        EXPECT_TRUE(EventDetailLogic::contextDescription(launch).starts_with(start)) << details.value_or("-");
    }

    // A refusal told only by the details counts too.
    auto e = test::event(K::sensitiveAccess, "/p/x");
    // The blocked flag is left alone here: the opening words of the details are enough to change
    // both the description and the title.
    e.details = "Accès bloqué (mode Protection) : lecture";
    EXPECT_TRUE(EventDetailLogic::contextDescription(e).starts_with("Un outil IA a voulu lire"));
    EXPECT_EQ(e.titleKey(), "Accès bloqué dans une zone sensible");
}

// The detail shows one severity, its alert's: the note says where it comes from and never
// names the severity recorded before the rules raised or lowered it.
TEST_F(EventDetailLogicTest, AnAlertOfAnotherSeverityThanItsEventSaysWhyWithoutASecondSeverity) {
    // Two ways for the severities to differ: a warning raised to critical because of the kind of
    // change, and a critical access lowered to info because the target is the known_hosts file.
    // Each has its own explanation.
    auto e = test::event(K::fileWrite, "/Users/ana/.ssh/config");
    e.severity = DSStatusKind::warning;
    SecurityAlert alert{EventAlertEngine::alertID(e), "t", "b", DSStatusKind::critical, e.timestamp, e.appName,
                        e.appIcon, e.target, SecurityAlert::Status::new_};
    auto knownHosts = test::event(K::sensitiveAccess, "/Users/ana/.ssh/known_hosts");
    knownHosts.severity = DSStatusKind::critical;
    SecurityAlert info = alert;
    info.severity = DSStatusKind::info;
    for (const auto& [event, linked, starts] :
         {std::tuple{e, alert, "Gravité de son alerte : elle vient du type de changement"},
          std::tuple{knownHosts, info, "Gravité de son alerte : la liste des serveurs SSH connus"}}) {
        const auto note = EventDetailLogic::alertSeverityNote(event, linked);
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->starts_with(starts)) << *note;
        // The words for the severity levels are searched anywhere in the note, not just at its
        // start, as a second level mentioned late in the sentence would be just as confusing.
        for (const char* level : {"Critique", "Avertissement", "enregistré"})
            EXPECT_EQ(note->find(level), std::string::npos) << *note;
    }
    // Once the alert has the event's own severity there is nothing to explain, and the same holds
    // when no alert is linked. Both give no note rather than an empty one.
    alert.severity = DSStatusKind::warning;
    EXPECT_EQ(EventDetailLogic::alertSeverityNote(e, alert), std::nullopt);
    EXPECT_EQ(EventDetailLogic::alertSeverityNote(e, std::nullopt), std::nullopt);
}

TEST_F(EventDetailLogicTest, RulePrefillWatchesTheFolderOrTheKind) {
    auto prefill = EventDetailLogic::rulePrefill(test::event(K::fileRead, "/Users/ana/Documents/impots.pdf"));
    EXPECT_EQ(prefill.name, "Surveiller /Users/ana/Documents");
    EXPECT_EQ(prefill.trigger, RuleTrigger::pathAccess("/Users/ana/Documents/*"));

    prefill = EventDetailLogic::rulePrefill(test::event(K::sensitiveAccess, "/Users/ana/Documents/"));
    EXPECT_EQ(prefill.trigger, RuleTrigger::pathAccess("/Users/ana/*"));

    prefill = EventDetailLogic::rulePrefill(test::event(K::fileWrite, "notes.txt"));
    EXPECT_EQ(prefill.trigger, RuleTrigger::pathAccess("/*"));

    // Kinds without a file path give a trigger for the kind as a whole; the event's target has no
    // effect on it.
    EXPECT_EQ(EventDetailLogic::rulePrefill(test::event(K::promptInjection)),
              (AddRulePrefill{"Surveiller les injections de prompt", RuleTrigger::promptInjection()}));
    EXPECT_EQ(EventDetailLogic::rulePrefill(test::event(K::processExec)).trigger, RuleTrigger::processExecution());
    EXPECT_EQ(EventDetailLogic::rulePrefill(test::event(K::networkOut)).trigger, RuleTrigger::networkConnection());
    EXPECT_EQ(EventDetailLogic::rulePrefill(test::event(K::mcpCall)).trigger, RuleTrigger::mcpCall());
}

TEST_F(EventDetailLogicTest, LinkedAlertAndIgnoreAction) {
    const auto e = test::event(K::sensitiveAccess, "/p/x", DSStatusKind::warning);
    // A default alert does not have the ID derived from the event, so it must not be taken for its
    // alert. It stays in the list below to show that the search picks by ID and not by position.
    SecurityAlert other;
    EXPECT_FALSE(EventDetailLogic::linkedAlert(e, {other}));
    EXPECT_EQ(EventDetailLogic::ignoreTitle(std::nullopt), "Ignorer");
    EXPECT_FALSE(EventDetailLogic::canIgnore(std::nullopt));

    SecurityAlert mine;
    mine.id = EventAlertEngine::alertID(e);
    auto linked = EventDetailLogic::linkedAlert(e, {other, mine});
    ASSERT_TRUE(linked);
    EXPECT_TRUE(EventDetailLogic::canIgnore(linked));
    // Nothing but the status changes between the two checks, so it alone decides the title and
    // whether the action is still possible.
    linked->status = SecurityAlert::Status::ignored;
    EXPECT_EQ(EventDetailLogic::ignoreTitle(linked), "Alerte ignorée");
    EXPECT_FALSE(EventDetailLogic::canIgnore(linked));
}

// ---- Allowances

SensitiveZone zone(std::string path, M level) {
    // The label is the same for each zone, so tests tell zones apart by path and level, the two
    // values the allowance chooses by.
    SensitiveZone z;
    z.path = std::move(path);
    z.label = "Zone";
    z.monitoring = level;
    return z;
}

class AllowanceTest : public EventDetailLogicTest {
protected:
    // Call it only after something has been written: an empty text is not valid JSON and parse()
    // would throw. Tests that expect no write compare the raw file text instead.
    nlohmann::json read() const { return nlohmann::json::parse(test::readFile(file.url())); }

    // The home folder comes before the file because the file's path is made from it. It also sets
    // HOME, so "~" in a zone and home_.path() in a target mean the same folder.
    test::TemporaryHome home_;
    ProtectionSettingsFile file{home_ / "protection.json", [](const std::string&, const std::string&) {}};
    static constexpr double kNow = 1'750'000'000.0;
};

TEST_F(AllowanceTest, ToolAndZoneComeFromTheCatalogueAndTheBlockLevelZones) {
    auto e = test::event(K::sensitiveAccess, home_.path() + "/.ssh/keys/id_rsa", DSStatusKind::critical, kNow, "Claude Desktop");
    e.blocked = true;
    // The deeper zone wins; zones below the block level are no candidates.
    BlockedAccessAllowance a(e, {zone("~/.ssh", M::block), zone("~/.ssh/keys", M::block),
                                 zone(home_.path() + "/.ssh/keys/id_rsa", M::alert)});
    // The event carries just the display name; the identifier is looked up from it. The identifier
    // is what gets saved, while the sentences shown keep the display name.
    EXPECT_EQ(a.blockedTool(), "com.anthropic.claudefordesktop");
    EXPECT_EQ(a.blockedZone(), "~/.ssh/keys");
    EXPECT_TRUE(a.canAllow());
    EXPECT_EQ(a.instructionText(),
              "Si cet accès était voulu, autorisez Claude Desktop dans ~/.ssh/keys ; il pourra réessayer aussitôt.");
    EXPECT_EQ(a.refusalText(),
              "Claude Desktop a été empêché d'accéder à ce fichier. Le reste de son travail n'est pas touché.");
    // What the record says ended the access: a change undone after it was made, a question
    // nobody answered.
    using O = ActivityFacts::Outcome;
    using Op = ActivityFacts::Operation;
    // Undone and not undone have texts of their own for a removal, and undone also for a rename; a
    // creation gets the general word "changement". A refused read and an unanswered question both
    // say the access was prevented, but the latter adds why.
    const struct {
        O outcome;
        Op operation;
        const char* text;
    } outcomes[] = {
        {O::refused, Op::read, "Claude Desktop a été empêché d'accéder à ce fichier. Le reste"},
        {O::undone, Op::remove, "La suppression de ce fichier par Claude Desktop a été défaite : il est de nouveau en place."},
        {O::undone, Op::rename, "Le renommage de ce fichier par Claude Desktop a été défait : il a repris son nom."},
        {O::undone, Op::create, "Le changement de ce fichier par Claude Desktop a été défait."},
        {O::notUndone, Op::remove,
         "La suppression de ce fichier par Claude Desktop a été refusée mais n'a pas pu être défaite : il n'est pas "
         "remis en place."},
        {O::notUndone, Op::create, "Le changement de ce fichier par Claude Desktop a été refusé mais n'a pas pu être défait."},
        {O::unanswered, Op::read,
         "Claude Desktop a été empêché d'accéder à ce fichier : personne n'a répondu à temps à la demande d'accès."},
    };
    for (const auto& c : outcomes) {
        auto told = e;
        told.facts = ActivityFacts{.action = ActivityFacts::Action::access, .operations = {c.operation},
                                   .outcome = c.outcome, .zone = std::nullopt, .other = std::nullopt, .count = std::nullopt};
        const std::string text = BlockedAccessAllowance(told, {zone("~/.ssh", M::block)}).refusalText();
        EXPECT_TRUE(text.starts_with(c.text)) << text;
        EXPECT_TRUE(text.ends_with("Le reste de son travail n'est pas touché.")) << text;
        // The section's title: a change that stands was not blocked.
        EXPECT_EQ(BlockedAccessAllowance::sectionTitleKey(told),
                  c.outcome == O::notUndone ? "Changement refusé, non défait" : "Accès bloqué");
    }

    // Two candidates of the same expanded length: the first listed.
    BlockedAccessAllowance tie(e, {zone("~/.ssh", M::block), zone(home_.path() + "/.ssh", M::block)});
    EXPECT_EQ(tie.blockedZone(), "~/.ssh");

    // Unknown tool, or no block-level zone: nothing to allow.
    auto unknown = e;
    unknown.appName = "Outil inconnu";
    EXPECT_FALSE(BlockedAccessAllowance(unknown, {zone("~/.ssh", M::block)}).canAllow());
    EXPECT_FALSE(BlockedAccessAllowance(e, {zone("~/.ssh", M::alert)}).canAllow());
    // "~/.ss" is a textual prefix of the target but not a folder above it, so matching must
    // respect whole path parts and not just compare characters.
    EXPECT_FALSE(BlockedAccessAllowance(e, {zone("~/.ss", M::block)}).canAllow());
}

TEST_F(AllowanceTest, OneHourReplacesTheSamePairKeepsOthersAndDropsExpired) {
    // Each of the four entries tests one rule: the first has the same tool and path and is
    // replaced, the second has another path and no end, the third another tool, and the fourth
    // ended one second before kNow. Two survive and the new one is added, hence three.
    test::writeFile(file.url(), nlohmann::json{
        {"enabled", true},
        {"exceptions", {
            {{"tool", "com.anthropic.claudefordesktop"}, {"path", "~/.ssh"}, {"until", kNow + 60}},
            {{"tool", "com.anthropic.claudefordesktop"}, {"path", "~/Documents"}},
            {{"tool", "other.tool"}, {"path", "~/.ssh"}, {"until", kNow + 7200}},
            {{"tool", "old.tool"}, {"path", "~/.ssh"}, {"until", kNow - 1}},
        }}}.dump());
    auto e = test::event(K::sensitiveAccess, "~/.ssh/id_rsa", DSStatusKind::critical, kNow, "Claude Desktop");
    e.blocked = true;
    const BlockedAccessAllowance a(e, {zone("~/.ssh", M::block)});

    const auto confirmation = a.allowForOneHour(file, kNow);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(*confirmation, "Claude Desktop peut accéder à ~/.ssh jusqu'à " + DetailDateText::shortTime(kNow + 3600) +
                                 " (tout, suppressions comprises).");
    // kNow falls in 2025, so not finding the year proves that the end is given as a time of day
    // without a date.
    EXPECT_EQ(confirmation->find("2025"), std::string::npos);

    const auto saved = read();
    // The rest of the file must survive the update: saving an exception may not reset the switch
    // for the protection itself.
    EXPECT_EQ(saved["enabled"], true);
    const auto& list = saved["exceptions"];
    ASSERT_EQ(list.size(), 3u);
    // Kept entries hold their order and the new one goes last, even though the pair it replaces
    // stood first.
    EXPECT_EQ(list[0]["path"], "~/Documents");
    EXPECT_EQ(list[1]["tool"], "other.tool");
    EXPECT_EQ(list[2]["tool"], "com.anthropic.claudefordesktop");
    EXPECT_EQ(list[2]["path"], "~/.ssh");
    EXPECT_EQ(list[2]["until"].get<double>(), kNow + 3600);
}

// An allowance covers what a lasting answer to the same access would: a refused read gives
// reads, a write reads and writes, a removal or a rename everything (the one table).
TEST_F(AllowanceTest, AnAllowanceHasTheScopeOfTheRefusedOperation) {
    using Op = ActivityFacts::Operation;
    // Write and create share one scope, remove and rename another. An event without facts, as in
    // the other tests, gets the widest wording, the same as a removal.
    const std::pair<std::vector<Op>, const char*> cases[] = {
        {{Op::read}, "lecture seule"},
        {{Op::write}, "lecture et écriture"},
        {{Op::create}, "lecture et écriture"},
        {{Op::remove}, "tout, suppressions comprises"},
        {{Op::rename}, "tout, suppressions comprises"},
    };
    for (const auto& [operations, words] : cases) {
        SCOPED_TRACE(words);
        auto e = test::event(K::sensitiveAccess, "~/.ssh/id_rsa", DSStatusKind::critical, kNow, "Claude Desktop");
        e.blocked = true;
        e.facts = ActivityFacts{.action = ActivityFacts::Action::access, .operations = operations,
                                .outcome = ActivityFacts::Outcome::refused};
        const BlockedAccessAllowance a(e, {zone("~/.ssh", M::block)});
        // The file is not cleared between rounds. Tool and zone stay the same, so each round
        // replaces the entry of the one before, and index 0 is the entry just written.
        const auto confirmation = a.allowForOneHour(file, kNow);
        ASSERT_TRUE(confirmation);
        EXPECT_TRUE(confirmation->ends_with(std::string("(") + words + ").")) << *confirmation;
        const auto saved = ESProtectionSettings::ExceptionEntry::decode(read()["exceptions"][0]);
        ASSERT_TRUE(saved);
        // The saved scope is turned back into words and compared with the confirmation's words, so
        // the user cannot be told one scope while another is stored.
        EXPECT_EQ(ProtectionSettingsFile::scopeText(saved->scope), words);
    }
}

TEST_F(AllowanceTest, AFailedWriteIsToldAndTheDamagedFileKept) {
    auto e = test::event(K::sensitiveAccess, "~/.ssh/id_rsa", DSStatusKind::critical, kNow, "Claude Desktop");
    e.blocked = true;
    const BlockedAccessAllowance a(e, {zone("~/.ssh", M::block)});
    // The array and the object are never closed, so the text cannot be parsed. Taking it for an
    // empty file and saving over it would lose the settings it still holds.
    const std::string damaged = R"({"enabled": true, "ask": true, "exceptions": [)";
    test::writeFile(file.url(), damaged);

    // A result that holds a value does not mean success: a failed write also returns a sentence,
    // for the pane to show.
    const auto oneHour = a.allowForOneHour(file, kNow);
    ASSERT_TRUE(oneHour);
    EXPECT_EQ(*oneHour, "L'autorisation n'a pas pu être enregistrée : "
                        "le fichier des réglages de Protection est endommagé.");
    InMemoryOwnerAuthenticator owner;
    std::vector<std::optional<std::string>> answers;
    a.allowForGood(file, owner, [] { return kNow; }, [&](auto text) { answers.push_back(text); });
    owner.answer(true);
    ASSERT_EQ(answers.size(), 1u);
    // The owner has agreed, yet the write fails in the same way, so both paths must report it with
    // the same sentence.
    EXPECT_EQ(answers[0], oneHour);
    // Compared byte for byte after two attempts, one from each path, so neither may repair,
    // shorten or replace the file.
    EXPECT_EQ(test::readFile(file.url()), damaged);
}

TEST_F(AllowanceTest, ForGoodWaitsForTheOwnerAndWritesNothingWhenRefused) {
    auto e = test::event(K::sensitiveAccess, "~/.ssh/id_rsa", DSStatusKind::critical, kNow, "Claude Desktop");
    e.blocked = true;
    const BlockedAccessAllowance a(e, {zone("~/.ssh", M::block)});
    InMemoryOwnerAuthenticator owner;

    std::vector<std::optional<std::string>> answers;
    a.allowForGood(file, owner, [] { return kNow; }, [&](auto text) { answers.push_back(text); });
    // The reason is handed over as soon as the request is made, before any answer, and it names
    // both tool and zone so the owner knows what is being agreed to.
    ASSERT_EQ(owner.reasons.size(), 1u);
    EXPECT_EQ(owner.reasons[0], "autoriser toujours Claude Desktop dans ~/.ssh");
    owner.answer(false);
    ASSERT_EQ(answers.size(), 1u);
    // A refusal still calls back, once, with no text. The caller can thus tell it from a failed
    // write, which does bring a sentence.
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(test::readFile(file.url()), "");

    a.allowForGood(file, owner, [] { return kNow; }, [&](auto text) { answers.push_back(text); });
    owner.answer(true);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], "Claude Desktop peut toujours accéder à ~/.ssh (tout, suppressions comprises). Réglages > "
                          "Général pour le retirer.");
    const auto list = read()["exceptions"];
    ASSERT_EQ(list.size(), 1u);
    // Leaving out "until" is how a lasting allowance is stored; a value of any kind would make it
    // one that ends.
    EXPECT_FALSE(list[0].contains("until"));
}

}  // namespace
}  // namespace quorrin
