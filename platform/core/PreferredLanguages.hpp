#pragma once
// Which of Quorrin's two languages, French (its own) or English, a program speaks to its
// user. The app and the daemon follow the language chosen in the app's settings
// ("AppleLanguages" of the app's preferences), else the system's; the root program, which
// has no user of its own, follows the locale environment of whoever started it.
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

class UserDefaults;

namespace PreferredLanguages {

// The system's preferred languages, as "fr-FR", "en": LANGUAGE (a colon-separated list),
// else the first of LC_ALL, LC_MESSAGES, LANG that is set; "C" and "POSIX" name none.
std::vector<std::string> system();
// "en" or "fr": the first of `languages` that is English or French; French when none is.
std::string_view interface(const std::vector<std::string>& languages);
// "en" or "fr": the app's choice when its preferences hold one ("AppleLanguages", an array
// of texts whose first is English or French), else interface(system()).
std::string_view ofUser(const UserDefaults& appDefaults);

}  // namespace PreferredLanguages
}  // namespace quorrin
