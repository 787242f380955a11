/*
 * Does the reports' date arithmetic with ICU calendars, converting between seconds outside and
 * ICU's milliseconds inside. Each public method builds its own calendar from the stored zone name,
 * places it on an instant, moves or trims its fields and reads the time back, so calls share no
 * mutable state. Any ICU failure on the way ends as an empty result.
 */
#include "Shared/App/ReportCalendar.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace quorrin {

namespace {

// The calendar takes ownership of the time zone object, so it is not freed here.
std::unique_ptr<icu::Calendar> makeCalendar(const std::string& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
    if (U_FAILURE(status)) return nullptr;
    return calendar;
}

// Infinities and not-a-number are refused before they reach ICU.
bool place(icu::Calendar& calendar, double instant) {
    if (!std::isfinite(instant)) return false;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(instant * 1000.0, status);
    return U_SUCCESS(status);
}

std::optional<double> timeOf(const icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate ms = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return ms / 1000.0;
}

std::optional<double> startOfDay(icu::Calendar& calendar, double instant) {
    if (!place(calendar, instant)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t year = calendar.get(UCAL_YEAR, status), month = calendar.get(UCAL_MONTH, status),
                  day = calendar.get(UCAL_DATE, status), era = calendar.get(UCAL_ERA, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Clearing also drops the milliseconds, which the set() below does not cover. The era is put
    // back because the year is counted within it.
    calendar.clear();
    calendar.set(UCAL_ERA, era);
    calendar.set(year, month, day, 0, 0, 0);
    return timeOf(calendar);
}

}  // namespace

ReportCalendar::ReportCalendar(std::string timeZone) : timeZone_(std::move(timeZone)) {}

ReportCalendar ReportCalendar::current() {
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (host) host->getID(id);
    std::string name;
    id.toUTF8String(name);
    // "Etc/Unknown" is ICU's name for a zone it could not determine.
    return ReportCalendar(name.empty() || name == "Etc/Unknown" ? "UTC" : name);
}

std::optional<double> ReportCalendar::startOf(Unit unit, double instant) const {
    auto calendar = makeCalendar(timeZone_);
    if (!calendar) return std::nullopt;
    if (unit == Unit::day) return startOfDay(*calendar, instant);
    if (!place(*calendar, instant)) return std::nullopt;
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    return timeOf(*calendar);
}

std::optional<double> ReportCalendar::adding(Unit unit, long count, double instant) const {
    auto calendar = makeCalendar(timeZone_);
    if (!calendar || !place(*calendar, instant)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->add(unit == Unit::hour ? UCAL_HOUR_OF_DAY : UCAL_DATE, static_cast<int32_t>(count), status);
    if (U_FAILURE(status)) return std::nullopt;
    return timeOf(*calendar);
}

// Both ends are first moved to the start of their day, so 23:00 to 01:00 the next day counts as 1
// although only two hours pass. The result is negative when `to` falls on an earlier day.
std::optional<long> ReportCalendar::daysBetween(double from, double to) const {
    auto calendar = makeCalendar(timeZone_);
    if (!calendar) return std::nullopt;
    auto start = startOfDay(*calendar, from);
    auto end = startOfDay(*calendar, to);
    // Finding the second start left the calendar on that day, so it is placed back on the first
    // before the difference is taken.
    if (!start || !end || !place(*calendar, *start)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t days = calendar->fieldDifference(*end * 1000.0, UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    return days;
}

}  // namespace quorrin
