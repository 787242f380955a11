#include "app/Features/EventDetail/DetailDateText.hpp"

#include <QDateTime>

#include <cmath>

namespace quorrin {

namespace {

QDateTime localTime(double secondsSince1970) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(secondsSince1970 * 1000.0)));
}

// The locale's medium date: its long date without the weekday, the month abbreviated.
QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    const qsizetype weekday = format.indexOf(QStringLiteral("dddd"));
    if (weekday >= 0) {
        qsizetype end = weekday + 4;
        while (end < format.size() && (format[end] == u',' || format[end].isSpace())) ++end;
        format.remove(weekday, end - weekday);
    }
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// The locale's short time with seconds after the minutes.
QString standardTimeFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
        const qsizetype minutes = format.indexOf(QStringLiteral("mm"));
        if (minutes >= 0) format.insert(minutes + 2, QStringLiteral(":ss"));
    }
    return format;
}

}  // namespace

std::string DetailDateText::dateTime(double secondsSince1970, const QLocale& locale) {
    const QDateTime when = localTime(secondsSince1970);
    return (locale.toString(when.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ') +
            locale.toString(when.time(), standardTimeFormat(locale)))
        .toStdString();
}

std::string DetailDateText::shortTime(double secondsSince1970, const QLocale& locale) {
    return locale.toString(localTime(secondsSince1970).time(), QLocale::ShortFormat).toStdString();
}

}  // namespace quorrin
