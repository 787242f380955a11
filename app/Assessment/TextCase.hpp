#pragma once
// Lower case by the rules of the current locale, for texts shown to the user. Comparisons
// use TextServices::lowercased, which does not depend on the locale.
#include <string>
#include <string_view>

namespace quorrin {

std::string lowercasedForCurrentLocale(std::string_view text);

}  // namespace quorrin
