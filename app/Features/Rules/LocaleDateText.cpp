/*
 * Turns seconds since 1970 into local date text by editing the locale's own format patterns, so
 * the order of day, month and year stays the locale's. Both public date methods drop the weekday
 * first; abbreviatedDateTime also shortens the month and appends the short time from timeText.
 */
#include "app/Features/Rules/LocaleDateText.hpp"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace quorrin {

namespace {
QDateTime localTime(double secondsSince1970) {
    // Rounds to the nearest millisecond where a plain cast would cut: 12.3456 s becomes 12346 ms,
    // not 12345.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(secondsSince1970 * 1000.0)));
}

// The locale's long date format without its weekday ("dddd d MMMM yyyy" → "d MMMM yyyy",
// "dddd, MMMM d, yyyy" → "MMMM d, yyyy").
QString dateFormatWithoutWeekday(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,\\s]*"));
    format.remove(weekday);
    return format.trimmed();
}
}  // namespace

QString LocaleDateText::timeText(const QTime& time, const QString& format, const QLocale& locale) {
    QString text = locale.toString(time, format);
    // "10:42 AM" stays on one line.
    text.replace(QChar(u' '), QChar(0x00A0));
    // U+202F is already unbreakable; it becomes U+00A0 too, so the text holds one kind of space
    // whatever the locale's format uses.
    text.replace(QChar(0x202F), QChar(0x00A0));
    return text;
}

QString LocaleDateText::dateFormat(const QLocale& locale, bool abbreviatedMonth) {
    QString format = dateFormatWithoutWeekday(locale);
    if (abbreviatedMonth) format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format;
}

std::string LocaleDateText::longDate(double secondsSince1970, const QLocale& locale) {
    return locale.toString(localTime(secondsSince1970).date(), dateFormatWithoutWeekday(locale)).toStdString();
}

std::string LocaleDateText::abbreviatedDateTime(double secondsSince1970, const QLocale& locale) {
    const QString format = dateFormat(locale, true);
    const QDateTime when = localTime(secondsSince1970);
    return (locale.toString(when.date(), format) + QLatin1Char(' ') +
            timeText(when.time(), locale.timeFormat(QLocale::ShortFormat), locale))
        .toStdString();
}

}  // namespace quorrin
