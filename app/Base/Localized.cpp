#include "app/Base/Localized.hpp"

#include <mutex>

#include "Shared/App/DaemonEventText.hpp"
#include "Shared/App/TextTemplate.hpp"
#include "app/Base/EnglishInterfaceTable.hpp"

namespace quorrin {

namespace {
std::mutex& tableLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<const Localized::Table>& currentTable() {
    static std::shared_ptr<const Localized::Table> table = std::make_shared<const Localized::Table>();
    return table;
}
// Null: the app has no English localisation.
std::shared_ptr<const Localized::Table>& currentEnglish() {
    static std::shared_ptr<const Localized::Table> table =
        std::make_shared<const Localized::Table>(Localized::englishTable());
    return table;
}
std::string lookUp(const std::shared_ptr<const Localized::Table>& table, std::string_view key) {
    if (table)
        if (auto it = table->find(std::string(key)); it != table->end()) return it->second;
    return std::string(key);
}
}  // namespace

void Localized::setTable(Table table) {
    auto next = std::make_shared<const Table>(std::move(table));
    std::lock_guard guard(tableLock());
    currentTable() = std::move(next);
}

void Localized::setEnglishTable(std::optional<Table> table) {
    std::shared_ptr<const Table> next;
    if (table) next = std::make_shared<const Table>(std::move(*table));
    std::lock_guard guard(tableLock());
    currentEnglish() = std::move(next);
}

std::shared_ptr<const Localized::Table> Localized::table() {
    std::lock_guard guard(tableLock());
    return currentTable();
}

std::shared_ptr<const Localized::Table> Localized::englishTableInUse() {
    std::lock_guard guard(tableLock());
    return currentEnglish();
}

std::string Localized::string(std::string_view key) { return lookUp(table(), key); }

std::string Localized::english(std::string_view key) { return lookUp(englishTableInUse(), key); }

std::string Localized::appName(std::string_view name) {
    if (name == "Système") return string("Origine inconnue");
    return string(name);
}

std::string Localized::format(std::string_view key, const std::vector<std::string>& args) {
    return substitute(string(key), args);
}

std::string Localized::counted(long long count, std::string_view one, std::string_view many) {
    // French puts 0 and 1 in the singular; the translations (English) only 1.
    const bool french = table()->empty();
    const bool singular = french ? (count == 0 || count == 1) : count == 1;
    return format(singular ? one : many, {std::to_string(count)});
}

std::string Localized::substitute(std::string_view text, const std::vector<std::string>& args) {
    return TextTemplate::fill(text, args);
}

std::string Localized::daemonDetails(const std::string& text) {
    return DaemonEventText::details(text, [](const std::string& key) { return known(key); });
}

const std::map<std::string, std::string, std::less<>>& Localized::alertTitleSources() {
    static const std::map<std::string, std::string, std::less<>> sources{
        {"Changement dans une zone sensible", "Changement dans une zone sensible"},
        {"Change in a sensitive zone", "Changement dans une zone sensible"},
        {"Accès à une zone sensible", "Changement dans une zone sensible"},
        {"Sensitive zone access", "Changement dans une zone sensible"},
        {"Tentative d'injection de prompt", "Tentative d'injection de prompt"},
        {"Prompt injection attempt", "Tentative d'injection de prompt"},
        {"Modification dans une zone surveillée", "Modification dans une zone surveillée"},
        {"Change in a monitored zone", "Modification dans une zone surveillée"},
    };
    return sources;
}

std::string Localized::canonicalAlertTitle(const std::string& title) {
    const auto& sources = alertTitleSources();
    if (auto it = sources.find(title); it != sources.end()) return it->second;
    return title;
}

namespace {
// The alert-body templates taken apart for the English table in use, rebuilt only when that
// table is replaced.
std::shared_ptr<const AlertBodyText::Forms> alertBodyForms() {
    struct Cache {
        std::mutex lock;
        std::shared_ptr<const Localized::Table> english;  // held, so that its address names it alone
        std::shared_ptr<const AlertBodyText::Forms> forms;
    };
    static Cache cache;
    std::shared_ptr<const Localized::Table> english;
    {
        std::lock_guard guard(tableLock());
        english = currentEnglish();
    }
    std::lock_guard guard(cache.lock);
    if (!cache.forms || cache.english != english) {
        cache.forms = std::make_shared<const AlertBodyText::Forms>(
            [&english](const std::string& key) { return lookUp(english, key); });
        cache.english = std::move(english);
    }
    return cache.forms;
}
}  // namespace

std::string Localized::canonicalAlertBody(const std::string& body) { return alertBodyForms()->canonical(body); }

std::string Localized::alertBody(const std::string& body) {
    return alertBodyForms()->localized(body, [](const std::string& key) { return known(key); });
}

const Localized::Table& Localized::englishTable() {
    static Table table{
        // Alert titles and bodies. The body placeholders keep the French order: bodies are
        // matched and refilled by the position of their values.
        {"Modification dans une zone surveillée", "Change in a monitored zone"},
        {"Changement dans une zone sensible", "Change in a sensitive zone"},
        {"Accès bloqué dans une zone sensible", "Access blocked in a sensitive zone"},
        {"Tentative d'injection de prompt", "Prompt injection attempt"},
        {"Activité observée dans %@ (liste des serveurs SSH connus, modifiée à chaque première connexion à un hôte).",
         "Activity observed in %@ (list of known SSH servers, updated at every first connection to a host)."},
        {"Activité observée dans %@. Si vous n'êtes pas à l'origine de cette action, identifiez l'app responsable "
         "avant qu'elle ne récupère des données critiques.",
         "Activity observed in %@. If you did not do this, identify the app responsible before it retrieves "
         "critical data."},
        {"Un changement a été observé sur %@. Vérifiez-le si vous n'êtes pas à l'origine de cette action.",
         "A change was observed on %@. Check it if you did not do this."},
        {"%@ a demandé l'accès à %@. Le mode Protection a refusé cette demande.",
         "%@ requested access to %@. Protection mode denied this request."},
        {"Du contenu d'origine externe contient des instructions cachées pouvant détourner une IA.",
         "Content from an external source holds hidden instructions that could hijack an AI."},
        // The daemon's detail texts.
        {"Accès bloqué (mode Protection) : %1$@ \u2192 %2$@", "Access blocked (Protection mode): %1$@ \u2192 %2$@"},
        {"Dossier %@ signalé par le système, sans fichier précis", "Folder %@ reported by the system, no precise file"},
        {"Dossier %@ signalé par macOS, sans fichier précis", "Folder %@ reported by macOS, no precise file"},
        {"Lancement de %@", "Launch of %@"},
        {"Arrêt de %@", "Exit of %@"},
        {"%1$lld autres changements regroupés dans %2$@", "%1$lld other changes grouped in %2$@"},
        {"%1$@ dans %2$@", "%1$@ in %2$@"},
        {"Création", "Creation"},
        {"Modification", "Modification"},
        {"Suppression", "Deletion"},
        {"Renommage", "Renaming"},
        {"Renommage de %@", "Renamed from %@"},
        // The daemon's scan reasons.
        {"Configuration MCP de %@ illisible", "Unreadable MCP configuration of %@"},
        {"Extensions illisibles : %@", "Unreadable extensions: %@"},
        {"Extensions Claude illisibles : %lld", "Unreadable Claude extensions: %lld"},
        {"Base TCC illisible", "Unreadable TCC database"},
        // Names, ages and reports.
        {"Origine inconnue", "Unknown origin"},
        {"À l'instant", "Just now"},
        {"date;gravité;titre;application;cible", "date;severity;title;app;target"},
    };
    static const bool merged = [] {
        // The screens' texts; the entries above win where both have one.
        table.insert(englishInterfaceTable().begin(), englishInterfaceTable().end());
        return true;
    }();
    (void)merged;
    return table;
}

}  // namespace quorrin
