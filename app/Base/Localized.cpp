/*
 * Translates the app's French texts through two replaceable catalogues, one for the current
 * language and one for English, both guarded by one mutex. A look-up takes a shared pointer to the
 * catalogue under the lock and searches it after the release, so replacing a catalogue never pulls
 * it from under a reader. Formatting, counting and the wording of events and alerts are built on
 * that look-up, and a text without a translation comes back as its key. Alert bodies are
 * recognised with the English catalogue but shown through the current one.
 */
#include "app/Base/Localized.hpp"

#include <QString>
#include <QTranslator>
#include <mutex>

#include "Shared/Core/AIToolCatalog.hpp"
#include "Shared/App/ActivityFactsText.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/App/DaemonEventText.hpp"
#include "Shared/App/TextTemplate.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

namespace {

// A table written out in code: the French texts (empty) or a test's own translations.
class TableCatalogue final : public Localized::Catalogue {
public:
    explicit TableCatalogue(Localized::Table table) : table_(std::move(table)) {}
    std::optional<std::string> find(std::string_view key) const override {
        if (auto it = table_.find(std::string(key)); it != table_.end()) return it->second;
        return std::nullopt;
    }
    // An empty table means French, which also selects the French plural rule in counted(). A test
    // table with at least one entry is treated as a translation.
    bool isSource() const override { return table_.empty(); }

private:
    Localized::Table table_;
};

// A compiled translation file (.qm) of the app's resources. QTranslator::translate only
// reads the loaded file, so look-ups from several threads share one translator.
class TranslatorCatalogue final : public Localized::Catalogue {
public:
    explicit TranslatorCatalogue(const QString& file) {
        // A failed load is only logged: the object stays usable, finds nothing, and look-ups then
        // fall back to the French keys.
        if (!translator_.load(file)) {
            static const Logger log("fr.quorrin.app", "locale");
            log.error("Traduction introuvable dans les ressources de l'app : {}", {pub(file.toStdString())});
        }
    }
    std::optional<std::string> find(std::string_view key) const override {
        // The copy into a std::string supplies the terminating zero that translate() needs and a
        // string_view does not guarantee.
        const QString text = translator_.translate(kContext, std::string(key).c_str());
        // Null means no entry. An entry that is present but empty is not null and would be
        // returned as an empty text.
        if (text.isNull()) return std::nullopt;
        return text.toStdString();
    }

private:
    // The one context of the app's translation files.
    static constexpr const char* kContext = "Quorrin";
    QTranslator translator_;
};

std::shared_ptr<const Localized::Catalogue> appEnglish() {
    // Loaded on first use and shared from then on, so switching back to English does not read the
    // resource again.
    static const auto english =
        std::make_shared<const TranslatorCatalogue>(QStringLiteral(":/i18n/quorrin_en.qm"));
    return english;
}

std::mutex& tableLock() {
    static std::mutex lock;
    return lock;
}
// Read and replaced only with tableLock() held. It is never null: it starts as an empty table, and
// both setters install a catalogue.
std::shared_ptr<const Localized::Catalogue>& currentTable() {
    static std::shared_ptr<const Localized::Catalogue> table =
        std::make_shared<const TableCatalogue>(Localized::Table{});
    return table;
}
// Null: the app has no English localisation.
std::shared_ptr<const Localized::Catalogue>& currentEnglish() {
    static std::shared_ptr<const Localized::Catalogue> table = appEnglish();
    return table;
}
// Accepts a null catalogue, which makes each key its own translation.
std::string lookUp(const std::shared_ptr<const Localized::Catalogue>& table, std::string_view key) {
    if (table)
        if (auto text = table->find(key)) return std::move(*text);
    return std::string(key);
}
}  // namespace

void Localized::setTable(Table table) {
    // Built before the lock is taken, so readers wait only for the pointer to be swapped.
    auto next = std::make_shared<const TableCatalogue>(std::move(table));
    std::lock_guard guard(tableLock());
    currentTable() = std::move(next);
}

void Localized::useEnglish() {
    auto next = appEnglish();
    std::lock_guard guard(tableLock());
    currentTable() = std::move(next);
}

// Changes only the catalogue used for English look-ups and alert recognition. The current language
// stays as it is, even when useEnglish() set it.
void Localized::setEnglishTable(std::optional<Table> table) {
    std::shared_ptr<const Catalogue> next;
    if (table) next = std::make_shared<const TableCatalogue>(std::move(*table));
    std::lock_guard guard(tableLock());
    currentEnglish() = std::move(next);
}

void Localized::restoreEnglish() {
    auto next = appEnglish();
    std::lock_guard guard(tableLock());
    currentEnglish() = std::move(next);
}

bool Localized::hasEnglish(std::string_view key) {
    const auto english = englishTableInUse();
    // Tests for the entry itself rather than comparing texts, since english() returns the key both
    // for a missing entry and for one that repeats its key.
    return english && english->find(key).has_value();
}

std::shared_ptr<const Localized::Catalogue> Localized::table() {
    std::lock_guard guard(tableLock());
    return currentTable();
}

std::shared_ptr<const Localized::Catalogue> Localized::englishTableInUse() {
    std::lock_guard guard(tableLock());
    return currentEnglish();
}

std::string Localized::string(std::string_view key) { return lookUp(table(), key); }

std::string Localized::english(std::string_view key) { return lookUp(englishTableInUse(), key); }

std::string Localized::appName(std::string_view name, ActivityEventRecord::Origin origin) {
    // An unknown origin takes precedence over the name, which is then ignored.
    if (origin == ActivityEventRecord::Origin::unknown) return string("Origine inconnue");
    // Journals and alerts keep the name a tool had then (their records are known by it):
    // shown under its name now.
    return string(AIToolCatalog::currentName(name));
}

std::string Localized::format(std::string_view key, const std::vector<std::string>& args) {
    return substitute(string(key), args);
}

std::string Localized::counted(long long count, std::string_view one, std::string_view many) {
    // French puts 0 and 1 in the singular; the translations (English) only 1.
    const bool french = table()->isSource();
    // A count of 0 takes `one` in French but `many` in a translation; 1 takes `one` in both, while
    // 2 and negative counts take `many`.
    const bool singular = french ? (count == 0 || count == 1) : count == 1;
    return format(singular ? one : many, {std::to_string(count)});
}

std::string Localized::substitute(std::string_view text, const std::vector<std::string>& args) {
    return TextTemplate::fill(text, args);
}

std::string Localized::eventDetails(const ActivityFacts& facts, const std::string& shownAppName,
                                    const std::string& target) {
    // The French words of the facts are passed one by one through known(), so they follow the
    // language current at the time of the call.
    return ActivityFactsText::details(facts, shownAppName, target,
                                      [](const std::string& key) { return known(key); });
}

std::string Localized::daemonDetails(const std::string& text) {
    return DaemonEventText::details(text, [](const std::string& key) { return known(key); });
}

// French titles map to themselves as well, so finding a title here also tells that it is a known
// one. Several wordings may lead to one title: "Sensitive zone access" and "Change in a sensitive
// zone" both give "Changement dans une zone sensible".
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

// Matches the whole title exactly; any other title comes back unchanged.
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
        std::shared_ptr<const Localized::Catalogue> english;  // held, so that its address names it alone
        std::shared_ptr<const AlertBodyText::Forms> forms;
    };
    static Cache cache;
    // The table is copied out and its lock released before the cache lock is taken, so the two are
    // never held together here. The forms are then built from this same copy, which keeps them in
    // step with the table stored beside them even if another thread installs a new one meanwhile.
    std::shared_ptr<const Localized::Catalogue> english;
    {
        std::lock_guard guard(tableLock());
        english = currentEnglish();
    }
    std::lock_guard guard(cache.lock);
    // The test on forms is needed for the first call without an English localisation: both
    // pointers are null then and compare equal, though nothing has been built.
    if (!cache.forms || cache.english != english) {
        cache.forms = std::make_shared<const AlertBodyText::Forms>(
            [&english](const std::string& key) { return lookUp(english, key); });
        cache.english = std::move(english);
    }
    // Returned as a shared pointer, so a caller can go on using these forms after another thread
    // has rebuilt the cache.
    return cache.forms;
}
}  // namespace

std::string Localized::canonicalAlertBody(const std::string& body) { return alertBodyForms()->canonical(body); }

std::string Localized::alertBody(const std::string& body) {
    // The body is matched against the French and English forms, then worded through the current
    // table.
    return alertBodyForms()->localized(body, [](const std::string& key) { return known(key); });
}

}  // namespace quorrin
