#pragma once
// Dates written in the style of the user's locale (QLocale's default), in local time:
// - longDate: day, full month name and year, without the weekday ("12 décembre 2026");
// - abbreviatedDateTime: day, abbreviated month and year, then the short time
//   ("12 déc. 2026 16:07").
#include <string>

#include <QLocale>
#include <QTime>

namespace quorrin {

struct LocaleDateText {
    LocaleDateText() = delete;
    static std::string longDate(double secondsSince1970, const QLocale& locale = QLocale());
    static std::string abbreviatedDateTime(double secondsSince1970, const QLocale& locale = QLocale());
    // The locale's long date format without its weekday; with `abbreviatedMonth`, the
    // month's name abbreviated.
    static QString dateFormat(const QLocale& locale, bool abbreviatedMonth);
    // `time` in `format`, its spaces unbreakable: a line never ends between the hour and its
    // "AM" or "PM".
    static QString timeText(const QTime& time, const QString& format, const QLocale& locale);
};

}  // namespace quorrin
