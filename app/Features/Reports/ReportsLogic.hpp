#pragma once
// What the reports screen computes from the alerts: the periods it offers, the alert
// records of a period, the severity counts, the chart's subtitle and spoken summary, and
// the two export files (semicolon-separated CSV and a JSON array) with their suggested
// names. The export asks for a destination, writes atomically and shows a failure.
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/App/AlertReport.hpp"
#include "Shared/App/ReportCalendar.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"

class QWidget;

namespace quorrin {

enum class ReportPeriod { last24h, last7d, last30d };

template <>
struct RawValues<ReportPeriod> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<ReportPeriod, std::string_view>, 3> table{{
        {ReportPeriod::last24h, "24 heures"},
        {ReportPeriod::last7d, "7 jours"},
        {ReportPeriod::last30d, "30 jours"},
    }};
};

// The period's length in seconds.
double seconds(ReportPeriod period);
inline std::string_view id(ReportPeriod period) { return rawValue(period); }
// Exactly one of the three raw values, or nothing.
inline std::optional<ReportPeriod> reportPeriodFrom(std::string_view raw) { return fromRawValue<ReportPeriod>(raw); }

enum class ReportExportFormat { csv, json };

struct ReportsLogic {
    ReportsLogic() = delete;

    // One record per alert, in order and whatever its status: the title counted under its
    // French form, the body in the user's language, the severity as its case name.
    static std::vector<AlertRecord> records(const std::vector<SecurityAlert>& alerts);
    // The records dated at most `period` seconds before `now`, and not after it.
    static std::vector<AlertRecord> inPeriod(const std::vector<AlertRecord>& records, ReportPeriod period, double now);
    // Records whose severity is exactly `severity` ("critical", "warning").
    static long long count(const std::vector<AlertRecord>& records, std::string_view severity);
    // The zones as the ranking sees them: (label, path), in the user's order.
    static std::vector<AlertReport::Zone> zones(const std::vector<SensitiveZone>& zones);

    // The chart card's subtitle: its unit (the chart covers the whole period chosen).
    static std::string chartSubtitle(const AlertReport::ChartWindow& window);
    // The chart's spoken value: the totals, then one piece per bucket that holds alerts.
    static std::string spokenSeries(const std::vector<AlertReport::DayCount>& buckets, bool byHour, long long total,
                                    long long critical);
    // One spoken piece per bucket that holds records: its start (with the hour for an
    // hourly chart), " : ", then its counts by severity, criticals first.
    static std::vector<std::string> spokenBuckets(const std::vector<AlertReport::DayCount>& buckets, bool byHour);
    // The pieces joined as sentences (". ").
    static std::string spokenSentences(const std::vector<std::string>& pieces);
    // The count axis of the chart: whole numbers from 0 to `top` by `step`, `top` at or
    // above the tallest bar (at least 1), at most five steps.
    struct CountScale {
        long long top = 1;
        long long step = 1;
        bool operator==(const CountScale&) const = default;
    };
    static CountScale countScale(long long tallest);
    // The marks of the time axis, each under its bucket (by position): every day of a
    // daily chart up to ten, else every few days ending on today; every third hour of a
    // 24-hour chart ("14:00"); every twelfth hour of a longer one, with its day
    // ("13 déc. 12:00"). Each text names one instant of the chart: a text met twice (an
    // hour repeated by a change of time) is marked once.
    struct AxisMark {
        int index = 0;
        QString text;
        bool operator==(const AxisMark&) const = default;
    };
    static std::vector<AxisMark> axisMarks(const std::vector<AlertReport::DayCount>& buckets, bool byHour,
                                           const ReportCalendar& calendar);
    // The marks that fit an axis `width` wide whose labels each get an equal share of it
    // (the width ÷ one more than the marks, less `padding`): every second, third… mark,
    // counting back from the last, until the widest text fits; the last mark at least.
    static std::vector<AxisMark> fittingMarks(const std::vector<AxisMark>& marks, double width, double widestText,
                                              double padding);
    // The width of a ranking bar: `width` × count ÷ the largest count (at least 1).
    static double barWidth(double width, long long count, long long largest);

    // "alertes-7-jours.csv": the raw value of the period with its spaces as "-".
    static std::string suggestedFileName(ReportPeriod period, ReportExportFormat format);
    // Oldest first; equal instants keep their order. Each app as the screens name it
    // (`Localized::appName`: an alert of unknown origin reads "Origine inconnue", not the
    // history's "Système"), so that the file says what the screen says.
    static std::vector<AlertRecord> exportOrder(const std::vector<AlertRecord>& records);
    // The JSON array, pretty-printed with sorted keys as the platform's serialiser writes
    // it; an error text when a value is not valid UTF-8 or a date cannot be written.
    static std::expected<std::string, std::string> json(const std::vector<AlertRecord>& records);
    // The CSV file: the looked-up header, then one line per record, oldest first.
    static std::string csv(const std::vector<AlertRecord>& records);
};

struct AlertReportExport {
    // The steps that talk to the user and the disk; `live(parent)` uses the save dialog,
    // an atomic write and a modal message box.
    struct Environment {
        // Asks where to save; nothing when the user cancels.
        std::function<std::optional<std::string>(const QString& title, const QString& suggestedName,
                                                 ReportExportFormat format)>
            chooseDestination;
        // Writes the bytes in place of any file at the path; an error text on failure.
        std::function<std::expected<void, std::string>(const std::string& path, const std::string& bytes)> write;
        // Shows a failure, modally.
        std::function<void(const QString& message)> showError;
        // Tells that the file was saved, where, and how it names what the screens translate.
        std::function<void(const QString& message)> showSaved;

        static Environment live(QWidget* parent);
    };

    // Asks for a destination, then writes the records of the period there in the format;
    // a cancel writes nothing, a failure is shown and leaves the destination as it was.
    static void run(ReportExportFormat format, ReportPeriod period, const std::vector<AlertRecord>& inPeriod,
                    const Environment& environment);
};

}  // namespace quorrin
