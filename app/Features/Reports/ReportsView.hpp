#pragma once
// The "Rapports" screen: the alerts the app keeps, over 24 hours, 7 days or 30 days, as
// three counters, a stacked bar chart by severity, the most frequent titles and the most
// affected sensitive zones, with an export of the period's alerts as CSV or JSON. The
// period is its only state; it starts at "30 jours" with each screen and everything else
// is recomputed from the app-wide state whenever the state or the period changes.
#include <QWidget>

#include <functional>
#include <vector>

#include "Shared/App/ReportCalendar.hpp"
#include "app/Features/Reports/ReportsLogic.hpp"

class QChartView;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace quorrin {

class AppState;
class DSLabel;
class DSMetricTile;
class SegmentedPicker;

// One entry of a ranking: its label, its count and a bar of count ÷ largest.
class RankedRow : public QWidget {
    Q_OBJECT
public:
    RankedRow(const AlertReport::LabelCount& entry, long long largest, QWidget* parent = nullptr);
    const AlertReport::LabelCount& entry() const { return entry_; }
    // The share of the row's width the accent bar covers (0 to 1).
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AlertReport::LabelCount entry_;
    double fraction_;
    QWidget* bar_;
};

class ReportsView : public QWidget {
    Q_OBJECT
public:
    using ReportPeriod = quorrin::ReportPeriod;
    using ExportFormat = ReportExportFormat;

    struct Environment {
        AlertReportExport::Environment exporting;
        std::function<double()> now;
        std::function<ReportCalendar()> calendar;
        static Environment live(QWidget* parent);
    };

    explicit ReportsView(AppState& state, QWidget* parent = nullptr);
    ReportsView(AppState& state, Environment environment, QWidget* parent = nullptr);

    ReportPeriod period() const { return period_; }
    // What the picker does.
    void setPeriod(ReportPeriod period);
    // What the export menu's items do.
    void exportReport(ExportFormat format);

    // --- Derived values, at the current time ---
    std::vector<AlertRecord> records() const;
    std::vector<AlertRecord> inPeriod() const;

    // --- Parts of the screen ---
    SegmentedPicker* periodPicker() const { return picker_; }
    QPushButton* exportButton() const { return export_; }
    QMenu* exportMenu() const { return menu_; }
    // "Alertes", "Critiques", "Avertissements".
    const std::vector<DSMetricTile*>& tiles() const { return tiles_; }
    DSLabel* chartSubtitle() const { return chartSubtitle_; }
    // Nothing while the period holds no alert.
    QChartView* chart() const { return chart_; }
    const std::vector<AlertReport::DayCount>& chartBuckets() const { return buckets_; }
    std::vector<RankedRow*> titleRows() const { return titleRows_; }
    std::vector<RankedRow*> zoneRows() const { return zoneRows_; }
    // The empty texts shown now, in page order.
    std::vector<QString> emptyTexts() const;

private:
    void refresh();
    QWidget* kpiRow();
    QWidget* alertsOverTimeCard(const std::vector<AlertRecord>& records, double now);
    QWidget* rankingCard(const QString& title, const QString& subtitle, const std::vector<AlertReport::LabelCount>& entries,
                         const QString& emptyKey, std::vector<RankedRow*>& rows);
    QWidget* emptyLabel(const QString& key);

    AppState& state_;
    Environment environment_;
    ReportPeriod period_ = ReportPeriod::last30d;
    SegmentedPicker* picker_ = nullptr;
    QPushButton* export_ = nullptr;
    QMenu* menu_ = nullptr;
    QVBoxLayout* dynamic_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<DSMetricTile*> tiles_;
    DSLabel* chartSubtitle_ = nullptr;
    QChartView* chart_ = nullptr;
    std::vector<AlertReport::DayCount> buckets_;
    std::vector<RankedRow*> titleRows_;
    std::vector<RankedRow*> zoneRows_;
    std::vector<DSLabel*> emptyLabels_;
};

}  // namespace quorrin
