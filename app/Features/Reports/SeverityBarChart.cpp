#include "app/Features/Reports/SeverityBarChart.hpp"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>

#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Reports/ReportsLogic.hpp"
#include "app/Features/Rules/FormControls.hpp"

namespace quorrin {

QChartView* SeverityBarChart::make(const std::vector<AlertReport::DayCount>& buckets, bool byHour,
                                   const ReportCalendar& calendar, const QString& name, const QString& spoken,
                                   int height, QWidget* parent) {
    auto* info = new QBarSet(localizedText("Info"));
    auto* warning = new QBarSet(localizedText("Avertissement"));
    auto* critical = new QBarSet(localizedText("Critique"));
    info->setColor(DSColors::info().resolved());
    warning->setColor(DSColors::warning().resolved());
    critical->setColor(DSColors::critical().resolved());
    long long tallest = 0;
    for (const auto& bucket : buckets) {
        *info << static_cast<qreal>(bucket.info);
        *warning << static_cast<qreal>(bucket.warning);
        *critical << static_cast<qreal>(bucket.critical);
        tallest = std::max<long long>(tallest, bucket.total());
    }
    auto* series = new QStackedBarSeries;
    series->append(info);
    series->append(warning);
    series->append(critical);
    auto* chart = new QChart;
    chart->addSeries(series);
    // The time axis is keyed by the buckets' positions, not by their texts: bucket i stands
    // at i, and only some positions carry a mark (several hours of a 48-hour chart share
    // their clock text).
    auto* xAxis = new QCategoryAxis;
    xAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    xAxis->setMin(-0.5);
    xAxis->setMax(static_cast<qreal>(buckets.size()) - 0.5);
    xAxis->setStartValue(-0.5);
    for (const auto& mark : ReportsLogic::axisMarks(buckets, byHour, calendar)) xAxis->append(mark.text, mark.index);
    xAxis->setTitleVisible(false);
    xAxis->setGridLineVisible(false);
    auto* yAxis = new QValueAxis;
    yAxis->setTitleVisible(false);
    const auto scale = ReportsLogic::countScale(tallest);
    yAxis->setRange(0, static_cast<qreal>(scale.top));
    yAxis->setTickCount(static_cast<int>(scale.top / scale.step) + 1);
    yAxis->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(yAxis, Qt::AlignLeft);
    series->attachAxis(xAxis);
    series->attachAxis(yAxis);
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    // Texts and lines in the current appearance's colours.
    const QColor labels = DSColors::textSecondary().resolved();
    const QColor grid = DSColors::border().resolved();
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(xAxis), static_cast<QAbstractAxis*>(yAxis)}) {
        axis->setLabelsBrush(labels);
        axis->setLabelsFont(DSTypography::caption());
        axis->setGridLineColor(grid);
        axis->setLinePenColor(grid);
    }
    chart->legend()->setLabelColor(DSColors::textPrimary().resolved());
    chart->legend()->setFont(DSTypography::caption());
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFixedHeight(height);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("background: transparent"));
    view->setAccessibleName(name);
    setAccessibilityValue(view, spoken);
    return view;
}

}  // namespace quorrin
