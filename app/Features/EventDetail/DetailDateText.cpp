/*
 * Converts seconds since 1970 to local time and writes it through LocaleDateText with the given
 * locale's formats.
 */
#include "app/Features/EventDetail/DetailDateText.hpp"

#include <QDateTime>

#include "app/Features/Rules/LocaleDateText.hpp"

#include <cmath>

namespace quorrin {

namespace {

QDateTime localTime(double secondsSince1970) {
    // floor rounds towards the past on both sides of 1970, where the cast alone would truncate
    // towards zero: -0.0005 s becomes -1 ms, not 0.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(secondsSince1970 * 1000.0)));
}

// The locale's short time with seconds after the minutes.
QString standardTimeFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // "HH:mm" has its minutes at index 3, so the insertion at 5 gives "HH:mm:ss". A format that
    // already shows seconds, or has no "mm", is returned unchanged.
    if (!format.contains(QLatin1Char('s'))) {
        const qsizetype minutes = format.indexOf(QStringLiteral("mm"));
        if (minutes >= 0) format.insert(minutes + 2, QStringLiteral(":ss"));
    }
    return format;
}

}  // namespace

std::string DetailDateText::dateTime(double secondsSince1970, const QLocale& locale) {
    const QDateTime when = localTime(secondsSince1970);
    return (locale.toString(when.date(), LocaleDateText::dateFormat(locale, true)) + QLatin1Char(' ') +
            LocaleDateText::timeText(when.time(), standardTimeFormat(locale), locale))
        .toStdString();
}

std::string DetailDateText::shortTime(double secondsSince1970, const QLocale& locale) {
    return LocaleDateText::timeText(localTime(secondsSince1970).time(), locale.timeFormat(QLocale::ShortFormat), locale)
        .toStdString();
}

}  // namespace quorrin
