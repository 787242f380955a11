/*
 * Picks "en" or "fr" by comparing the first two letters of language entries. The app's stored list
 * is consulted first; when it gives no answer, the list built from the environment is searched in
 * order, and French closes the chain. The views returned refer to string literals, so they stay
 * valid after the vectors and stored values are gone.
 */
#include "platform/core/PreferredLanguages.hpp"

#include <cstdlib>

#include "platform/core/UserDefaults.hpp"

namespace quorrin::PreferredLanguages {

namespace {

// "en" or "fr" when `language` is English or French ("en", "EN-us", "fr-CA"…).
std::string_view known(std::string_view language) {
    // Only two letters are compared, so "fra" gives "fr" as well; a one-letter or empty entry
    // matches nothing.
    if (language.size() < 2) return {};
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::string prefix{lower(language[0]), lower(language[1])};
    if (prefix == "en") return "en";
    if (prefix == "fr") return "fr";
    return {};
}

}  // namespace

std::vector<std::string> system() {
    std::vector<std::string> out;
    auto add = [&](std::string entry) {
        // The cut comes before the test for "C", so "C.UTF-8" is dropped too, while "fr_CA.UTF-8"
        // becomes "fr_CA" and then "fr-CA".
        for (char stop : {'.', '@'})
            if (auto p = entry.find(stop); p != std::string::npos) entry.erase(p);
        if (entry.empty() || entry == "C" || entry == "POSIX") return;
        for (auto& c : entry)
            if (c == '_') c = '-';
        out.push_back(std::move(entry));
    };
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // A LANGUAGE that yields no entry, such as ":" or "C", falls through to the locale
        // variables.
        if (!out.empty()) return out;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v) {
            add(v);
            if (!out.empty()) return out;
        }
    }
    return out;
}

std::string_view interface(const std::vector<std::string>& languages) {
    for (const auto& language : languages)
        if (auto code = known(language); !code.empty()) return code;
    return "fr";
}

std::string_view ofUser(const UserDefaults& appDefaults) {
    if (const auto stored = appDefaults.value("AppleLanguages")) {
        if (const auto* array = stored->array(); array && !array->empty()) {
            bool texts = true;
            // One entry that is not a text rejects the whole array, and the check makes the
            // dereference of the first entry valid.
            for (const auto& entry : *array) texts = texts && entry.string();
            if (texts)
                if (auto code = known(*array->front().string()); !code.empty()) return code;
        }
    }
    return interface(system());
}

}  // namespace quorrin::PreferredLanguages
