/*
 * Converts instants in seconds since 1970 to local wall-clock time and back through the C library.
 * The hour lookup and the day shift both start from the same breakdown into local fields, which
 * yields nothing for an instant it cannot place; each then has its own fallback. The zone name is
 * found separately, from TZ first and then from the /etc/localtime link.
 */
#include "app/Models/LocalCalendar.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace quorrin {

namespace {
// Far beyond any real instant, well inside what time_t and the calendar handle.
constexpr double kCalendarLimit = 1e14;

std::optional<std::tm> localParts(double t) {
    // Checked before the cast below, because converting a NaN or a double too large for time_t is
    // undefined.
    if (!std::isfinite(t) || std::fabs(t) > kCalendarLimit) return std::nullopt;
    ::tzset();  // follow the system's time zone as it is now
    // Floor, not truncation: -0.5 becomes -1, so instants before 1970 fall in the right second.
    const std::time_t whole = static_cast<std::time_t>(std::floor(t));
    std::tm parts{};
    if (!::localtime_r(&whole, &parts)) return std::nullopt;
    return parts;
}
}  // namespace

std::optional<int> LocalCalendar::hour(double secondsSince1970) {
    auto parts = localParts(secondsSince1970);
    if (!parts) return std::nullopt;
    return parts->tm_hour;
}

double LocalCalendar::addingDays(double secondsSince1970, int days) {
    auto parts = localParts(secondsSince1970);
    if (!parts) return secondsSince1970;
    const double fraction = secondsSince1970 - std::floor(secondsSince1970);
    // The day may leave the month's range; mktime normalizes it, so 31 January plus 1 is day 32,
    // then 1 February.
    parts->tm_mday += days;
    // Lets mktime decide whether daylight saving applies on the new day; the old flag would shift
    // the hour across a change.
    parts->tm_isdst = -1;
    const std::time_t moved = std::mktime(&*parts);
    if (moved == static_cast<std::time_t>(-1)) return secondsSince1970;
    return static_cast<double>(moved) + fraction;
}

std::string LocalCalendar::currentTimeZoneName() {
    // A leading colon is dropped: ":Europe/Paris" gives "Europe/Paris".
    if (const char* tz = std::getenv("TZ"); tz && *tz) return tz[0] == ':' ? std::string(tz + 1) : std::string(tz);
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) {
        const std::string s = target.string();
        // 9 is the length of "zoneinfo/", so what remains is the zone's own name.
        if (auto p = s.find("zoneinfo/"); p != std::string::npos) return s.substr(p + 9);
    }
    return "UTC";
}

}  // namespace quorrin
