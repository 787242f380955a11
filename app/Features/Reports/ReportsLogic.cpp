/*
 * Turns security alerts into what a report displays, speaks and exports. Alerts first become
 * AlertRecord values through records; period selection, severity counts and both export formats
 * then work on those records, while the chart helpers work on buckets that the caller supplies.
 * The ReportsLogic functions keep no state between calls and return new values, leaving their
 * input untouched. CSV and JSON both start from exportOrder, so they share the same row order and
 * app names. AlertReportExport::run drives an export from destination to text to write to message,
 * reaching the user and the disk only through its Environment.
 */
#include "app/Features/Reports/ReportsLogic.hpp"

#include <QDateTime>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/Spoken.hpp"
#include "app/Features/EventDetail/EventExport.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// The key is also the text pattern: its %lld is filled with the count, already turned into a
// string.
std::string countText(std::string_view key, long long count) {
    return Localized::format(key, {std::to_string(count)});
}

// "1 critique" / "%lld critiques"; nothing for none.
std::optional<std::string> severityPiece(long long count, std::string_view one, std::string_view many) {
    // Zero gives no value rather than "0 critiques", so a spoken bucket names only the severities
    // it holds. One has its own key because the plural pattern would read wrongly.
    if (count <= 0) return std::nullopt;
    if (count == 1) return Localized::string(one);
    return countText(many, count);
}

std::string bucketStart(double start, bool byHour) {
    const QLocale locale;
    // The start is in seconds and may carry a fraction. Rounding instead of truncating keeps a
    // value a hair below midnight from being read as the previous day.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(start * 1000)));
    QString text = locale.toString(when.date(), QStringLiteral("d MMM yyyy"));
    if (byHour) text += QLatin1Char(' ') + locale.toString(when.time(), QLocale::ShortFormat);
    return text.toStdString();
}

}  // namespace

double seconds(ReportPeriod period) {
    switch (period) {
        case ReportPeriod::last24h: return 86400;
        case ReportPeriod::last7d: return 604800;
        case ReportPeriod::last30d: return 2592000;
    }
    // Reached only by a value outside the three enumerators, which then counts as 30 days. With no
    // default case in the switch, compilers can still warn when a new period is left out.
    return 2592000;
}

std::vector<AlertRecord> ReportsLogic::records(const std::vector<SecurityAlert>& alerts) {
    std::vector<AlertRecord> out;
    out.reserve(alerts.size());
    for (const auto& alert : alerts) {
        AlertRecord record;
        record.id = alert.id;
        record.title = Localized::canonicalAlertTitle(alert.title);
        record.body = Localized::alertBody(alert.body);
        // This text is what count and csv compare against ("critical", "warning"), so a change to
        // the raw values must be carried over to both.
        record.severity = std::string(rawValue(alert.severity));
        record.timestamp = alert.timestamp;
        record.appName = alert.appName;
        record.origin = alert.origin;
        record.appIcon = alert.appIcon;
        record.target = alert.target;
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<AlertRecord> ReportsLogic::inPeriod(const std::vector<AlertRecord>& records, ReportPeriod period,
                                                double now) {
    return AlertReport::alerts(records, seconds(period), now);
}

long long ReportsLogic::count(const std::vector<AlertRecord>& records, std::string_view severity) {
    return std::count_if(records.begin(), records.end(), [&](const AlertRecord& r) { return r.severity == severity; });
}

std::vector<AlertReport::Zone> ReportsLogic::zones(const std::vector<SensitiveZone>& zones) {
    std::vector<AlertReport::Zone> out;
    out.reserve(zones.size());
    for (const auto& zone : zones) out.emplace_back(zone.label, zone.path);
    return out;
}

std::string ReportsLogic::chartSubtitle(const AlertReport::ChartWindow& window) {
    return Localized::string(window.byHour ? "Nombre d'alertes par heure et par gravité"
                                           : "Nombre d'alertes par jour et par gravité");
}

std::vector<std::string> ReportsLogic::spokenBuckets(const std::vector<AlertReport::DayCount>& buckets, bool byHour) {
    std::vector<std::string> pieces;
    for (const auto& bucket : buckets) {
        // An empty bucket is left out entirely; otherwise its date would be spoken with no count
        // after it.
        if (bucket.info + bucket.warning + bucket.critical <= 0) continue;
        pieces.push_back(bucketStart(bucket.day, byHour) + " : " +
                         Spoken::join({severityPiece(bucket.critical, "1 critique", "%lld critiques"),
                                       severityPiece(bucket.warning, "1 avertissement", "%lld avertissements"),
                                       severityPiece(bucket.info, "1 information", "%lld informations")}));
    }
    return pieces;
}

std::string ReportsLogic::spokenSentences(const std::vector<std::string>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The separator goes only between pieces: the result has no closing full stop, and no
        // pieces give an empty string.
        if (i > 0) out += ". ";
        out += pieces[i];
    }
    return out;
}

std::string ReportsLogic::spokenSeries(const std::vector<AlertReport::DayCount>& buckets, bool byHour,
                                       long long total, long long critical) {
    // Total and critical count form a single piece, joined by a comma, so they are heard as one
    // sentence ahead of the buckets. When no bucket holds alerts, this piece is the whole result.
    std::vector<std::string> pieces{countText("%lld alertes", total) + ", " +
                                    countText("dont %lld critiques", critical)};
    for (auto& piece : spokenBuckets(buckets, byHour)) pieces.push_back(std::move(piece));
    return spokenSentences(pieces);
}

// Tries steps 1, 2, 5, 10, 20, 50 and so on, and keeps the first that covers the tallest bar in at
// most five steps. For 23, step 1 needs 23 steps and step 2 needs 12, but step 5 needs 5, giving a
// top of 25.
ReportsLogic::CountScale ReportsLogic::countScale(long long tallest) {
    // A chart without alerts still gets an axis from 0 to 1, never one of zero height.
    tallest = std::max<long long>(tallest, 1);
    long long step = 1;
    for (long long magnitude = 1;; magnitude *= 10) {
        for (long long factor : {1, 2, 5}) {
            step = factor * magnitude;
            // The division rounds up, so the top is the first multiple of the step at or above the
            // tallest bar: 20 stays 20 with step 5, while 21 becomes 25.
            if ((tallest + step - 1) / step <= 5) return {(tallest + step - 1) / step * step, step};
        }
    }
}

std::vector<ReportsLogic::AxisMark> ReportsLogic::axisMarks(const std::vector<AlertReport::DayCount>& buckets,
                                                             bool byHour, const ReportCalendar& calendar) {
    const QLocale locale;
    const QTimeZone zone(QByteArray::fromStdString(calendar.timeZone()));
    // Bucket starts are read in the calendar's time zone, so that days and hours match that
    // calendar; an unknown zone identifier falls back to UTC.
    auto at = [&](double start) {
        const auto seconds = static_cast<qint64>(std::llround(start));
        return zone.isValid() ? QDateTime::fromSecsSinceEpoch(seconds, zone)
                              : QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    };
    const int count = static_cast<int>(buckets.size());
    std::vector<AxisMark> marks;
    QStringList used;
    // The index stored is the bucket's position in the chart, not the mark's rank, so skipped
    // buckets don't shift later labels.
    auto add = [&](int index, const QString& text) {
        if (used.contains(text)) return;
        used << text;
        marks.push_back({index, text});
    };
    if (!byHour) {
        // Rounding up keeps a long daily chart to ten marks at most. With 30 buckets, every third
        // is marked, and counting back from the end gives positions 2, 5, up to 29, so the last
        // day always has its label.
        const int every = count <= 10 ? 1 : (count + 9) / 10;
        for (int i = 0; i < count; ++i)
            if ((count - 1 - i) % every == 0)
                add(i, locale.toString(at(buckets[static_cast<std::size_t>(i)].day).date(), QStringLiteral("d MMM")));
        return marks;
    }
    const bool withDay = count > 24;
    const int every = withDay ? 12 : 3;
    for (int i = 0; i < count; ++i) {
        const QDateTime when = at(buckets[static_cast<std::size_t>(i)].day);
        // The test is on the clock hour, not on the position, so marks fall on round hours
        // wherever the chart begins: a 24-hour chart starting at 14:00 gets its first mark at
        // 15:00.
        if (when.time().hour() % every != 0) continue;
        QString text = locale.toString(when.time(), QLocale::ShortFormat);
        if (withDay) text = locale.toString(when.date(), QStringLiteral("d MMM")) + QLatin1Char(' ') + text;
        add(i, text);
    }
    return marks;
}

// Raises the spacing until the labels fit. With 8 marks, width 300, widest text 60 and padding 10,
// keeping 8 leaves about 23 each and keeping 4 leaves 50, but keeping 3 leaves 65, so positions 1,
// 4 and 7 remain.
std::vector<ReportsLogic::AxisMark> ReportsLogic::fittingMarks(const std::vector<AxisMark>& marks, double width,
                                                                double widestText, double padding) {
    const std::size_t count = marks.size();
    for (std::size_t every = 1; every <= count; ++every) {
        const std::size_t kept = (count + every - 1) / every;
        // A single remaining mark is accepted even if its text is too wide. This also ends the
        // search, since the largest spacing keeps exactly one.
        if (width / static_cast<double>(kept + 1) - padding < widestText && kept > 1) continue;
        std::vector<AxisMark> out;
        for (std::size_t i = 0; i < count; ++i)
            if ((count - 1 - i) % every == 0) out.push_back(marks[i]);
        return out;
    }
    // Only an empty list of marks gets here.
    return {};
}

double ReportsLogic::barWidth(double width, long long count, long long largest) {
    // With nothing to rank, the largest count is 0; dividing by at least 1 avoids 0/0 and gives a
    // bar of width 0.
    return width * static_cast<double>(count) / static_cast<double>(std::max<long long>(largest, 1));
}

std::string ReportsLogic::suggestedFileName(ReportPeriod period, ReportExportFormat format) {
    std::string name(rawValue(period));
    std::replace(name.begin(), name.end(), ' ', '-');
    return "alertes-" + name + (format == ReportExportFormat::csv ? ".csv" : ".json");
}

std::vector<AlertRecord> ReportsLogic::exportOrder(const std::vector<AlertRecord>& records) {
    std::vector<AlertRecord> sorted = records;
    // Stability matters for alerts with equal timestamps: they keep the order of the input, so
    // repeated exports of the same records give the same file.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AlertRecord& a, const AlertRecord& b) { return a.timestamp < b.timestamp; });
    for (auto& record : sorted) record.appName = Localized::appName(record.appName, record.origin);
    return sorted;
}

std::expected<std::string, std::string> ReportsLogic::json(const std::vector<AlertRecord>& records) {
    const auto sorted = exportOrder(records);
    // The platform's serialiser writes an empty array with an empty line inside.
    if (sorted.empty()) return std::string("[\n\n]");
    std::string out = "[\n";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const AlertRecord& r = sorted[i];
        // Infinity and NaN have no calendar date, so the export stops here, before the timestamp
        // is formatted.
        if (!std::isfinite(r.timestamp))
            return std::unexpected(Localized::string("La date d'une alerte ne peut pas être écrite."));
        // Already in key order.
        std::vector<std::pair<std::string_view, std::string>> members;
        // These calls set the order in the file, and nothing sorts them afterwards: a new member
        // has to be inserted at its alphabetical place.
        members.emplace_back("app", r.appName);
        members.emplace_back("body", r.body);
        members.emplace_back("date", EventExport::timestampText(r.timestamp));
        members.emplace_back("severity", r.severity);
        // A record without a target has no "target" key at all, rather than a null or an empty
        // string.
        if (r.target) members.emplace_back("target", *r.target);
        members.emplace_back("title", r.title);
        out += "  {\n";
        for (std::size_t m = 0; m < members.size(); ++m) {
            // One value that cannot be encoded fails the whole export; the text built so far is
            // dropped, and the error names the member concerned.
            const auto value = EventExport::jsonString(members[m].second);
            if (!value)
                return std::unexpected(Localized::format("La valeur « %@ » d'une alerte n'est pas un texte valide.",
                                                         {std::string(members[m].first)}));
            out += "    \"" + std::string(members[m].first) + "\" : " + *value;
            if (m + 1 < members.size()) out.push_back(',');
            out.push_back('\n');
        }
        out += i + 1 < sorted.size() ? "  },\n" : "  }\n";
    }
    out.push_back(']');
    return out;
}

std::string ReportsLogic::csv(const std::vector<AlertRecord>& records) {
    // A table for a person, in the language of its header: the severity and the title as
    // the screens say them. The JSON keeps the stored values, for programs.
    std::vector<AlertRecord> shown = exportOrder(records);
    // Rewrites a copy, so the caller's records keep their stored severity and title. Any severity
    // other than "critical" or "warning" is written as information.
    for (auto& record : shown) {
        record.severity = record.severity == "critical" ? Localized::string("critique")
                          : record.severity == "warning" ? Localized::string("avertissement")
                                                         : Localized::string("information");
        record.title = Localized::known(record.title);
    }
    return AlertReport::csv(shown, Localized::known(AlertReport::csvHeader));
}

void AlertReportExport::run(ReportExportFormat format, ReportPeriod period, const std::vector<AlertRecord>& inPeriod,
                            const Environment& environment) {
    const auto destination =
        environment.chooseDestination(QString::fromStdString(Localized::string("Exporter les alertes")),
                                      QString::fromStdString(ReportsLogic::suggestedFileName(period, format)), format);
    // A cancel ends here, before any text is built and without a message.
    if (!destination || destination->empty()) return;
    std::string bytes;
    if (format == ReportExportFormat::json) {
        auto text = ReportsLogic::json(inPeriod);
        if (!text) {
            environment.showError(QString::fromStdString(text.error()));
            return;
        }
        bytes = std::move(*text);
    } else {
        bytes = ReportsLogic::csv(inPeriod);
    }
    // The text is complete before the write begins, so a record that cannot be serialised never
    // touches the destination.
    if (auto written = environment.write(*destination, bytes); !written) {
        environment.showError(QString::fromStdString(written.error()));
        return;
    }
    // Only showSaved may be left unset. The other three callbacks are called without a check, and
    // an empty std::function throws when called.
    if (environment.showSaved) environment.showSaved(QString::fromStdString(EventExport::savedMessage(*destination)));
}

AlertReportExport::Environment AlertReportExport::Environment::live(QWidget* parent) {
    Environment e;
    // The callbacks hold the raw parent pointer, so the widget must outlive every use of this
    // Environment.
    e.chooseDestination = [parent](const QString& title, const QString& suggestedName,
                                   ReportExportFormat format) -> std::optional<std::string> {
        const QString filter = format == ReportExportFormat::csv ? QStringLiteral("CSV (*.csv)")
                                                                 : QStringLiteral("JSON (*.json)");
        return EventExport::askDestination(parent, title, suggestedName, filter);
    };
    // The same atomic write as the event export.
    e.write = EventExport::Environment::live(parent).write;
    // Looked up once and copied into both message callbacks, so their boxes keep the title of the
    // language in use when the Environment was made.
    const QString title = QString::fromStdString(Localized::string("Exporter les alertes"));
    e.showError = [parent, title](const QString& message) { EventExport::showBox(parent, true, title, message); };
    e.showSaved = [parent, title](const QString& message) { EventExport::showBox(parent, false, title, message); };
    return e;
}

}  // namespace quorrin
