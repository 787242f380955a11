#pragma once
// The app's text look-ups. Every user-visible text is written in French in the code; the
// French text is the key of the current language's table and the value returned when the
// table has no entry. Texts with inserted values hold one placeholder per value ("%@" for
// a text, "%lld" or "%d" for a number, "%1$@" by position, "%%" for a percent sign),
// filled in after the look-up.
//
// The English localisation is the translation file app/Translations/quorrin_en.ts, compiled
// at build time and read by a QTranslator from the app's resources. It is always at hand as
// well (`english`): alert bodies written in English by an earlier run are recognised through
// it whatever the current language.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/ActivityFacts.hpp"

namespace quorrin {

class Localized {
public:
    using Table = std::unordered_map<std::string, std::string>;

    // Installs `table` as the translations of the current language (empty: the French texts).
    static void setTable(Table table);
    // Makes the app's English localisation the current language.
    static void useEnglish();
    // Replaces the English localisation the look-ups use; nothing stands for an app without
    // one. Tests only; `restoreEnglish()` returns to the app's own.
    static void setEnglishTable(std::optional<Table> table);
    static void restoreEnglish();
    // Whether the English localisation in use has an entry for `key` (an entry may repeat
    // its key: a name or a symbol reads the same in both languages).
    static bool hasEnglish(std::string_view key);

    // The translation of `key`, or `key` itself.
    static std::string string(std::string_view key);
    // A data-borne name (raw value, zone label, rule name): its translation, or itself.
    static std::string known(std::string_view text) { return string(text); }
    // The name of an app as shown; activity of unknown origin reads "Origine inconnue".
    static std::string appName(std::string_view name, ActivityEventRecord::Origin origin);
    // Looks `key` up, then fills its placeholders with `args` in order.
    static std::string format(std::string_view key, const std::vector<std::string>& args);
    // A count with its noun: `one` or `many` (each with one "%lld") by the count and the
    // grammar of the current language, looked up, then filled.
    static std::string counted(long long count, std::string_view one, std::string_view many);
    // The English text of `key`, or `key` itself.
    static std::string english(std::string_view key);

    // The words of a daemon event's facts in the user's language (`shownAppName` as appName
    // gives it).
    static std::string eventDetails(const ActivityFacts& facts, const std::string& shownAppName,
                                    const std::string& target);
    // A daemon event's detail text in the user's language, for events journaled before they
    // carried their facts (a French sentence).
    static std::string daemonDetails(const std::string& text);
    // Alert titles, French or English, current or former, to their French title.
    static const std::map<std::string, std::string, std::less<>>& alertTitleSources();
    static std::string canonicalAlertTitle(const std::string& title);
    // An alert body in its French form (for grouping) and in the user's language (to show).
    static std::string canonicalAlertBody(const std::string& body);
    static std::string alertBody(const std::string& body);

    // Single-pass substitution: values are copied as they are, so a value holding "%@"
    // or "%d" comes through unchanged. A placeholder without a value becomes empty.
    static std::string substitute(std::string_view text, const std::vector<std::string>& args);

    // A language's texts: the translation of each French text it has.
    class Catalogue {
    public:
        virtual ~Catalogue() = default;
        virtual std::optional<std::string> find(std::string_view key) const = 0;
        // The French texts themselves: no translation at all.
        virtual bool isSource() const { return false; }
    };

private:
    static std::shared_ptr<const Catalogue> table();
    static std::shared_ptr<const Catalogue> englishTableInUse();
};

}  // namespace quorrin
