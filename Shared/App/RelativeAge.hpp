#pragma once
// How old an event or alert is, in the short words the activity lists show beside it:
// "À l'instant" for the last minute (and for instants in the future), a short relative
// form up to seven days ("5 min ago"), a date beyond ("4 mars 2025").
#include <string>

#include "Shared/App/DaemonEventText.hpp"

namespace quorrin {

struct RelativeAge {
    // "À l'instant" through the app's string table.
    static std::string justNow(const TextLookup& translate);
    // `locale` is an ICU locale name ("fr_FR", "en_US"); dates are in the user's time zone.
    static std::string text(double instant, double now, const std::string& locale, const TextLookup& translate);
};

}  // namespace quorrin
