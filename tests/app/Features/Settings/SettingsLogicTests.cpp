/*
 * Checks the decisions behind the settings pages without building any page: which sentence, colour
 * and action go with a given state, and how sizes, hours and permissions are worded.
 * AdvancedSettingsLogic and SettingsTexts are called as plain functions, mostly through tables
 * that pair inputs with the expected result. The exact French texts depend on the translation
 * table, which is shared by the process and therefore emptied before each test. The folder size
 * tests are the exception, since they work on real files and on a chain of folders too deep to be
 * reached by one path.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Features/Settings/SettingsLogic.hpp"
#include "app/Base/Localized.hpp"
#include "tests/app/Features/Settings/SettingsTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using Logic = AdvancedSettingsLogic;
using F = DaemonFreshness;

class SettingsLogicTest : public ::testing::Test {
protected:
    // With an empty table the texts come out in French, as the tests spell them. A table left
    // behind by an earlier test would make the comparisons fail.
    void SetUp() override { Localized::setTable({}); }
};

// The status row tells the weakest part: the service first, then the identification of
// programs, which alone decides whether Protection can block anything.
TEST_F(SettingsLogicTest, ServiceVerdictTellsTheWeakestPart) {
    using S = EndpointSecurityState;
    const std::string normal = "Tout fonctionne normalement.";
    // Inputs first, then the start of the expected text and its kind. No value for programs means
    // that the state of the identification is not known, which is not treated as trouble.
    struct Case {
        bool notEnabled;
        std::optional<std::string> error;
        std::optional<S> programs;
        std::string starts;
        std::optional<DSStatusKind> kind;
    };
    const std::vector<Case> cases = {
        {false, std::nullopt, std::nullopt, normal, std::nullopt},
        {false, std::nullopt, S::enabledLinked, normal, std::nullopt},
        {false, std::nullopt, S::disabled, "Le service en arrière-plan répond, mais l'identification des programmes est désactivée", DSStatusKind::warning},
        {false, std::nullopt, S::awaitingApproval, "Le service en arrière-plan répond ; l'identification des programmes attend", DSStatusKind::warning},
        {false, std::nullopt, S::enabledUnlinked, "Le service en arrière-plan répond, mais ne joint pas le service système", DSStatusKind::warning},
        {false, std::nullopt, S::enabledUnconfirmed, "Le service en arrière-plan répond ; son lien", DSStatusKind::info},
        // The service's own trouble comes before the parts that depend on it.
        {false, "Connexion refusée", S::disabled, "Connexion refusée", std::nullopt},
        {true, "Connexion refusée", S::disabled, "Le service en arrière-plan n'est pas activé", std::nullopt},
    };
    for (const auto& c : cases) {
        const ServiceVerdict verdict = Logic::serviceVerdict(c.notEnabled, c.error, c.programs);
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // longer sentences are given in the table by their beginning.
        EXPECT_EQ(verdict.text.rfind(c.starts, 0), 0u) << verdict.text;
        EXPECT_EQ(verdict.kind, c.kind) << verdict.text;
        // The text counts as verbatim when it is the service's own error. In the last case the
        // error is present too, but the sentence about the service not being enabled takes its
        // place, so the flag must be false.
        EXPECT_EQ(verdict.verbatim, c.error && !c.notEnabled) << verdict.text;
        // Never "normal" beside a part that leaves Protection without effect.
        if (c.programs && *c.programs != S::enabledLinked) {
            EXPECT_NE(verdict.text, normal);
        }
    }
}

// One state for the service, and one control for its start with the session: never
// "Activer" beside "Désactiver", never "En marche" beside "Non activé".
TEST_F(SettingsLogicTest, DaemonAccountHasOneStateAndOneControl) {
    using S = AppServiceStatus;
    struct Case {
        bool demonstration, running;
        S registration;
        const char* state;
        DSStatusKind kind;
        const char* action;
    };
    // The colour depends on running and registration together: notRegistered is a success while
    // the service runs and neutral when it does not, and enabled turns critical once the service
    // is stopped. Waiting for approval already counts as registered for the button, so it offers
    // "Désactiver".
    const Case cases[] = {
        {false, true, S::enabled, "En marche", DSStatusKind::success, "Désactiver"},
        {false, true, S::notRegistered, "En marche, sans démarrage avec la session", DSStatusKind::success, "Activer"},
        {false, false, S::notRegistered, "Non activé", DSStatusKind::neutral, "Activer"},
        {false, false, S::enabled, "Arrêté", DSStatusKind::critical, "Désactiver"},
        {false, false, S::requiresApproval, "En attente d'autorisation utilisateur", DSStatusKind::warning, "Désactiver"},
        {false, false, S::notFound, "Programme introuvable", DSStatusKind::critical, "Activer"},
        {true, false, S::notRegistered, "Mode démonstration", DSStatusKind::info, "Activer"},
    };
    for (const Case& c : cases) {
        const DaemonAccount a = Logic::daemonAccount(c.demonstration, c.running, c.registration);
        EXPECT_EQ(a.state, c.state) << c.state;
        EXPECT_EQ(a.kind, c.kind) << c.state;
        EXPECT_EQ(a.action, c.action) << c.state;
        // registers is what the button will do and action is what it says. They are checked
        // against each other so that a label can never be paired with the opposite effect.
        EXPECT_EQ(a.registers, std::string(c.action) == "Activer") << c.state;
        // Pulsing follows running alone: a service that runs without being registered still
        // pulses.
        EXPECT_EQ(a.pulsing, c.running) << c.state;
        EXPECT_TRUE(a.actionSubtitle.starts_with(a.registers ? "Ajoute" : "Retire")) << c.state;
    }
}

TEST_F(SettingsLogicTest, FreshnessBadgeUpdateMessageAndRestartSubtitle) {
    // A restart in progress wins over the freshness, even when the daemon is current.
    EXPECT_EQ(Logic::daemonFreshnessBadge(true, F::current), (StatusBadgeText{DSStatusKind::info, "Redémarrage…"}));
    EXPECT_EQ(Logic::daemonFreshnessBadge(false, F::current), (StatusBadgeText{DSStatusKind::success, "À jour"}));
    EXPECT_EQ(Logic::daemonFreshnessBadge(false, F::outdated), (StatusBadgeText{DSStatusKind::warning, "Obsolète"}));
    EXPECT_EQ(Logic::daemonFreshnessBadge(false, F::elsewhere), (StatusBadgeText{DSStatusKind::info, "Autre copie"}));
    EXPECT_EQ(Logic::daemonFreshnessBadge(false, std::nullopt), std::nullopt);

    // Held as an optional so that it can be passed as the problem and compared with the returned
    // message without conversion.
    const std::optional<std::string> problem = "Le service en arrière-plan n'a pas répondu après le redémarrage.";
    // While the restart runs, the earlier problem is held back. The next check, with the same
    // arguments but no restart, shows the problem in place of the usual advice.
    EXPECT_EQ(Logic::daemonUpdateMessage(true, F::outdated, problem),
              "Le service en arrière-plan exécute une version plus ancienne que l'app : redémarrage en cours.");
    EXPECT_EQ(Logic::daemonUpdateMessage(false, F::outdated, problem), problem);
    EXPECT_EQ(Logic::daemonUpdateMessage(false, F::outdated, std::nullopt),
              "Le service en arrière-plan exécute une version plus ancienne que l'app. Redémarrez-le pour qu'il prenne la nouvelle.");
    EXPECT_TRUE(Logic::daemonUpdateMessage(false, F::elsewhere, problem)->starts_with("Le service en arrière-plan exécute le programme"));
    // A current or unknown daemon has no update message, even with a problem at hand. With an
    // unknown freshness the problem appears in the restart subtitle instead, as checked below.
    EXPECT_EQ(Logic::daemonUpdateMessage(false, F::current, problem), std::nullopt);
    EXPECT_EQ(Logic::daemonUpdateMessage(false, std::nullopt, problem), std::nullopt);

    // An outdated daemon's problem is shown once, in the update row.
    EXPECT_EQ(Logic::restartSubtitle(F::outdated, problem), "Utile si la surveillance semble bloquée.");
    EXPECT_EQ(Logic::restartSubtitle(std::nullopt, problem), *problem);
    EXPECT_EQ(Logic::restartSubtitle(F::elsewhere, std::nullopt), "Utile si la surveillance semble bloquée.");
}

TEST_F(SettingsLogicTest, StatusKindsAndVersionText) {
    EXPECT_EQ(Logic::badgeKind(AppServiceStatus::notRegistered), DSStatusKind::neutral);
    EXPECT_EQ(Logic::badgeKind(AppServiceStatus::enabled), DSStatusKind::success);
    EXPECT_EQ(Logic::badgeKind(AppServiceStatus::requiresApproval), DSStatusKind::warning);
    EXPECT_EQ(Logic::badgeKind(AppServiceStatus::notFound), DSStatusKind::critical);
    // A number that none of the four checks above covers; the conversion has to yield a kind for
    // it too instead of relying on the named values.
    EXPECT_EQ(Logic::badgeKind(static_cast<AppServiceStatus>(9)), DSStatusKind::info);
    EXPECT_EQ(Logic::statusKind(DaemonStatus::mock), DSStatusKind::info);
    EXPECT_EQ(Logic::statusKind(DaemonStatus::stopped), DSStatusKind::critical);
    EXPECT_EQ(Logic::daemonVersionText(std::nullopt), "—");
    DaemonPing ping;
    ping.version = "1.2";
    EXPECT_EQ(Logic::daemonVersionText(ping), "v1.2");
    // An empty build counts as no build, so the text must not end in "build" with nothing behind
    // it.
    ping.build = "";
    EXPECT_EQ(Logic::daemonVersionText(ping), "v1.2");
    ping.build = "34";
    EXPECT_EQ(Logic::daemonVersionText(ping), "v1.2 · build 34");
    EXPECT_EQ(Logic::aboutVersionText("1.0", std::nullopt), "v1.0 · build —");
    EXPECT_EQ(Logic::aboutVersionText(std::nullopt, "7"), "v— · build 7");
}

TEST_F(SettingsLogicTest, HistoryNotesAndUninstallTexts) {
    EXPECT_EQ(Logic::historyNote(std::nullopt),
              (HistoryNote{"Historique effacé", "Les événements et les alertes enregistrés ont été supprimés.", false}));
    // The flag says that part of the history was removed: true gives "incomplet", false "non
    // effacé". Both are marked as failures by the last field of the note.
    EXPECT_EQ(Logic::historyNote(AppState::HistoryClearProblem{"partiel", true}),
              (HistoryNote{"Effacement incomplet", "partiel", true}));
    EXPECT_EQ(Logic::historyNote(AppState::HistoryClearProblem{"rien", false}),
              (HistoryNote{"Historique non effacé", "rien", true}));
    EXPECT_EQ(Logic::exportNote(true, "f.txt"), (HistoryNote{"Journaux exportés", "f.txt", false}));
    // On failure the file name is dropped, since there is no file to point to, and the advice
    // takes its place.
    EXPECT_EQ(Logic::exportNote(false, "f.txt"),
              (HistoryNote{"Journaux non exportés",
                           "Les journaux n'ont pas pu être lus. Réessayez, ou ouvrez leur dossier.", true}));
    // The reason that came with the outcome is appended to the sentence for the step where the
    // removal stopped.
    EXPECT_EQ(Logic::uninstallProblem(AppUninstaller::Outcome::stopped(AppUninstaller::Step::deactivateExtension,
                                                                       "Refusé.")),
              "Le système n'a pas retiré le service système ; rien d'autre n'a été modifié. Refusé.");
    EXPECT_TRUE(Logic::uninstallStepText(AppUninstaller::Step::moveAppToTrash).ends_with("faites-le depuis le gestionnaire de fichiers."));
}

TEST_F(SettingsLogicTest, ByteCountsInTheFileStyle) {
    EXPECT_EQ(Logic::formattedByteCount(0), "Zéro Ko");
    EXPECT_EQ(Logic::formattedByteCount(532), "532 octets");
    // Units are powers of 1000, not 1024: 12,000 / 1000 gives exactly 12.
    EXPECT_EQ(Logic::formattedByteCount(12'000), "12 Ko");
    // Precision grows with the unit: none for Ko, one decimal for Mo (12.345678 becomes 12,3), two
    // for Go (1.23456789 becomes 1,23). Zeros at the end are dropped, so 3,000,000 is "3 Mo" and
    // not "3,0 Mo".
    EXPECT_EQ(Logic::formattedByteCount(12'345'678), "12,3 Mo");
    EXPECT_EQ(Logic::formattedByteCount(3'000'000), "3 Mo");
    EXPECT_EQ(Logic::formattedByteCount(1'234'567'890), "1,23 Go");
    // At a unit's boundary the rounded value moves to the next unit.
    const std::pair<std::uint64_t, const char*> boundaries[] = {
        {999'499, "999 Ko"},       {999'500, "1 Mo"},          {999'949'999, "999,9 Mo"},
        {999'950'000, "1 Go"},     {999'994'999'999, "999,99 Go"}, {999'995'000'000, "1 To"},
    };
    // The unit is chosen after rounding. 999,499 bytes are 999.499 Ko and round to 999, while
    // 999,500 round to 1000 Ko and so become "1 Mo". With one decimal the same happens at 999.95
    // Mo, and with two at 999.995 Go.
    for (const auto& [bytes, text] : boundaries) EXPECT_EQ(Logic::formattedByteCount(bytes), text) << bytes;

    // In English: its units and its decimal point.
    Localized::useEnglish();
    EXPECT_EQ(Logic::formattedByteCount(29'000), "29 KB");
    EXPECT_EQ(Logic::formattedByteCount(12'345'678), "12.3 MB");
    EXPECT_EQ(Logic::formattedByteCount(1'234'567'890), "1.23 GB");
    // The table belongs to the whole process, so English is switched off again for suites that do
    // not use this fixture.
    Localized::setTable({});
}

TEST_F(SettingsLogicTest, DataFolderSizeCountsRegularFilesOnly) {
    test::TempDir dir;
    EXPECT_EQ(Logic::directorySize(dir / "missing"), 0u);
    test::writeFile(dir / "a.json", std::string(5000, 'x'));
    test::writeFile(dir / ".hidden/b.db", std::string(10, 'y'));
    ::symlink((dir / "a.json").c_str(), (dir / "link").c_str());
    const std::uint64_t size = Logic::directorySize(dir.path());
    // Allocated blocks (at least the bytes themselves) of the two files; the link adds nothing.
    EXPECT_GE(size, 5010u);
    // Allows 64 KiB of rounding per file, because the space a small file occupies depends on the
    // file system: anything from 5,010 up to 136,081 bytes is accepted.
    EXPECT_LT(size, 5010u + 2 * 65536u);
}

TEST_F(SettingsLogicTest, AFolderThatCannotBeWalkedDoesNotStopTheCount) {
    // A chain of folders deeper than a path may be long: walking into it fails part way.
    test::TempDir dir;
    // The expected total is worked out file by file from what the file system reports, so the
    // final comparison can be exact whatever the block size.
    std::uint64_t expected = 0;
    for (int i = 0; i < 30; ++i) {
        const std::string file = dir / ("f" + std::to_string(i));
        test::writeFile(file, std::string(100, 'x'));
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        // st_blocks counts units of 512 bytes whatever the real block size, so a 100-byte file in
        // one 4 KiB block reports 8 and adds 4,096. A file system may report no blocks for so
        // small a file; its length is then used.
        expected += st.st_blocks > 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : static_cast<std::uint64_t>(st.st_size);
    }
    // 25 names of 200 characters with their separators make about 5,025 characters, beyond the
    // 4,096 that Linux accepts in one path, although each name alone stays within the usual limit
    // of 255.
    const std::string name(200, 'd');
    // Holds the open folders from the top down, so the last one is the deepest. Each new level is
    // made relative to it, because a full path would be refused further down.
    std::vector<int> fds{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
    for (int level = 0; level < 25; ++level) {
        ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0700), 0);
        fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
    }
    // Exact equality says two things: the folders themselves add nothing, and the failure inside
    // the chain does not cost any of the 30 files beside it.
    EXPECT_EQ(Logic::directorySize(dir.path()), expected);
    // The chain is taken apart from the bottom, through the open folders.
    ::close(fds.back());
    fds.pop_back();
    // A folder can be removed only when it is empty and only through its parent. The deepest was
    // therefore just closed, and each turn removes the child of the folder now last in the list,
    // then closes that folder.
    while (!fds.empty()) {
        ::unlinkat(fds.back(), name.c_str(), AT_REMOVEDIR);
        ::close(fds.back());
        fds.pop_back();
    }
}

TEST_F(SettingsLogicTest, TextsOfThePages) {
    EXPECT_EQ(SettingsTexts::hourLabel(0), "00:00");
    EXPECT_EQ(SettingsTexts::hourLabel(7), "07:00");
    EXPECT_EQ(SettingsTexts::hourLabel(22), "22:00");
    EXPECT_EQ(SettingsTexts::scoreText(30), "30/100");

    // Fixes the zone, so that an instant made for 14:05 is also written as 14:05 on a machine set
    // to another one. The locale is passed explicitly for the same reason.
    test::SettingsTimeZone zone("UTC");
    const QLocale french(QLocale::French, QLocale::France);
    // Given without an end and without a scope: no end reads "Toujours", and the scope left at its
    // default reads as full access, deletions included.
    ProtectionSettingsFile::Exception always{"com.anthropic.claude-code", "/Users/a/Docs", std::nullopt};
    EXPECT_EQ(SettingsTexts::exceptionSubtitle(always, french), "Toujours · tout, suppressions comprises");
    ProtectionSettingsFile::Exception today = always;
    today.until = test::januaryInstant(14, 5);
    ProtectionSettingsFile::Exception tomorrow = always;
    // Exactly one day later, hence the same clock time. The subtitle gives the time without a day,
    // so both permissions read alike.
    tomorrow.until = test::januaryInstant(14, 5) + 86400;
    EXPECT_EQ(SettingsTexts::exceptionSubtitle(today, french), "Jusqu'à 14:05 · tout, suppressions comprises");
    EXPECT_EQ(SettingsTexts::exceptionSubtitle(tomorrow, french), "Jusqu'à 14:05 · tout, suppressions comprises");
    ProtectionSettingsFile::Exception reads = today;
    reads.scope = ESGrantScope::read;
    EXPECT_EQ(SettingsTexts::exceptionSubtitle(reads, french), "Jusqu'à 14:05 · lecture seule");
    reads.scope = ESGrantScope::write;
    EXPECT_EQ(SettingsTexts::exceptionSubtitle(reads, french), "Jusqu'à 14:05 · lecture et écriture");
    // The identifier is shown just as it was stored, so a permission for an unfamiliar tool can
    // still be recognised and removed.
    ProtectionSettingsFile::Exception unknown{"outil-inconnu", "/z", std::nullopt};
    EXPECT_EQ(SettingsTexts::exceptionTitle(unknown), "outil-inconnu — /z");

    EXPECT_EQ(SettingsTexts::modeSubtitle(ProtectionMode::observation, ProtectionHealth(ProtectionHealth::Case::observing)),
              "Surveillance passive. Aucun blocage actif, journalisation uniquement.");
    const ProtectionHealth pending(ProtectionHealth::Case::awaitingRules);
    // In protection mode the subtitle comes from the health's caption while the rules are awaited,
    // so the page does not claim a protection that is not yet in force.
    EXPECT_EQ(SettingsTexts::modeSubtitle(ProtectionMode::protection, pending), pending.caption());

    EXPECT_TRUE(SettingsTexts::updateSubtitle("updates.quorrin.fr").starts_with("Quorrin interroge updates.quorrin.fr environ"));
    // Without a known host the sentence stays complete by naming "le serveur" in its place.
    EXPECT_TRUE(SettingsTexts::updateSubtitle(std::nullopt).starts_with("Quorrin interroge le serveur environ"));
}

}  // namespace
}  // namespace quorrin
