#pragma once
// The app's text look-ups. Every user-visible text is written in French in the code; the
// French text is the key of the current language's table and the value returned when the
// table has no entry. Texts with inserted values hold one placeholder per value ("%@" for
// a text, "%lld" or "%d" for a number, "%%" for a percent sign), filled in after the look-up.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorrin {

class Localized {
public:
    using Table = std::unordered_map<std::string, std::string>;

    // Installs the translations of the current language (empty: the French texts).
    static void setTable(Table table);

    // The translation of `key`, or `key` itself.
    static std::string string(std::string_view key);
    // A data-borne name (raw value, zone label, rule name): its translation, or itself.
    static std::string known(std::string_view text) { return string(text); }
    // The name of an app as shown; the system's own pseudo-app reads "Origine inconnue".
    static std::string appName(std::string_view name);
    // Looks `key` up, then fills its placeholders with `args` in order.
    static std::string format(std::string_view key, const std::vector<std::string>& args);

    // Single-pass substitution: values are copied as they are, so a value holding "%@"
    // or "%d" comes through unchanged. A placeholder without a value becomes empty.
    static std::string substitute(std::string_view text, const std::vector<std::string>& args);

private:
    static std::shared_ptr<const Table> table();
};

}  // namespace quorrin
