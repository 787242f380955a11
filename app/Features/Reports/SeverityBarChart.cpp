#include "app/Features/Reports/SeverityBarChart.hpp"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFontMetricsF>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"

namespace quorrin {

namespace {
// Room a label of the time axis needs beside its text (the axis's padding on each side).
constexpr double kMarkPadding = 16;
}  // namespace

SeverityBarChart::SeverityBarChart(const std::vector<AlertReport::DayCount>& buckets, bool byHour,
                                   const ReportCalendar& calendar, const QString& name, const QString& spoken,
                                   int height, QWidget* parent, const Legend& legend)
    : QChartView(parent), marks_(ReportsLogic::axisMarks(buckets, byHour, calendar)), timeAxis_(new QCategoryAxis) {
    auto* info = new QBarSet(localizedText(legend.info));
    auto* warning = new QBarSet(localizedText(legend.warning));
    auto* critical = new QBarSet(localizedText(legend.critical));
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
    auto* xAxis = timeAxis_;
    xAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    xAxis->setMin(-0.5);
    xAxis->setMax(static_cast<qreal>(buckets.size()) - 0.5);
    xAxis->setStartValue(-0.5);
    const QFontMetricsF metrics(DSTypography::caption());
    for (const auto& mark : marks_) {
        xAxis->append(mark.text, mark.index);
        widestMark_ = std::max(widestMark_, metrics.horizontalAdvance(mark.text));
    }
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
    // The last mark stands under the last bar, near the right edge: room for half its text.
    chart->setMargins(QMargins(0, 0, static_cast<int>(std::ceil(widestMark_ / 2)), 0));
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
    // The view made a chart of its own, which setChart() releases without deleting.
    QChart* made = this->chart();
    setChart(chart);
    delete made;
    setRenderHint(QPainter::Antialiasing);
    setFixedHeight(height);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("background: transparent"));
    setAccessibleName(name);
    setAccessibilityValue(this, spoken);
    connect(chart, &QChart::plotAreaChanged, this, [this](const QRectF& area) { fitMarks(area.width()); });
}

QStringList SeverityBarChart::shownMarks() const { return timeAxis_->categoriesLabels(); }

void SeverityBarChart::fitMarks(double plotWidth) {
    const auto fitting = ReportsLogic::fittingMarks(marks_, plotWidth, widestMark_, kMarkPadding);
    QStringList texts;
    for (const auto& mark : fitting) texts << mark.text;
    if (texts == timeAxis_->categoriesLabels()) return;
    for (const QString& label : timeAxis_->categoriesLabels()) timeAxis_->remove(label);
    for (const auto& mark : fitting) timeAxis_->append(mark.text, mark.index);
}

}  // namespace quorrin
