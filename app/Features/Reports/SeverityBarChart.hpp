#pragma once
// The bar chart of counts over time by severity that the reports and the dashboard draw:
// information, warnings and criticals stacked in that order in their status colours, the
// time axis keyed by the buckets' positions with a few dated marks, whole counts up the
// side, texts and lines in the current appearance's colours, and a spoken value for
// assistive technologies in place of the picture.
#include <QString>

#include <vector>

#include "Shared/App/AlertReport.hpp"
#include "Shared/App/ReportCalendar.hpp"

class QChartView;
class QWidget;

namespace quorrin {

struct SeverityBarChart {
    SeverityBarChart() = delete;

    // `buckets` oldest first; `name` and `spoken` are already in the user's language.
    static QChartView* make(const std::vector<AlertReport::DayCount>& buckets, bool byHour,
                            const ReportCalendar& calendar, const QString& name, const QString& spoken, int height,
                            QWidget* parent);
};

}  // namespace quorrin
