/*
 * Builds a report page from two parts: a frame (period picker, export menu, closing note) made
 * once in the constructor, and a middle block that refresh() discards and rebuilds. A state change
 * or a new period leads to refresh(), which reads the clock once, filters the alerts and hands the
 * same list to the tiles, the chart card and both rankings. The card builders also fill member
 * lists of rows, buckets and empty labels, so refresh() clears those before it builds again.
 * RankedRow paints its own bar from a share fixed at construction.
 */
#include "app/Features/Reports/ReportsView.hpp"

#include <QChartView>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Dashboard/ScreenParts.hpp"
#include "app/Features/Reports/SeverityBarChart.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

namespace {

// The order is shared with the picker: segment i stands for kPeriods[i], and the click handler and
// setPeriod() convert between the two by position. The constructor's starting index depends on it
// too.
constexpr ReportPeriod kPeriods[] = {ReportPeriod::last24h, ReportPeriod::last7d, ReportPeriod::last30d};
constexpr int kBarHeight = 8;

QString localizedCount(long long value) { return QLocale().toString(static_cast<qlonglong>(value)); }

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- RankedRow ---

RankedRow::RankedRow(const AlertReport::LabelCount& entry, long long largest, QWidget* parent)
    : QWidget(parent), entry_(entry), fraction_(ReportsLogic::barWidth(1.0, entry.count, largest)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    const QString label = qText(Localized::known(entry.label));
    auto* text = new DSLabel(label, DSTypography::caption(), DSColors::textPrimary(), this);
    text->setWordWrap(false);
    line->addWidget(text, 1);
    const QString count = qText(Localized::format("%lld", {std::to_string(entry.count)}));
    line->addWidget(new DSLabel(count, DSTypography::captionEmphasized(), DSColors::textSecondary(), this), 0);
    column->addLayout(line);
    // bar_ draws nothing itself. It makes the layout reserve a strip under the text, and
    // paintEvent() reads that strip's geometry to know where to draw. Assistive technologies skip
    // it because the row as a whole speaks the label and count.
    bar_ = new QWidget(this);
    bar_->setFixedHeight(kBarHeight);
    accessibilityHidden(bar_);
    column->addWidget(bar_);
    accessibilityRow(this, label + QStringLiteral(", ") + count);
}

// Paints on the row, behind the transparent bar_. A child's geometry is already in its parent's
// coordinates, so the track needs no translation. Colours are resolved on each paint instead of
// being stored.
void RankedRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = bar_->geometry();
    // Half the height rounds the ends fully: a track 8 high gets a radius of 4.
    const double radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(DSColors::surfaceMuted().resolve(this));
    painter.drawRoundedRect(track, radius, radius);
    QRectF filled = track;
    // The share was computed against a width of 1.0, so it scales to whatever the track measures
    // now: 0.25 of a 200-pixel track fills 50 pixels. A zero share skips the accent bar and leaves
    // the bare track.
    filled.setWidth(track.width() * fraction_);
    if (filled.width() > 0) {
        painter.setBrush(DSColors::accent().resolve(this));
        painter.drawRoundedRect(filled, radius, radius);
    }
}

// --- ReportsView ---

ReportsView::Environment ReportsView::Environment::live(QWidget* parent) {
    // The values follow the field order of Environment: exporting, now, calendar. The clock and
    // calendar are functions, so they are asked again at each use, and another Environment can
    // supply fixed ones.
    return {AlertReportExport::Environment::live(parent), wallNow, [] { return ReportCalendar::current(); }};
}

ReportsView::ReportsView(AppState& state, QWidget* parent) : ReportsView(state, Environment::live(this), parent) {}

// Keeps a reference to state, which must therefore outlive the view's use of it. The widgets that
// refresh() touches have to exist before the first call to it at the end.
ReportsView::ReportsView(AppState& state, Environment environment, QWidget* parent)
    : QWidget(parent), state_(state), environment_(std::move(environment)) {
    auto* stack = scrollScreenPage(this, QStringLiteral("Rapports"), 1400, 20);
    QWidget* page = stack->parentWidget();

    auto* header = new QWidget(page);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    std::vector<SegmentedPicker::Segment> segments;
    for (auto p : kPeriods) segments.push_back({localizedText(rawValue(p)), std::nullopt});
    picker_ = new SegmentedPicker(segments, header);
    picker_->setFixedWidth(280);
    // Index 2 is last30d in kPeriods and must match the initial value of period_. The signal is
    // connected only afterwards, so selecting the first segment can't reach refresh() while
    // dynamic_ is still null.
    picker_->setCurrentIndex(2);
    connect(picker_, &SegmentedPicker::activated, this, [this](int index) { setPeriod(kPeriods[index]); });
    headerRow->addWidget(picker_, 0, Qt::AlignVCenter);
    export_ = new QPushButton(localizedText("Exporter"), header);
    export_->setIcon(dsSymbolIcon(QStringLiteral("square.and.arrow.up"), DSIcon::small(), DSColors::textPrimary()));
    export_->setAutoDefault(false);
    DSOutlineButtonStyle::apply(export_);
    // No style sheet of its own: one would hand its face back to the toolkit (square corners,
    // a hover shade that outlives the menu). The outline style draws no menu indicator.
    menu_ = new QMenu(export_);
    menu_->addAction(dsSymbolIcon(QStringLiteral("tablecells"), DSIcon::small(), DSColors::textPrimary()),
                     localizedText("Exporter en CSV"), this, [this] { exportReport(ExportFormat::csv); });
    menu_->addAction(dsSymbolIcon(QStringLiteral("curlybraces"), DSIcon::small(), DSColors::textPrimary()),
                     localizedText("Exporter en JSON"), this, [this] { exportReport(ExportFormat::json); });
    // QPushButton doesn't take ownership of its menu; menu_ is freed with the button because
    // export_ is its parent.
    export_->setMenu(menu_);
    export_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headerRow->addWidget(export_, 0, Qt::AlignVCenter);
    stack->addWidget(new DSPageHeader(QStringLiteral("Rapports"),
                                      QStringLiteral("Synthèse des alertes conservées par l'app, sur 30 jours au plus."),
                                      header, page));

    // Holds the place between the page header and the note. refresh() swaps the single widget
    // inside it, so the picker and export button survive each rebuild.
    dynamic_ = new QVBoxLayout;
    dynamic_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(dynamic_);

    auto* note = new QWidget(page);
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(6);
    auto* info = new DSSymbolView(QStringLiteral("info.circle"), DSIcon::small(), DSColors::textTertiary(), note);
    accessibilityHidden(info);
    noteRow->addWidget(info, 0, Qt::AlignVCenter);
    auto* noteText = new DSLabel(
        localizedText("Ce rapport s'appuie sur les alertes conservées par l'app (30 jours, 500 alertes au maximum). "
                      "Les événements bruts ne sont pas conservés assez longtemps pour une synthèse plus longue."),
        DSTypography::caption(), DSColors::textSecondary(), note);
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1, Qt::AlignVCenter);
    stack->addWidget(note);
    stack->addStretch(1);

    connect(&state_, &AppState::changed, this, &ReportsView::refresh);
    refresh();
}

// Also keeps the picker in step when the period is set from code rather than by a click. The
// period must be listed in kPeriods: last7d is found at offset 1, which selects the second
// segment.
void ReportsView::setPeriod(ReportPeriod period) {
    period_ = period;
    const auto* at = std::find(std::begin(kPeriods), std::end(kPeriods), period);
    picker_->setCurrentIndex(static_cast<int>(at - std::begin(kPeriods)));
    refresh();
}

// Filters again with the clock at this moment instead of reusing the list from the last refresh().
// It doesn't test for an empty result; refresh() covers that by disabling the button.
void ReportsView::exportReport(ExportFormat format) {
    AlertReportExport::run(format, period_, inPeriod(), environment_.exporting);
}

std::vector<AlertRecord> ReportsView::records() const { return ReportsLogic::records(state_.alerts()); }

std::vector<AlertRecord> ReportsView::inPeriod() const {
    return ReportsLogic::inPeriod(records(), period_, environment_.now());
}

// Page order comes from refresh() building the chart card first, then the title ranking, then the
// zone ranking. Each adds one label at most, so the result holds zero to three texts.
std::vector<QString> ReportsView::emptyTexts() const {
    std::vector<QString> out;
    for (auto* label : emptyLabels_) out.push_back(label->text());
    return out;
}

void ReportsView::refresh() {
    // One reading of the clock serves both the filter and the chart's buckets, so they agree on
    // where the period ends.
    const double now = environment_.now();
    const auto records = ReportsLogic::inPeriod(ReportsLogic::records(state_.alerts()), period_, now);
    export_->setEnabled(!records.empty());

    // The widgets behind the member pointers go away with content_, so the pointers are dropped
    // right here, before anything can read them. chartSubtitle_ needs no reset because
    // alertsOverTimeCard() assigns it on both of its paths.
    if (content_) disposeWidget(content_);
    tiles_.clear();
    titleRows_.clear();
    zoneRows_.clear();
    emptyLabels_.clear();
    chart_ = nullptr;
    buckets_.clear();

    // Has no parent until dynamic_ adopts it at the end, so the block is assembled before it joins
    // the page. It must be assigned before the card builders run, since they use content_ as the
    // cards' parent.
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto* kpis = new QWidget(content_);
    auto* kpiLayout = new QHBoxLayout(kpis);
    kpiLayout->setContentsMargins(0, 0, 0, 0);
    kpiLayout->setSpacing(16);
    // The first tile counts every record in the period, the others one severity each, so they need
    // not add up: with 10 alerts, 2 critical and 3 warnings, the remaining 5 appear in the first
    // tile only.
    tiles_ = {
        new DSMetricTile(QStringLiteral("Alertes"), localizedCount(static_cast<long long>(records.size())),
                         QStringLiteral("exclamationmark.triangle.fill"), DSStatusKind::neutral, std::nullopt, false, kpis),
        new DSMetricTile(QStringLiteral("Critiques"), localizedCount(ReportsLogic::count(records, "critical")),
                         QStringLiteral("flame.fill"), DSStatusKind::critical, std::nullopt, false, kpis),
        new DSMetricTile(QStringLiteral("Avertissements"), localizedCount(ReportsLogic::count(records, "warning")),
                         QStringLiteral("bell.fill"), DSStatusKind::warning, std::nullopt, false, kpis),
    };
    for (auto* tile : tiles_) kpiLayout->addWidget(tile, 1, Qt::AlignVCenter);
    column->addWidget(kpis);

    column->addWidget(alertsOverTimeCard(records, now));

    auto* rankings = new QWidget(content_);
    auto* rankingRow = new QHBoxLayout(rankings);
    rankingRow->setContentsMargins(0, 0, 0, 0);
    rankingRow->setSpacing(16);
    // Each ranking gets its own row list to fill and its own empty text, so one card can be empty
    // while the other has rows.
    rankingRow->addWidget(rankingCard(QStringLiteral("Par type d'alerte"),
                                      QStringLiteral("Les plus fréquentes sur la période"),
                                      AlertReport::countsByTitle(records, 6),
                                      QStringLiteral("Aucune alerte sur cette période."), titleRows_),
                          1, Qt::AlignTop);
    rankingRow->addWidget(rankingCard(QStringLiteral("Zones sensibles concernées"),
                                      QStringLiteral("Classées par nombre d'alertes"),
                                      AlertReport::countsByZone(records, ReportsLogic::zones(state_.sensitiveZones()), 8,
                                                                Paths::home()),
                                      QStringLiteral("Aucune alerte dans une zone sensible sur cette période."),
                                      zoneRows_),
                          1, Qt::AlignTop);
    column->addWidget(rankings);
    dynamic_->addWidget(content_);
}

// Returns the chart card and sets chartSubtitle_, buckets_ and chart_ along the way. The subtitle
// and the buckets come from the same window, derived from the period's length, so the caption
// matches the bars.
QWidget* ReportsView::alertsOverTimeCard(const std::vector<AlertRecord>& records, double now) {
    const ReportCalendar calendar = environment_.calendar();
    const auto window = AlertReport::chartWindow(seconds(period_));
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    auto* header = new DSSectionHeader(QStringLiteral("Alertes dans le temps"),
                                       qText(ReportsLogic::chartSubtitle(window)), nullptr, body);
    chartSubtitle_ = header->subtitleLabel();
    stack->addWidget(header);
    // Returning here leaves chart_ null and buckets_ empty, as refresh() set them; callers of
    // chart() must expect null.
    if (records.empty()) {
        stack->addWidget(emptyLabel(QStringLiteral("Aucune alerte sur cette période.")));
        return new DSCard(body, 16, content_);
    }
    buckets_ = AlertReport::buckets(records, window.period, window.byHour, now, calendar);

    // Feeds the spoken summary only. Severities critical, warning, critical give 2, passed along
    // with a total of 3.
    long long criticalCount = 0;
    for (const auto& r : records) criticalCount += r.severity == "critical" ? 1 : 0;
    chart_ = new SeverityBarChart(
        buckets_, window.byHour, calendar, localizedText("Alertes dans le temps"),
        qText(ReportsLogic::spokenSeries(buckets_, window.byHour, static_cast<long long>(records.size()), criticalCount)),
        220, body);
    stack->addWidget(chart_);
    return new DSCard(body, 16, content_);
}

// Appends the rows it creates to the caller's list, in the order of entries. The list holds plain
// pointers; the widgets belong to the card's body.
QWidget* ReportsView::rankingCard(const QString& title, const QString& subtitle,
                                  const std::vector<AlertReport::LabelCount>& entries, const QString& emptyKey,
                                  std::vector<RankedRow*>& rows) {
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new DSSectionHeader(title, subtitle, nullptr, body));
    if (entries.empty()) {
        stack->addWidget(emptyLabel(emptyKey));
    } else {
        // Starting at 1 keeps the divisor above zero even if every count were 0. Counts of 12, 6
        // and 3 give a largest of 12, so the bars cover 1, 0.5 and 0.25 of the track.
        long long largest = 1;
        for (const auto& e : entries) largest = std::max(largest, static_cast<long long>(e.count));
        auto* list = new QVBoxLayout;
        list->setSpacing(8);
        for (const auto& entry : entries) {
            auto* row = new RankedRow(entry, largest, body);
            rows.push_back(row);
            list->addWidget(row);
        }
        stack->addLayout(list);
    }
    return new DSCard(body, 16, content_);
}

// Returns a holder without a parent, which the caller's layout adopts. The label is recorded for
// emptyTexts(), and the equal stretches on either side keep it centred.
QWidget* ReportsView::emptyLabel(const QString& key) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 16, 0, 16);
    row->addStretch(1);
    auto* label = new DSLabel(localizedText(key.toStdString()), DSTypography::caption(), DSColors::textTertiary(), holder);
    row->addWidget(label);
    row->addStretch(1);
    emptyLabels_.push_back(label);
    return holder;
}

}  // namespace quorrin
