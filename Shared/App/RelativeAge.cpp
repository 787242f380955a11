#include "Shared/App/RelativeAge.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>
#include <string_view>

namespace quorrin {

namespace {

constexpr double kMinute = 60, kHour = 3600, kDay = 86400, kWeek = 604800;

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string dateOnly(double instant, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createInstanceForSkeleton("yMMMd", locale, status));
    if (U_FAILURE(status) || !format) return {};
    format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString out;
    format->format(instant * 1000.0, out);
    return utf8(out);
}

std::string relative(double age, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    // French abbreviates cleanly ("il y a 3 h"); English's short forms carry dotted
    // abbreviations ("3 hr. ago"), so it takes its whole words ("3 hours ago").
    const UDateRelativeDateTimeFormatterStyle style =
        std::string_view(locale.getLanguage()) == "en" ? UDAT_STYLE_LONG : UDAT_STYLE_SHORT;
    icu::RelativeDateTimeFormatter format(locale, nullptr, style, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    // The largest unit that counts at least one, as a whole number of it.
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_MINUTE;
    double count = std::floor(age / kMinute);
    if (age >= kDay) {
        unit = UDAT_REL_UNIT_DAY;
        count = std::floor(age / kDay);
    } else if (age >= kHour) {
        unit = UDAT_REL_UNIT_HOUR;
        count = std::floor(age / kHour);
    }
    icu::UnicodeString out;
    format.formatNumeric(-count, unit, out, status);
    if (U_FAILURE(status)) return {};
    return utf8(out);
}

}  // namespace

std::string RelativeAge::justNow(const TextLookup& translate) { return translate("À l'instant"); }

std::string RelativeAge::text(double instant, double now, const std::string& locale, const TextLookup& translate) {
    const double age = now - instant;
    if (!(age >= kMinute)) return justNow(translate);  // negative ages and not-a-number too
    const icu::Locale icuLocale(locale.c_str());
    if (age >= kWeek) return dateOnly(instant, icuLocale);
    return relative(age, icuLocale);
}

}  // namespace quorrin
