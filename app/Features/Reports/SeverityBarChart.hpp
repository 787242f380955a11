#pragma once
// The bar chart of counts over time by severity that the reports and the dashboard draw:
// information, warnings and criticals stacked in that order in their status colours, the
// time axis keyed by the buckets' positions with dated marks (as many as fit the chart's
// width, the current hour or day always), whole counts up the side, texts and lines in the
// current appearance's colours, and a spoken value for assistive technologies in place of
// the picture.
#include <QChartView>
#include <QStringList>

#include <vector>

#include "Shared/App/AlertReport.hpp"
#include "Shared/App/ReportCalendar.hpp"
#include "app/Features/Reports/ReportsLogic.hpp"

class QCategoryAxis;

namespace quorrin {

// The legend's names of a severity chart's info, warning and critical bars (keys): what
// the bars count.
struct SeverityBarLegend {
    const char* info = "Info";
    const char* warning = "Avertissement";
    const char* critical = "Critique";
};

class SeverityBarChart : public QChartView {
    Q_OBJECT
public:
    // `buckets` oldest first; `name` and `spoken` are already in the user's language.
    using Legend = SeverityBarLegend;
    SeverityBarChart(const std::vector<AlertReport::DayCount>& buckets, bool byHour, const ReportCalendar& calendar,
                     const QString& name, const QString& spoken, int height, QWidget* parent = nullptr,
                     const SeverityBarLegend& legend = SeverityBarLegend());

    // The texts of the time axis's marks shown at the current width, oldest first.
    QStringList shownMarks() const;

private:
    void fitMarks(double plotWidth);

    std::vector<ReportsLogic::AxisMark> marks_;
    QCategoryAxis* timeAxis_;
    double widestMark_ = 0;
};

}  // namespace quorrin
