/*
 * Turns service states, sizes and stored settings into the texts and badge kinds that the settings
 * pages show, without touching a widget. The functions keep no state of their own; their answers
 * come from the arguments, apart from those that read the program's bundle information or walk
 * folders on disk. Where several conditions hold at once, the order of the tests decides which one
 * the user sees. Some results are already translated, while badge texts, service verdicts and the
 * daemon account carry their French texts without a lookup here.
 */
#include "app/Features/Settings/SettingsLogic.hpp"

#include <sys/stat.h>

#include <QDateTime>

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "app/Models/ProtectionMode.hpp"
#include "app/Services/DaemonPinger.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

// A restart in progress hides the freshness, which is about to change. Unknown freshness gives no
// badge at all.
std::optional<StatusBadgeText> AdvancedSettingsLogic::daemonFreshnessBadge(bool isRestarting,
                                                                           std::optional<DaemonFreshness> freshness) {
    if (isRestarting) return StatusBadgeText{DSStatusKind::info, "Redémarrage…"};
    if (!freshness) return std::nullopt;
    // No default label, so a compiler can warn when an enumerator is added. The return after the
    // switch serves values outside the listed cases.
    switch (*freshness) {
        case DaemonFreshness::current: return StatusBadgeText{DSStatusKind::success, "À jour"};
        case DaemonFreshness::outdated: return StatusBadgeText{DSStatusKind::warning, "Obsolète"};
        case DaemonFreshness::elsewhere: return StatusBadgeText{DSStatusKind::info, "Autre copie"};
    }
    return std::nullopt;
}

std::optional<std::string> AdvancedSettingsLogic::daemonUpdateMessage(bool isRestarting,
                                                                     std::optional<DaemonFreshness> freshness,
                                                                     const std::optional<std::string>& restartProblem) {
    // Only an outdated service looks at the restart: one in progress wins over the problem of an
    // earlier attempt, and a problem wins over the advice to restart. An empty optional equals
    // neither state, so unknown freshness gives no message, like a current service.
    if (freshness == DaemonFreshness::outdated) {
        if (isRestarting)
            return Localized::string(
                "Le service en arrière-plan exécute une version plus ancienne que l'app : redémarrage en cours.");
        if (restartProblem) return *restartProblem;
        return Localized::string(
            "Le service en arrière-plan exécute une version plus ancienne que l'app. Redémarrez-le pour qu'il prenne la nouvelle.");
    }
    if (freshness == DaemonFreshness::elsewhere)
        return Localized::string(
            "Le service en arrière-plan exécute le programme d'une autre copie de l'app. Le redémarrer relancerait ce "
            "même programme : quittez l'autre copie, puis enregistrez de nouveau le service en arrière-plan (section "
            "ci-dessous).");
    return std::nullopt;
}

std::string AdvancedSettingsLogic::restartSubtitle(std::optional<DaemonFreshness> freshness,
                                                   const std::optional<std::string>& restartProblem) {
    // Complements daemonUpdateMessage, which already reports the problem for an outdated service;
    // showing it here too would repeat it. In the other states, unknown included, this row is
    // where it appears.
    if (freshness != DaemonFreshness::outdated && restartProblem) return *restartProblem;
    return Localized::string("Utile si la surveillance semble bloquée.");
}

// The first failing condition wins: a service that is not enabled makes its last error and the
// state of program identification irrelevant.
ServiceVerdict AdvancedSettingsLogic::serviceVerdict(bool notEnabled, const std::optional<std::string>& lastError,
                                                     std::optional<EndpointSecurityState> programs) {
    if (notEnabled) return {"Le service en arrière-plan n'est pas activé : rien n'est observé.", false, std::nullopt};
    // The error text is passed on as it came, and this is the only branch that sets the flag to
    // true.
    if (lastError) return {*lastError, true, std::nullopt};
    using S = EndpointSecurityState;
    // An unknown state is treated as linked, so no warning appears before there is an answer to
    // base it on.
    switch (programs.value_or(S::enabledLinked)) {
        case S::disabled:
            return {"Le service en arrière-plan répond, mais l'identification des programmes est désactivée : "
                    "l'origine des changements reste inconnue et le mode Protection ne bloque rien.",
                    false, DSStatusKind::warning};
        case S::awaitingApproval:
            return {"Le service en arrière-plan répond ; l'identification des programmes attend votre accord. "
                    "D'ici là, le mode Protection ne bloque rien.",
                    false, DSStatusKind::warning};
        case S::enabledUnlinked:
            return {"Le service en arrière-plan répond, mais ne joint pas le service système : l'origine des "
                    "changements reste inconnue et le mode Protection ne bloque rien.",
                    false, DSStatusKind::warning};
        // Rated as information, not a warning: the link is unconfirmed, not known to be broken.
        case S::enabledUnconfirmed:
            return {"Le service en arrière-plan répond ; son lien avec le service système n'est pas encore confirmé.",
                    false, DSStatusKind::info};
        case S::enabledLinked: break;
    }
    return {"Tout fonctionne normalement.", false, std::nullopt};
}

// Fills two independent parts: the action depends on the registration alone, the state on
// demonstration, then running, then registration. For example, a running service with
// notRegistered gets the action "Activer" and the state "En marche, sans démarrage avec la
// session".
DaemonAccount AdvancedSettingsLogic::daemonAccount(bool demonstration, bool running, AppServiceStatus registration) {
    DaemonAccount a;
    // Registered (or waiting for the system's approval of its entry): what is left to do is
    // to take it out; otherwise to put it in.
    a.registers = registration != AppServiceStatus::enabled && registration != AppServiceStatus::requiresApproval;
    a.action = a.registers ? "Activer" : "Désactiver";
    a.actionSubtitle = a.registers
                           ? "Ajoute le service en arrière-plan aux programmes lancés avec votre session, et le démarre."
                           : "Retire le service en arrière-plan des programmes lancés avec votre session.";
    // Comes before the other tests so that a demonstration never shows a real service state. The
    // action texts are already filled in.
    if (demonstration) {
        a.state = "Mode démonstration";
        a.kind = DSStatusKind::info;
        return a;
    }
    // A running service is shown as running whatever its registration says. This is the only path
    // that turns pulsing on.
    if (running) {
        a.state = a.registers ? "En marche, sans démarrage avec la session" : "En marche";
        a.kind = DSStatusKind::success;
        a.pulsing = true;
        return a;
    }
    switch (registration) {
        case AppServiceStatus::notRegistered:
            a.state = "Non activé";
            a.kind = DSStatusKind::neutral;
            break;
        // Reached only when the service is not running: registered yet stopped is critical, while
        // a service that was never registered is merely neutral.
        case AppServiceStatus::enabled:
            a.state = "Arrêté";
            a.kind = DSStatusKind::critical;
            break;
        case AppServiceStatus::requiresApproval:
            a.state = "En attente d'autorisation utilisateur";
            a.kind = DSStatusKind::warning;
            break;
        case AppServiceStatus::notFound:
            a.state = "Programme introuvable";
            a.kind = DSStatusKind::critical;
            break;
    }
    return a;
}

// Rates the registration alone, so enabled is a success here even when the service is stopped;
// daemonAccount combines the two.
DSStatusKind AdvancedSettingsLogic::badgeKind(AppServiceStatus status) {
    switch (status) {
        case AppServiceStatus::notRegistered: return DSStatusKind::neutral;
        case AppServiceStatus::enabled: return DSStatusKind::success;
        case AppServiceStatus::requiresApproval: return DSStatusKind::warning;
        case AppServiceStatus::notFound: return DSStatusKind::critical;
    }
    return DSStatusKind::info;
}

// Mock gets the same kind as the demonstration mode in daemonAccount.
DSStatusKind AdvancedSettingsLogic::statusKind(DaemonStatus status) {
    switch (status) {
        case DaemonStatus::running: return DSStatusKind::success;
        case DaemonStatus::stopped: return DSStatusKind::critical;
        case DaemonStatus::connecting: return DSStatusKind::warning;
        case DaemonStatus::error: return DSStatusKind::critical;
        case DaemonStatus::mock: return DSStatusKind::info;
    }
    return DSStatusKind::neutral;
}

std::string AdvancedSettingsLogic::daemonVersionText(const std::optional<DaemonPing>& ping) {
    if (!ping) return "—";
    return DaemonPinger::versionText(ping->version, ping->build);
}

// No problem means the erasure succeeded. Otherwise the flag is true, and the title tells a
// partial erasure from one that did not happen, with the problem's own message below.
HistoryNote AdvancedSettingsLogic::historyNote(const std::optional<AppState::HistoryClearProblem>& problem) {
    if (!problem)
        return {Localized::string("Historique effacé"),
                Localized::string("Les événements et les alertes enregistrés ont été supprimés."), false};
    if (problem->isPartial) return {Localized::string("Effacement incomplet"), problem->message, true};
    return {Localized::string("Historique non effacé"), problem->message, true};
}

// The file name is used only on success; a failure gets a fixed text.
HistoryNote AdvancedSettingsLogic::exportNote(bool written, const std::string& fileName) {
    if (written) return {Localized::string("Journaux exportés"), fileName, false};
    return {Localized::string("Journaux non exportés"),
            Localized::string("Les journaux n'ont pas pu être lus. Réessayez, ou ouvrez leur dossier."), true};
}

// Each text says what is already gone and what is still in place, which relies on the steps
// running in this order: extension, service, data, app. Changing the order of the uninstall means
// rewriting these texts.
std::string AdvancedSettingsLogic::uninstallStepText(AppUninstaller::Step step) {
    using Step = AppUninstaller::Step;
    switch (step) {
        case Step::deactivateExtension:
            return Localized::string("Le système n'a pas retiré le service système ; rien d'autre n'a été modifié.");
        case Step::removeService:
            return Localized::string(
                "Le service système est retiré, mais le service en arrière-plan n'a pas pu être arrêté ; l'app et vos "
                "données sont en place.");
        case Step::eraseData:
            return Localized::string(
                "Le service système et le service en arrière-plan sont retirés, mais vos données n'ont pas pu être "
                "effacées ; l'app est en place.");
        case Step::moveAppToTrash:
            return Localized::string(
                "Le service système et le service en arrière-plan sont retirés, mais l'app n'a pas pu être placée dans la "
                "corbeille : faites-le depuis le gestionnaire de fichiers.");
    }
    return {};
}

// Puts the state the machine was left in before the reason reported by the failed step.
std::string AdvancedSettingsLogic::uninstallProblem(const AppUninstaller::Outcome& outcome) {
    return uninstallStepText(outcome.step) + " " + outcome.text;
}

// Each missing part becomes a dash by itself: "2.1" without a build gives "v2.1 · build —".
std::string AdvancedSettingsLogic::aboutVersionText(const std::optional<std::string>& shortVersion,
                                                    const std::optional<std::string>& version) {
    return Localized::format("v%@ · build %@", {shortVersion.value_or("—"), version.value_or("—")});
}

// Without bundle information both parts are missing, which gives "v— · build —".
std::string AdvancedSettingsLogic::bundleVersionText() {
    const std::optional<BundleInfo> info = BundleInfo::ofMainProgram();
    return aboutVersionText(info ? info->shortVersion() : std::nullopt, info ? info->version() : std::nullopt);
}

// Walks the tree on the calling thread, so the time grows with the number of entries. A folder
// that does not exist counts as 0.
std::uint64_t AdvancedSettingsLogic::directorySize(const std::string& folder) {
    namespace fs = std::filesystem;
    // Folder by folder: a folder or an entry that cannot be read is left out and the count
    // goes on with the rest. Symbolic links are not followed.
    std::uint64_t total = 0;
    // A list of folders still to visit replaces recursion, so a deep tree does not use up the call
    // stack.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        // increment(ec) reports a failure through ec, where ++ would throw.
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;  // this folder only
            struct stat st {};
            // lstat describes a link itself, which is neither a folder nor a regular file and is
            // therefore skipped. Links that form a loop cannot trap the walk.
            if (::lstat(it->path().c_str(), &st) != 0) continue;  // unreadable: left out
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(it->path());
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;
            // st_blocks counts units of 512 bytes, so this is the space taken on disk: a 100-byte
            // file stored in 8 such units counts as 4096. A file with no blocks reported counts by
            // its length instead.
            const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
            total += allocated > 0 ? allocated : static_cast<std::uint64_t>(st.st_size);
        }
    }
    return total;
}

std::string AdvancedSettingsLogic::formattedByteCount(std::uint64_t bytes) {
    // The decimal mark of the interface language: a comma in French.
    const std::string mark = Localized::string(",");
    auto decimal = [&mark](double value, int digits) {
        // The format always writes a dot, which is replaced after the trailing zeros are removed:
        // 1.50 becomes "1,5" in French and 2.00 becomes "2". A number formatted without decimals
        // has no dot, so 700 keeps its zeros.
        std::string s = fmt::format("{:.{}f}", value, digits);
        if (auto dot = s.find('.'); dot != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
            else s.replace(dot, 1, mark);
        }
        return s;
    };
    // Zero and one have texts of their own, the second because the general one is plural.
    if (bytes == 0) return Localized::string("Zéro Ko");
    if (bytes == 1) return Localized::string("1 octet");
    if (bytes < 1000) return Localized::format("%lld octets", {std::to_string(bytes)});
    // Each unit is kept only while its rounded value stays below 1000 ("1000 Ko" is "1 Mo").
    const double b = static_cast<double>(bytes);
    struct Unit {
        double size;
        int digits;
        const char* name;
    };
    static constexpr Unit units[] = {{1e3, 0, "%@ Ko"}, {1e6, 1, "%@ Mo"}, {1e9, 2, "%@ Go"}};
    for (const Unit& unit : units) {
        const double scale = std::pow(10.0, unit.digits);
        // The rounded value is compared, not the exact one. 999,600 bytes round to 1000 Ko, which
        // is refused, then to 1.0 Mo, shown as "1 Mo"; 1,234,567 bytes give "1,2 Mo".
        const double rounded = std::round(b / unit.size * scale) / scale;
        if (rounded < 1000) return Localized::format(unit.name, {decimal(rounded, unit.digits)});
    }
    // The last unit has no upper limit: 1e15 bytes read "1000 To".
    return Localized::format("%@ To", {decimal(b / 1e12, 2)});
}

std::string AdvancedSettingsLogic::formattedDataDirectorySize() {
    // The settings and the data folders (one folder where a layout keeps both together).
    const auto layout = Paths::layout();
    std::uint64_t total = directorySize(layout.settings);
    // Where both paths are the same, a second walk would double the total.
    if (layout.data != layout.settings) total += directorySize(layout.data);
    return formattedByteCount(total);
}

// Pads to two digits, so 7 gives "07:00". The hour is not checked against a range.
std::string SettingsTexts::hourLabel(int hour) { return fmt::format("{:02d}:00", hour); }

// The number is passed as text even though the placeholder is %lld, because the arguments of
// Localized::format are strings.
std::string SettingsTexts::scoreText(std::int64_t score) {
    return Localized::format("%lld/100", {std::to_string(score)});
}

// Pairs the label shown with its value in milliseconds. The list is static, so the returned
// reference stays valid.
const std::vector<std::pair<std::string, std::int64_t>>& SettingsTexts::latencyChoices() {
    static const std::vector<std::pair<std::string, std::int64_t>> choices{
        {"1 s", 1000}, {"3 s", 3000}, {"5 s", 5000}, {"10 s", 10000}};
    return choices;
}

std::string SettingsTexts::exceptionSubtitle(const ProtectionSettingsFile::Exception& exception,
                                             const QLocale& locale) {
    std::string when = Localized::string("Toujours");
    if (exception.until) {
        // `until` is in seconds since the epoch; multiplying before the cast keeps a fraction of a
        // second. The end is shown as a local time of day, without its date.
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*exception.until * 1000));
        when = Localized::format("Jusqu'à %@", {locale.toString(end.time(), QLocale::ShortFormat).toStdString()});
    }
    // Every permission says what it lets through (reads; reads and writes; everything).
    return Localized::format("%@ · %@", {when, ProtectionSettingsFile::scopeText(exception.scope)});
}

// Built from the exception's own data, so nothing is looked up for translation.
std::string SettingsTexts::exceptionTitle(const ProtectionSettingsFile::Exception& exception) {
    return exception.toolName() + " — " + exception.path;
}

std::string SettingsTexts::askSubtitle(bool askMode) {
    return askMode ? Localized::string("Une demande d'accès s'affiche. Sans réponse avant la fin du délai, ou si l'app "
                                       "est fermée, l'accès est refusé.")
                   : Localized::string(
                         "L'accès est refusé aussitôt et signalé ; « Autoriser… » dans le détail de l'événement.");
}

std::string SettingsTexts::permissionsSubtitle(bool empty) {
    return empty ? Localized::string("Aucun. Après un blocage, « Autoriser… » dans le détail de l'événement.")
                 : Localized::string("Ces outils peuvent accéder à la zone indiquée malgré le mode Protection.");
}

std::string SettingsTexts::modeSubtitle(ProtectionMode mode, ProtectionHealth health) {
    using C = ProtectionHealth::Case;
    // The mode is described only while protection is observing or protecting. In any other state
    // the health caption takes its place, since the description would promise behaviour that may
    // not be in effect.
    if (health.value() != C::observing && health.value() != C::protecting) return health.caption();
    return description(mode, health.asks());
}

std::string SettingsTexts::updateSubtitle(const std::optional<std::string>& feedHost) {
    // A missing host and an empty one both become a general word, which keeps the sentence whole.
    // The text lists what the server receives, so it must change together with the update request.
    const std::string host = feedHost && !feedHost->empty() ? *feedHost : Localized::string("le serveur");
    return Localized::format(
        "Quorrin interroge %@ environ une fois par jour pour savoir si une version plus récente existe. Le serveur "
        "reçoit la version de l'app et les informations techniques de la connexion, dont votre adresse IP ; aucun "
        "inventaire ni historique n'est envoyé.",
        {host});
}

}  // namespace quorrin
