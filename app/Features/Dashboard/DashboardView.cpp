/*
 * Draws the dashboard from AppState and sends its clicks back to it. The constructor builds a
 * lasting frame (header, refresh button, an empty slot), and refresh() fills that slot: it
 * disposes of the old content, forgets the pointers into it, then rebuilds status row, banners,
 * tiles, panels, recent events and the note on system limits from top to bottom. AppState::changed
 * triggers that whole rebuild, so the widgets are never patched with new data. Figures and
 * sentences come from DashboardCounts and DashboardLogic, while this code chooses which widgets
 * stand for them. What must outlive a rebuild, such as whether the limit text is open, is a member
 * of the view and not of a widget.
 */
#include "app/Features/Dashboard/DashboardView.hpp"

#include <algorithm>

#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSAdaptiveRow.hpp"
#include "app/DesignSystem/Components/DSTileGrid.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/DesignSystem/Components/DSSkeleton.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSAppearance.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/DesignSystem/Spoken.hpp"
#include "app/Features/Dashboard/ScreenParts.hpp"
#include "app/Features/Dashboard/ServiceAbsence.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Features/Reports/SeverityBarChart.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/AppUninstaller.hpp"
#include "platform/workspace/Workspace.hpp"

namespace quorrin {

namespace {

QString countText(long long value) { return qText(Localized::format("%lld", {std::to_string(value)})); }

// The widget owns the layout, which the caller gets back through the out parameter to fill it.
// Margins are zeroed because a QLayout otherwise takes the style's own, and nested boxes would add
// them up.
QWidget* hbox(QWidget* parent, int spacing, QHBoxLayout** layout) {
    auto* w = new QWidget(parent);
    *layout = new QHBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

// The vertical twin of hbox. Several callers pass a null parent; the widget then belongs to nobody
// until it is put in a layout or given a parent, so such a box must be placed before the caller
// returns or be returned itself.
QWidget* vbox(QWidget* parent, int spacing, QVBoxLayout** layout) {
    auto* w = new QWidget(parent);
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

// A text or symbol button drawn without a face, in `color`.
QToolButton* plainLinkButton(const QString& text, std::optional<QString> symbol, const QFont& font,
                             const DSColor& color, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color.resolved());
    button->setPalette(palette);
    if (!text.isEmpty()) button->setText(text);
    if (symbol) {
        // The icon is drawn with the same font and colour as the text, so that the two match in
        // size and tint.
        button->setIcon(dsSymbolIcon(*symbol, font, color));
        button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        // The symbol after the text.
        if (!text.isEmpty()) button->setLayoutDirection(Qt::RightToLeft);
    }
    // The sheet removes the frame but names no text colour, which leaves the one put in the
    // palette above in force.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

// The column texts of the recent-events table: label, width (0: the rest).
struct Column {
    // An empty key means a column without a heading: the header row tests the first character
    // before looking the key up.
    const char* key;
    int width;
};
// RecentEventRow reads the widths of entries 0, 2 and 3 by index, and its button has the 34 of the
// last entry written out by hand. A column added, moved or resized here must be followed there.
// Header and rows also share side margins of 20 and a spacing of 12, without which the headings
// would not stand over their cells.
constexpr Column kColumns[] = {{"Heure", 70}, {"Événement / fichier", 0}, {"Origine", 130}, {"Niveau", 120}, {"", 34}};

}  // namespace

// --- AppsDonut ---

AppsDonut::AppsDonut(long long running, long long installed, long long configured, QWidget* parent)
    : QWidget(parent),
      running_(running < 0 ? 0 : running),
      installed_(installed < 0 ? 0 : installed),
      configured_(configured < 0 ? 0 : configured) {
    setFixedSize(158, 158);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // Created without a parent: the chart takes ownership of the series in addSeries, and the
    // chart view takes ownership of the chart, so none of them needs deleting here.
    series_ = new QPieSeries;
    // With the pie at full size, a ratio of 0.72 leaves a hole of about 114 pixels in a 158 pixel
    // square (158 × 0.72), which is the room the three centred texts have to share.
    series_->setHoleSize(0.72);
    series_->setPieSize(1.0);
    // The slices follow the order and colours of the legend that appsPanel writes beside the
    // donut: active, installed, configuration found. Changing a colour in one place only would
    // make the legend name the wrong slice.
    auto* active = series_->append(localizedText("Actives"), static_cast<qreal>(running_));
    active->setColor(DSColors::success().resolved());
    active->setBorderColor(Qt::transparent);
    auto* installedSlice = series_->append(localizedText("Installées"), static_cast<qreal>(installed_));
    installedSlice->setColor(DSColors::accentSecondary().resolved());
    installedSlice->setBorderColor(Qt::transparent);
    auto* configuredSlice = series_->append(localizedText("Configuration trouvée"), static_cast<qreal>(configured_));
    configuredSlice->setColor(DSColors::textTertiary().resolved());
    configuredSlice->setBorderColor(Qt::transparent);
    auto* chart = new QChart;
    chart->addSeries(series_);
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    // QChart keeps margins of its own and its inner layout adds more. Both are cleared, otherwise
    // the ring would shrink inside the square while the hole's texts kept their size.
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    auto* view = new QChartView(chart, this);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("background: transparent"));
    grid->addWidget(view, 0, 0);
    QVBoxLayout* centre = nullptr;
    // The texts go in the same grid cell as the chart view. They are created after it, so they are
    // stacked above it and appear in the middle of the ring.
    auto* hole = vbox(this, 0, &centre);
    atLeast_ = new DSLabel(localizedText("au moins"), dsSystemFont(11), DSColors::textSecondary(), hole);
    // Hidden until setLowerBound(true) is called, so a donut nobody qualifies reads as an exact
    // count.
    atLeast_->hide();
    centre->addWidget(atLeast_, 0, Qt::AlignHCenter);
    // The total is the sum of the three slices rather than a figure passed in, so the centre
    // agrees with the ring. Negative arguments were already raised to 0 by the constructor, and
    // cannot lower it.
    total_ = new DSLabel(countText(running_ + installed_ + configured_), DSTypography::metric(), DSColors::textPrimary(), hole);
    total_->setAlignment(Qt::AlignHCenter);
    centre->addWidget(total_, 0, Qt::AlignHCenter);
    centre->addWidget(new DSLabel(localizedText("applications"), dsSystemFont(11), DSColors::textSecondary(), hole), 0,
                      Qt::AlignHCenter);
    // The overlay covers the middle of the chart, so it lets the mouse through to what lies under
    // it.
    hole->setAttribute(Qt::WA_TransparentForMouseEvents);
    hole->setProperty("dsOverlay", true);  // drawn in the donut's hole
    grid->addWidget(hole, 0, 0, Qt::AlignCenter);
    // The ring cannot be read aloud, so one sentence stands for the whole widget. Configurations
    // are mentioned only above 0, the same condition under which the legend gives them a line.
    accessibilityRow(this, qText(configured_ > 0 ? Localized::format("%lld applications actives, %lld installées, "
                                                                     "%lld configurations trouvées",
                                                                     {std::to_string(running_), std::to_string(installed_),
                                                                      std::to_string(configured_)})
                                                 : Localized::format("%lld applications actives, %lld installées",
                                                                     {std::to_string(running_), std::to_string(installed_)})));
}

// --- DashboardTileLink ---

DashboardTileLink::DashboardTileLink(DSMetricTile* tile, QWidget* parent) : QAbstractButton(parent), tile_(tile) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tile_->setParent(this);
    // The tile is only the face of the button. Presses pass through it and reach the link, whose
    // clicked signal carries the navigation.
    tile_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(tile_);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The name is copied once, at construction. That is enough here because a change of state
    // creates new tiles and new links instead of altering these.
    setAccessibleName(tile_->accessibleName());
}

// The button takes the height its tile asks for: the vertical policy is Fixed, so the hint leaves
// a layout no reason to stretch it.
QSize DashboardTileLink::sizeHint() const { return layout()->sizeHint(); }

// --- RecentEventRow ---

RecentEventRow::RecentEventRow(std::vector<ActivityEvent> run, QWidget* parent)
    : QWidget(parent), run_(std::move(run)) {
    // The run must hold at least one event, as front() on an empty vector is undefined. Title, app
    // and severity can be taken from the first event because events of a run share them through
    // DashboardLogic::runKey; the time shown is the first event's own. It is read from run_, since
    // the parameter has been moved from.
    const ActivityEvent& first = run_.front();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 4, 20, 4);
    row->setSpacing(12);
    // 48 pixels for the content plus the top and bottom margins of 4 set just above.
    setMinimumHeight(48 + 8);

    time_ = new DSLabel(qText(DetailDateText::shortTime(first.timestamp)), dsSystemFont(13, QFont::Normal, true),
                        DSColors::textSecondary(), this);
    time_->setFixedWidth(kColumns[0].width);
    row->addWidget(time_, 0, Qt::AlignVCenter);

    QHBoxLayout* main = nullptr;
    auto* event = hbox(this, 10, &main);
    auto* kind = new DSSymbolView(qText(icon(first.kind)), DSIcon::regular(), DSColors::textSecondary(), event);
    // A fixed width keeps the titles of successive rows aligned, however wide each kind's symbol
    // is.
    kind->setFixedWidth(18);
    main->addWidget(kind, 0, Qt::AlignVCenter);
    QVBoxLayout* texts = nullptr;
    auto* textColumn = vbox(event, 2, &texts);
    QHBoxLayout* titleRow = nullptr;
    auto* titleLine = hbox(textColumn, 6, &titleRow);
    title_ = new DSLabel(qText(Localized::string(first.titleKey())), dsSystemFont(13, QFont::Medium),
                         DSColors::textPrimary(), titleLine);
    titleRow->addWidget(title_, 0, Qt::AlignVCenter);
    // A run of one event gets no badge; a run of three shows "×3" beside its title.
    if (run_.size() > 1) {
        count_ = new DSStatusBadge(DSStatusKind::neutral, QStringLiteral("×") + QString::number(run_.size()),
                                   std::nullopt, false, titleLine);
        titleRow->addWidget(count_, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch(1);
    texts->addWidget(titleLine);
    path_ = new DSLabel(qText(DashboardLogic::runPath(run_)), DSTypography::mono(), DSColors::textSecondary(), textColumn);
    path_->setWordWrap(false);
    // A path is data and may hold characters that look like markup. A label left to detect the
    // format itself could render them instead of showing them.
    path_->setTextFormat(Qt::PlainText);
    path_->setMinimumWidth(40);
    path_->setElideMode(Qt::ElideMiddle);
    // With an Ignored width the text's natural length no longer counts, so a long path cannot push
    // the row wider than the window. It gets the space that is left, at least 40 pixels, and loses
    // its middle, which keeps both the start of the path and the file name in sight.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(path_);
    main->addWidget(textColumn, 1);
    row->addWidget(event, 1);

    app_ = new DSLabel(qText(first.appDisplayName()), dsSystemFont(13), DSColors::textSecondary(), this);
    app_->setFixedWidth(kColumns[2].width);
    row->addWidget(app_, 0, Qt::AlignVCenter);

    QHBoxLayout* levelRow = nullptr;
    // The badge is as wide as its label, so it sits in a box of the column's width with a stretch
    // after it. The column keeps its place and the badges line up on their left edge.
    auto* level = hbox(this, 0, &levelRow);
    level->setFixedWidth(kColumns[3].width);
    level_ = new DSStatusBadge(first.severity, qText(levelLabel(first.severity)), glyphName(first.severity), false,
                               level);
    levelRow->addWidget(level_, 0, Qt::AlignVCenter);
    levelRow->addStretch(1);
    row->addWidget(level, 0, Qt::AlignVCenter);

    open_ = new QPushButton(this);
    open_->setFlat(true);
    open_->setFixedSize(34, 34);
    open_->setIcon(dsSymbolIcon(QStringLiteral("chevron.right"), dsSystemFont(12, QFont::DemiBold),
                                DSColors::textSecondary()));
    open_->setToolTip(localizedText("Ouvrir dans Activité & alertes"));
    open_->setAccessibleName(localizedText("Ouvrir dans Activité & alertes"));
    open_->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; background: transparent; }")
                             .arg(DSColors::border().resolved().name()));
    // The row only announces the wish to open. recentEventsPanel, which knows the state and the
    // event's identifier, does the navigation.
    connect(open_, &QPushButton::clicked, this, &RecentEventRow::openRequested);
    row->addWidget(open_, 0, Qt::AlignVCenter);

    // The spoken label is built from the whole run, so it can tell the number of occurrences, and
    // it replaces reading the cells one by one.
    accessibilityRow(this, qText(DashboardLogic::runSpokenLabel(run_)));
    setAccessibleDescription(localizedText("Ouvrir dans Activité & alertes"));
}

// --- DashboardView ---

DashboardView::Environment DashboardView::Environment::live() {
    // Only where the system has a Full Disk Access pane to open.
    if (!Workspace::canOpen(FullDiskAccessProbe::settingsURL)) return {{}, false};
    // The function and the flag go together: both are set here, both are off in the return above.
    // When the flag is off, bannerColumn says nothing about disk access, whatever status the state
    // reports.
    return {[] { FullDiskAccessProbe::openSystemSettings(); }, true};
}

// The everyday constructor. The other one takes the environment from its caller, who can thus
// decide what the settings button does and whether the permission exists at all.
DashboardView::DashboardView(AppState& state, QWidget* parent) : DashboardView(state, Environment::live(), parent) {}

// Order matters here: refresh() uses both refresh_ and dynamic_, so they are created before the
// signals are connected and before the first call at the end. The view keeps a reference to the
// state, which therefore has to outlive it.
DashboardView::DashboardView(AppState& state, Environment environment, QWidget* parent)
    : QWidget(parent), state_(state), environment_(std::move(environment)) {
    auto* stack = scrollScreenPage(this, QStringLiteral("Tableau de bord"), 1400, 20);
    QWidget* page = stack->parentWidget();
    refresh_ = new RefreshButton(page);
    refresh_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(refresh_, &QPushButton::clicked, this, [this] { state_.refresh(); });
    stack->addWidget(new DSPageHeader(QStringLiteral("Tableau de bord"),
                                      QStringLiteral("Une vue claire de vos assistants IA et des changements observés."),
                                      refresh_, page));
    // An own layout for the part that is rebuilt. New content added to it lands between the header
    // and the final stretch without any index to keep track of.
    dynamic_ = new QVBoxLayout;
    dynamic_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(dynamic_);
    stack->addStretch(1);

    connect(&state_, &AppState::changed, this, &DashboardView::refresh);
    // A change of loading alone only touches the button in the lasting frame; the content is left
    // as it is, with no rebuild.
    connect(&state_, &AppState::loadingChanged, this, [this] { refresh_->setLoading(state_.isLoading()); });
    // The cast gives null when the running application object has no GUI, and the connection is
    // then skipped.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            // The permission is granted in another application, the system settings, so coming
            // back to this one is the moment to look at it again.
            if (s == Qt::ApplicationActive) state_.refreshFullDiskAccess();
        });
    // The first fill. Without it the page would stay blank under its header until the state next
    // announced a change.
    refresh();
}

// Switches the text in place, without a rebuild. The flag lives in the view, and systemLimitNote
// reads it back, so an opened explanation is still open after the next refresh. The pointers are
// null while no note is shown, hence the tests.
void DashboardView::toggleLimitDetail() {
    showLimitDetail_ = !showLimitDetail_;
    if (limitButton_) limitButton_->setText(localizedText(showLimitDetail_ ? "Masquer" : "Comprendre"));
    if (limitDetail_) limitDetail_->setVisible(showLimitDetail_);
}

void DashboardView::refresh() {
    refresh_->setLoading(state_.isLoading());
    // The members reset below point into the content disposed of here, and many are set again only
    // in some states: without the reset, a donut pointer would survive into a refresh that shows
    // none. The badges, the inventory arrow, the MCP count and the link to all activity are not
    // reset because the rebuild assigns them in every case.
    if (content_) disposeWidget(content_);
    banners_.clear();
    retry_ = openSettings_ = enableDaemon_ = nullptr;
    tileLinks_.clear();
    activityChart_ = nullptr;
    activityPlaceholder_ = nullptr;
    heldSince_ = nullptr;
    donut_ = nullptr;
    donutPlaceholder_ = nullptr;
    noApps_ = nullptr;
    tableHeader_ = nullptr;
    recentRows_.clear();
    recentPlaceholders_.clear();
    noEvents_ = nullptr;
    lastReading_ = nullptr;
    limitNote_ = nullptr;
    limitButton_ = nullptr;
    limitDetail_ = nullptr;

    QVBoxLayout* column = nullptr;
    // Has to come before the calls below: statusRow, bannerColumn, kpiRow, panelsRow and
    // systemLimitNote take content_ as the parent of what they create.
    content_ = vbox(nullptr, 20, &column);
    column->addWidget(statusRow());
    // Null means there is nothing to announce. Nothing is added then, so the column does not gain
    // an empty entry and its spacing of 20.
    if (auto* banners = bannerColumn()) column->addWidget(banners);
    column->addWidget(kpiRow());
    column->addWidget(panelsRow());
    column->addWidget(recentEventsPanel());
    // A system that keeps no privacy grants has nothing to say of them: no note at all.
    const auto& limits = state_.systemLimitScans();
    // False for an empty list too, so no known limit means no note. A single scan of another sort
    // than "not offered" is enough to show it.
    if (std::any_of(limits.begin(), limits.end(), [](const IncompleteScan& s) { return !s.isNotOffered(); }))
        column->addWidget(systemLimitNote());
    dynamic_->addWidget(content_);
}

QWidget* DashboardView::statusRow() {
    QHBoxLayout* row = nullptr;
    auto* w = hbox(content_, 10, &row);
    // A service that is not enabled is tested first. Otherwise serviceBadge would announce a
    // connection in progress before the first reading, although nothing has been started that
    // could answer.
    const auto service = state_.daemonNotEnabled()
                             ? DashboardLogic::notEnabledBadge()
                             : DashboardLogic::serviceBadge(state_.hasLoadedOnce(), state_.daemonStatus());
    serviceBadge_ = new DSStatusBadge(service.kind, qText(service.label), qText(service.symbol), false, w);
    row->addWidget(serviceBadge_, 0, Qt::AlignVCenter);
    const auto protection = DashboardLogic::protectionBadge(state_.protectionHealth());
    protectionBadge_ = new DSStatusBadge(protection.kind, qText(protection.label), qText(protection.symbol), false, w);
    if (protection.help) protectionBadge_->setToolTip(qText(*protection.help));
    row->addWidget(protectionBadge_, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addStretch(1);
    // Absent until there is a snapshot to date; the stretch before it keeps the label at the right
    // edge.
    if (const auto at = state_.lastSnapshotAt()) {
        lastReading_ = new DSLabel(qText(DashboardLogic::lastReadingText(*at)), DSTypography::caption(),
                                   DSColors::textSecondary(), w);
        row->addWidget(lastReading_, 0, Qt::AlignVCenter);
    }
    return w;
}

QWidget* DashboardView::bannerColumn() {
    QVBoxLayout* column = nullptr;
    auto* w = vbox(content_, 10, &column);
    // One of the two banners at most. An absent service explains a failed exchange better than the
    // error does, so lastError is shown only when ServiceAbsence has nothing to report.
    if (const auto absence = ServiceAbsence::of(state_)) {
        // The service's absence as such, with the way to start it; not a failure of reading.
        QPushButton* start = nullptr;
        banners_.push_back(serviceAbsenceBanner(state_, *absence, w, &start));
        // start receives the button of the absence banner, but it is kept as enableDaemon_ only
        // when the service is not enabled; for another kind of absence the member stays null.
        if (absence->notEnabled) enableDaemon_ = start;
    } else if (const auto& error = state_.lastError()) {
        retry_ = new QPushButton(localizedText("Réessayer"));
        retry_->setIcon(dsSymbolIcon(QStringLiteral("arrow.clockwise"), DSIcon::small(), DSColors::textPrimary()));
        retry_->setAutoDefault(false);
        DSOutlineButtonStyle::apply(retry_);
        connect(retry_, &QPushButton::clicked, this, [this] { state_.refresh(); });
        banners_.push_back(new DSBanner(DSStatusKind::warning, QStringLiteral("exclamationmark.triangle.fill"),
                                        QStringLiteral("Problème de communication avec le service."), qText(*error),
                                        retry_, w));
    }
    // Where the system has no such permission there is nothing to say of it.
    switch (environment_.fullDiskAccessOffered ? state_.fdaStatus() : FullDiskAccessStatus::granted) {
        case FullDiskAccessStatus::granted: break;
        case FullDiskAccessStatus::notGranted:
            // Without a function to call, no button is made: openSettings_ is still null from
            // refresh() and the banner is built with no action.
            if (environment_.openFullDiskAccessSettings) {
                openSettings_ = new QPushButton(localizedText("Ouvrir Réglages"));
                openSettings_->setAutoDefault(false);
                DSOutlineButtonStyle::apply(openSettings_);
                connect(openSettings_, &QPushButton::clicked, this, [this] {
                    if (environment_.openFullDiskAccessSettings) environment_.openFullDiskAccessSettings();
                });
            }
            banners_.push_back(new DSBanner(
                DSStatusKind::warning, QStringLiteral("externaldrive.badge.exclamationmark"),
                QStringLiteral("Accès complet au disque non accordé."),
                QStringLiteral("Quorrin ne peut pas lire les permissions système (caméra, micro, fichiers…) accordées "
                               "aux apps IA tant que cet accès n'est pas activé."),
                openSettings_, w));
            break;
        case FullDiskAccessStatus::undetermined:
            // Where the system keeps no permission database there is no such access to know of.
            if (std::any_of(state_.systemLimitScans().begin(), state_.systemLimitScans().end(),
                            [](const IncompleteScan& scan) { return scan.isNotOffered(); }))
                break;
            banners_.push_back(new DSBanner(DSStatusKind::neutral, QStringLiteral("questionmark.circle"),
                                            QStringLiteral("Couverture inconnue."),
                                            QStringLiteral("Impossible de déterminer l'accès complet au disque."),
                                            nullptr, w));
            break;
    }
    // Added last, because banners_ is laid out in the order it was filled: the service, then disk
    // access, then the incomplete scans.
    if (const auto scans = state_.incompleteScans(); !scans.empty()) banners_.push_back(incompleteScanBanner(scans, w));
    if (banners_.empty()) {
        // With no banner the box has no use. Deleting it keeps an empty child from staying in
        // content_, and null tells refresh() to skip the column.
        delete w;
        return nullptr;
    }
    for (auto* banner : banners_) column->addWidget(banner);
    return w;
}

QWidget* DashboardView::kpiRow() {
    // Four tiles in a row, or two rows of two in a narrow window.
    auto* w = new DSTileGrid(16, DSTileGrid::kMinimumTileWidth, content_);
    const bool loading = !state_.hasLoadedOnce();
    for (const auto& tile : DashboardLogic::tiles(DashboardCounts::of(state_))) {
        // A dash stands for a value that was not read, so that it cannot be taken for a real 0.
        // Until the first load the tile is also told that it is loading.
        auto* metric = new DSMetricTile(qText(tile.title), tile.known ? QString::number(tile.value) : QStringLiteral("—"),
                                        qText(tile.symbol), tile.kind,
                                        qText(tile.note), loading);
        // The metric is created without a parent and handed to its link, which takes it as a child
        // in its constructor.
        auto* link = new DashboardTileLink(metric, w);
        link->setToolTip(localizedText(title(tile.section)));
        // Copies for the click handler: tile belongs to the temporary list the loop runs over,
        // which is gone long before a click.
        const auto section = tile.section;
        const auto request = tile.request;
        connect(link, &QAbstractButton::clicked, this,
                [this, section, request] { DashboardLogic::open(state_, section, request); });
        tileLinks_.push_back(link);
        w->addTile(link);
    }
    return w;
}

QWidget* DashboardView::panel(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* body) {
    QVBoxLayout* column = nullptr;
    auto* inner = vbox(nullptr, 14, &column);
    column->addWidget(new DSSectionHeader(title, subtitle, trailing, inner));
    // The body comes in without a parent and is taken over here. The card returned has none
    // either, so the caller must place it in a layout.
    body->setParent(inner);
    column->addWidget(body);
    return new DSCard(inner, 20);
}

QWidget* DashboardView::panelsRow() {
    auto* row = new DSAdaptiveRow(20, content_);
    auto* activity = activityPanel();
    auto* apps = appsPanel();
    // Side by side, the two panels need at least 340 + 360 pixels plus the gap of 20, that is 720.
    apps->setMinimumWidth(360);
    activity->setMinimumWidth(340);
    // Side by side, the activity panel takes whatever width the apps panel leaves; on a
    // narrow window the apps panel goes under it.
    row->addItem(activity, 13);
    row->addItem(apps, 10);
    return row;
}

QWidget* DashboardView::activityPanel() {
    QVBoxLayout* body = nullptr;
    auto* w = vbox(nullptr, 14, &body);
    // The current time and the calendar are passed in rather than read inside the computation. The
    // chart below is given a calendar from the same source, so its days are cut as the buckets
    // were.
    const auto series =
        DashboardLogic::activitySeries(state_.shownEvents(), DSEnvironment::shared().now(), ReportCalendar::current());
    // Tests the number of changes and not of events: events that are all something other than file
    // changes still lead to the placeholder.
    if (series.total > 0) {
        activityChart_ = new SeverityBarChart(series.buckets, false, ReportCalendar::current(),
                                                localizedText("Activité observée"),
                                                qText(DashboardLogic::activitySpoken(series)), 170, w);
        // Changes by their level, not alerts (the tiles count those): the panel's subtitle
        // says "Changements de fichiers", so the legend names the levels alone and fits a
        // narrow window.
        body->addWidget(activityChart_);
        // Set only when the oldest event held falls inside the seven days. If it is three days
        // old, the empty columns before it mean "not known", and this line keeps them from being
        // read as calm days.
        if (series.heldSince) {
            heldSince_ = new DSLabel(qText(DashboardLogic::heldSinceText(*series.heldSince)), DSTypography::caption(),
                                     DSColors::textSecondary(), w);
            heldSince_->setWordWrap(true);
            body->addWidget(heldSince_);
        }
    } else {
        QVBoxLayout* centre = nullptr;
        activityPlaceholder_ = vbox(w, 8, &centre);
        // The 170 given to the chart as well, so the panel does not jump when the first changes
        // arrive.
        activityPlaceholder_->setMinimumHeight(170);
        centre->addStretch(1);
        auto* symbol = new DSSymbolView(QStringLiteral("chart.xyaxis.line"), dsSystemFont(30),
                                        DSColors::textTertiary(), activityPlaceholder_);
        // The symbol is decoration; the two texts below it already say everything to a screen
        // reader.
        accessibilityHidden(symbol);
        centre->addWidget(symbol, 0, Qt::AlignHCenter);
        centre->addWidget(new DSLabel(localizedText("Historique non disponible"), DSTypography::bodyEmphasized(),
                                      DSColors::textPrimary(), activityPlaceholder_),
                          0, Qt::AlignHCenter);
        auto* explanation = new DSLabel(
            localizedText("Quorrin ne garde que les événements récents : il n'y a pas encore de série sur 7 jours à "
                          "tracer."),
            DSTypography::caption(), DSColors::textSecondary(), activityPlaceholder_);
        explanation->setWordWrap(true);
        explanation->setAlignment(Qt::AlignHCenter);
        centre->addWidget(explanation);
        centre->addStretch(1);
        body->addWidget(activityPlaceholder_);
    }
    return panel(QStringLiteral("Activité observée"), QStringLiteral("Changements de fichiers · 7 derniers jours"),
                 nullptr, w);
}

// Only the words "au moins" above the total come and go; the number stays the same. With 8 apps
// found and one source not read whole, the centre reads "au moins 8".
void AppsDonut::setLowerBound(bool lowerBound) { atLeast_->setVisible(lowerBound); }

QWidget* DashboardView::appsPanel() {
    // Created without a parent, since the header it belongs to does not exist yet; panel()
    // receives it at the end as its trailing widget.
    auto* arrow = plainLinkButton(QString(), QStringLiteral("arrow.right"), dsSystemFont(14, QFont::DemiBold),
                                  DSColors::accentContent(), nullptr);
    arrow->setToolTip(localizedText("Ouvrir l'inventaire"));
    arrow->setAccessibleName(localizedText("Ouvrir l'inventaire"));
    arrow->setMinimumSize(24, 24);
    connect(arrow, &QToolButton::clicked, this, [this] { DashboardLogic::select(state_, SidebarSection::inventory); });
    inventoryArrow_ = arrow;

    const auto counts = DashboardCounts::of(state_);
    QVBoxLayout* body = nullptr;
    auto* w = vbox(nullptr, 14, &body);
    QHBoxLayout* area = nullptr;
    auto* chartArea = hbox(w, 30, &area);
    chartArea->setMinimumHeight(170);
    area->addStretch(1);
    // The loading test has to come first. Before the first load there is no reading to count, and
    // the later branches would announce an absence that nobody has checked.
    if (!state_.hasLoadedOnce()) {
        // As wide as the donut, so the area does not shift sideways when the donut takes its
        // place.
        donutPlaceholder_ = new DSSkeletonBar(158, 160, 79, chartArea);
        area->addWidget(donutPlaceholder_, 0, Qt::AlignVCenter);
    } else if (!counts.read || counts.detectedApps == 0) {
        // Nothing read is not nothing found.
        noApps_ = new DSLabel(localizedText(counts.read ? "Aucune application IA détectée."
                                                        : ServiceAbsence::nothingRead(ServiceAbsence::of(state_))),
                              DSTypography::caption(), DSColors::textTertiary(), chartArea);
        noApps_->setWordWrap(true);
        noApps_->setAlignment(Qt::AlignHCenter);
        area->addWidget(noApps_, 0, Qt::AlignVCenter);
    } else {
        // The three parts normally add up to the detected apps: with 10 detected, 3 active and 2
        // known by configuration alone, installedApps() gives 10 - 3 - 2 = 5, and the ring shows
        // 3, 5 and 2.
        donut_ = new AppsDonut(counts.activeApps, counts.installedApps(), counts.configurationOnlyApps, chartArea);
        donut_->setLowerBound(counts.appsIncomplete);
        area->addWidget(donut_, 0, Qt::AlignVCenter);
        QVBoxLayout* legend = nullptr;
        auto* legendBox = vbox(chartArea, 14, &legend);
        legendBox->setMinimumWidth(130);
        // Capturing by reference is fine because the lambda is called only within this branch,
        // while the legend's variables are alive.
        const auto line = [&](const char* label, long long count, const DSColor& color) {
            QHBoxLayout* row = nullptr;
            auto* lineBox = hbox(legendBox, 8, &row);
            auto* dot = new DSSymbolView(QStringLiteral("circle.fill"), dsSystemFont(7), color, lineBox);
            dot->setFixedSize(7, 7);
            accessibilityHidden(dot);
            row->addWidget(dot, 0, Qt::AlignVCenter);
            const QString text = localizedText(label);
            // A long label ("Configuration trouvée") wraps in a narrow window rather than be cut.
            auto* name = new DSLabel(text, dsSystemFont(12), DSColors::textPrimary(), lineBox);
            name->setWordWrap(true);
            row->addWidget(name, 1, Qt::AlignVCenter);
            row->addStretch(1);
            row->addSpacing(8);
            row->addWidget(new DSLabel(countText(count), dsSystemFont(12, QFont::DemiBold, true), DSColors::textPrimary(),
                                       lineBox),
                           0, Qt::AlignVCenter);
            // The label and the count are two separate texts; this joins them into one phrase such
            // as "Actives, 3", and the dot is hidden because its colour says nothing aloud.
            lineBox->setAccessibleName(text + QStringLiteral(", ") + countText(count));
            legend->addWidget(lineBox);
        };
        line("Actives", counts.activeApps, DSColors::success());
        line("Installées", counts.installedApps(), DSColors::accentSecondary());
        // Unlike the two lines above, this one is left out at 0, as it is in the donut's spoken
        // sentence.
        if (counts.configurationOnlyApps > 0)
            line("Configuration trouvée", counts.configurationOnlyApps, DSColors::textTertiary());
        area->addWidget(legendBox, 0, Qt::AlignVCenter);
    }
    area->addStretch(1);
    body->addWidget(chartArea);

    QHBoxLayout* mcp = nullptr;
    auto* mcpLine = hbox(w, 8, &mcp);
    // The count is of servers, whatever number of files declare them.
    const QString mcpTitle = localizedText("Serveurs MCP repérés");
    mcp->addWidget(new DSLabel(mcpTitle, DSTypography::caption(), DSColors::textSecondary(), mcpLine));
    mcp->addStretch(1);
    QFont countFont = dsWeighted(DSTypography::caption(), QFont::DemiBold);
    countFont.setStyleHint(QFont::Monospace);
    // A dash when nothing was read, the same convention as the tiles: 0 is kept for a reading that
    // found no server.
    mcpCount_ = new DSLabel(counts.read ? countText(counts.mcpServers) : QStringLiteral("—"), countFont,
                            DSColors::textSecondary(), mcpLine);
    mcp->addWidget(mcpCount_);
    // Built from the text on display, so the spoken name says exactly what is seen, dash included.
    mcpLine->setAccessibleName(mcpTitle + QStringLiteral(", ") + mcpCount_->text());
    body->addWidget(mcpLine);
    // Extensions live in a browser, not on the computer as apps do: counted apart.
    if (counts.browserExtensions > 0 || counts.extensionsIncomplete) {
        QHBoxLayout* extensionsRow = nullptr;
        auto* extensionsLine = hbox(w, 8, &extensionsRow);
        const QString extensionsTitle = localizedText("Extensions de navigateur IA");
        extensionsRow->addWidget(
            new DSLabel(extensionsTitle, DSTypography::caption(), DSColors::textSecondary(), extensionsLine));
        extensionsRow->addStretch(1);
        // This line can be reached with a count of 0, when the reading was partial. boundedCount
        // then words it as a lower bound, "au moins 0", instead of an exact 0.
        auto* extensionsCount =
            new DSLabel(qText(DashboardLogic::boundedCount(counts.browserExtensions, counts.extensionsIncomplete)),
                        countFont, DSColors::textSecondary(), extensionsLine);
        extensionsRow->addWidget(extensionsCount);
        extensionsLine->setAccessibleName(extensionsTitle + QStringLiteral(", ") + extensionsCount->text());
        body->addWidget(extensionsLine);
    }
    return panel(QStringLiteral("Applications détectées"), QStringLiteral("Présence et état d'exécution"), arrow, w);
}

QWidget* DashboardView::recentEventsPanel() {
    QVBoxLayout* column = nullptr;
    // No spacing here and no padding in the card at the end, so the grey heading strip and the
    // dividers run from edge to edge. Header and rows bring their own side margins of 20.
    auto* inner = vbox(nullptr, 0, &column);

    QHBoxLayout* headerRow = nullptr;
    auto* header = hbox(inner, 8, &headerRow);
    headerRow->setContentsMargins(20, 16, 20, 16);
    auto* title = new DSLabel(localizedText("Événements récents"), DSTypography::sectionTitle(), DSColors::textPrimary(),
                              header);
    accessibilityHeading(title);
    headerRow->addWidget(title, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    auto* all = plainLinkButton(localizedText("Toute l'activité"), QStringLiteral("chevron.right"),
                                dsSystemFont(12, QFont::DemiBold), DSColors::accentContent(), header);
    all->setAccessibleName(localizedText("Toute l'activité"));
    all->setMinimumSize(24, 24);
    connect(all, &QToolButton::clicked, this, [this] { DashboardLogic::select(state_, SidebarSection::activity); });
    allActivity_ = all;
    headerRow->addWidget(all, 0, Qt::AlignVCenter);
    column->addWidget(header);

    // At most five runs, folded from the first 60 events. The result also decides between the
    // table and the empty message once the first load is done.
    const auto runs = DashboardLogic::recentRuns(state_.shownEvents());
    if (!state_.hasLoadedOnce()) {
        QVBoxLayout* bars = nullptr;
        auto* placeholder = vbox(inner, 10, &bars);
        bars->setContentsMargins(0, 24, 0, 24);
        for (int width : {420, 360}) {
            auto* bar = new DSSkeletonBar(width, 12, 4, placeholder);
            recentPlaceholders_.push_back(bar);
            bars->addWidget(bar, 0, Qt::AlignHCenter);
        }
        column->addWidget(placeholder);
    } else if (runs.empty()) {
        QHBoxLayout* row = nullptr;
        auto* holder = hbox(inner, 0, &row);
        row->setContentsMargins(0, 28, 0, 28);
        // Two meanings of an empty list: a reading that held no event, or no reading at all, in
        // which case the reason for the service's absence is given.
        noEvents_ = new DSLabel(localizedText(state_.hasReading()
                                                  ? "Aucun événement observé pour l'instant."
                                                  : ServiceAbsence::nothingRead(ServiceAbsence::of(state_))),
                                DSTypography::caption(),
                                DSColors::textTertiary(), holder);
        row->addStretch(1);
        row->addWidget(noEvents_);
        row->addStretch(1);
        column->addWidget(holder);
    } else {
        QHBoxLayout* headerColumns = nullptr;
        tableHeader_ = hbox(inner, 12, &headerColumns);
        headerColumns->setContentsMargins(20, 0, 20, 0);
        tableHeader_->setFixedHeight(32);
        QFont font = dsSystemFont(11, QFont::DemiBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        for (const auto& c : kColumns) {
            // The last column has an empty key, which is not looked up; its label stays blank and
            // only reserves the width over the row's button.
            auto* label = new DSLabel(c.key[0] ? localizedText(c.key).toUpper() : QString(), font,
                                      DSColors::textSecondary(), tableHeader_);
            if (c.width > 0) label->setFixedWidth(c.width);
            // The one column of width 0 takes the stretch, as the event cell does in
            // RecentEventRow, so both give way by the same amount when the window narrows.
            headerColumns->addWidget(label, c.width > 0 ? 0 : 1, Qt::AlignVCenter);
        }
        // Hidden from screen readers because the rows speak as whole sentences, not cell by cell
        // under a heading.
        accessibilityHidden(tableHeader_);
        // A plain QWidget does not paint its palette's Window colour on its own; without this flag
        // the muted strip would not appear.
        tableHeader_->setAutoFillBackground(true);
        QPalette palette = tableHeader_->palette();
        palette.setColor(QPalette::Window, DSColors::surfaceMuted().resolved());
        tableHeader_->setPalette(palette);
        column->addWidget(tableHeader_);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            auto* row = new RecentEventRow(runs[i], inner);
            // The identifier is copied for the click handler, as runs ends with this method.
            // Opening a run of several events leads to its first one, the same event that gave the
            // row its time.
            const std::string eventID = runs[i].front().id();
            connect(row, &RecentEventRow::openRequested, this, [this, eventID] {
                DashboardLogic::open(state_, SidebarSection::activity, ActivityRequest::event(eventID));
            });
            recentRows_.push_back(row);
            column->addWidget(row);
            // A divider goes between two rows and not after the last: five rows get four.
            if (i + 1 < runs.size()) {
                auto* divider = new QFrame(inner);
                divider->setFixedHeight(1);
                divider->setAutoFillBackground(true);
                QPalette palette = divider->palette();
                palette.setColor(QPalette::Window, DSColors::border().resolved());
                divider->setPalette(palette);
                column->addWidget(divider);
            }
        }
    }
    return new DSCard(inner, 0);
}

QWidget* DashboardView::systemLimitNote() {
    QVBoxLayout* column = nullptr;
    limitNote_ = vbox(content_, 10, &column);
    // The wording follows the kept flag, so a note rebuilt while its explanation is open says
    // "Masquer" straight away.
    limitButton_ = new QPushButton(localizedText(showLimitDetail_ ? "Masquer" : "Comprendre"));
    limitButton_->setFlat(true);
    limitButton_->setAutoDefault(false);
    QFont font = dsSystemFont(12, QFont::DemiBold);
    font.setUnderline(true);
    limitButton_->setFont(font);
    limitButton_->setMinimumSize(24, 24);
    limitButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                    .arg(DSColors::neutral().resolved().name()));
    connect(limitButton_, &QPushButton::clicked, this, &DashboardView::toggleLimitDetail);
    const auto& limits = state_.systemLimitScans();
    const bool notOffered = std::any_of(limits.begin(), limits.end(), [](const IncompleteScan& s) { return s.isNotOffered(); });
    column->addWidget(new DSBanner(
        DSStatusKind::neutral, QStringLiteral("info.circle"),
        notOffered ? QStringLiteral("Pas de permissions système sur ce système.") : QStringLiteral("Limite de macOS 27."),
        notOffered ? QStringLiteral("Ce système ne tient pas de liste des permissions (caméra, micro, fichiers…) "
                                    "accordées aux apps.")
                   : QStringLiteral("Les permissions système (caméra, micro, fichiers…) ne sont pas lisibles."),
        limitButton_, limitNote_));
    // Chosen by the same notOffered as the banner above it, so that title and explanation speak of
    // the same situation.
    limitDetail_ = new DSLabel(
        notOffered ? localizedText("Contrairement à macOS, ce système ne garde pas de base des permissions accordées "
                                   "aux apps : il n'y a rien à lire, ni de réglage à corriger. Les écrans concernés "
                                   "affichent « Indisponible », jamais « refusée » ni « accordée ».")
                   : localizedText("Sous macOS 27, Quorrin ne peut pas lire la base des permissions de macOS. C'est une "
                                   "limite du système, pas un réglage à corriger. Les écrans concernés affichent "
                                   "« Indisponible », jamais « refusée » ni « accordée »."),
        DSTypography::caption(), DSColors::textSecondary(), limitNote_);
    limitDetail_->setWordWrap(true);
    limitDetail_->setContentsMargins(16, 0, 16, 0);
    // Restores what the user last chose with the button; toggleLimitDetail changes it from then
    // on.
    limitDetail_->setVisible(showLimitDetail_);
    column->addWidget(limitDetail_);
    return limitNote_;
}

}  // namespace quorrin
