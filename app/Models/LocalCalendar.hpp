#pragma once
// The user's current calendar and time zone, as the system sets them (TZ or /etc/localtime).
#include <optional>
#include <string>

namespace quorrin {

struct LocalCalendar {
    // The hour of the day (0 to 23) of an instant in the current time zone; none when the
    // instant lies outside what the calendar can place.
    static std::optional<int> hour(double secondsSince1970);
    // The instant moved by whole calendar days (negative: earlier), keeping the wall-clock
    // time across daylight-saving changes; the instant itself when the calendar cannot.
    static double addingDays(double secondsSince1970, int days);
    // The current time zone's name ("Europe/Paris"), or "UTC" when none is set.
    static std::string currentTimeZoneName();
};

}  // namespace quorrin
