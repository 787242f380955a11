#pragma once
// The calendar the reports count in: Gregorian, in one time zone (the user's by default).
// Instants are seconds since 1970; a calendar that cannot place an instant gives nothing.
#include <optional>
#include <string>

namespace quorrin {

class ReportCalendar {
public:
    enum class Unit { hour, day };

    // An explicit zone ("Europe/Paris", "UTC"); an unknown name falls back to UTC.
    explicit ReportCalendar(std::string timeZone);
    // The user's current time zone (TZ, else the system's).
    static ReportCalendar current();

    // The start of the hour or day that contains the instant.
    std::optional<double> startOf(Unit unit, double instant) const;
    // The instant moved by whole hours or days (wall-clock days across time changes).
    std::optional<double> adding(Unit unit, long count, double instant) const;
    // Whole days from the start of `from`'s day to the start of `to`'s day.
    std::optional<long> daysBetween(double from, double to) const;

    const std::string& timeZone() const { return timeZone_; }

private:
    std::string timeZone_;
};

}  // namespace quorrin
