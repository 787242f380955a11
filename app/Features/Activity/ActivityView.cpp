/*
 * Runs the activity screen: user actions write into view_ and call refresh, as does a change of
 * the app state. A refresh goes through pass, which lets runHandlers apply requests and repair the
 * selection, then redraws with render. While refreshing_ is set, a further refresh only marks
 * dirty_ and is made up for afterwards, and the filtered events are kept in listed_ so that the
 * steps of one pass share them. build creates the lasting widgets once and must come before the
 * first render; the filter chips and the detail are replaced when what they show has changed.
 */
#include "app/Features/Activity/ActivityView.hpp"

#include <algorithm>

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/Components/FlowLayout.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Activity/ActivityControls.hpp"
#include "app/Features/Activity/ActivityLists.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
// The key is the French text itself, so the literals in this code must match the translation
// entries exactly.
QString lookedUp(std::string_view key) { return q(Localized::string(key)); }

// The order of the segments on screen, and also the index into scopeButtons_: building, drawing
// and indexOf all count along this array.
constexpr std::array<ActivityScope, 5> kScopes{ActivityScope::all, ActivityScope::alerts, ActivityScope::critical,
                                               ActivityScope::warning, ActivityScope::info};
constexpr std::array<ActivityEvent::Kind, 7> kAllKinds{
    ActivityEvent::Kind::fileRead,        ActivityEvent::Kind::fileWrite, ActivityEvent::Kind::processExec,
    ActivityEvent::Kind::networkOut,      ActivityEvent::Kind::sensitiveAccess, ActivityEvent::Kind::mcpCall,
    ActivityEvent::Kind::promptInjection};
// Likewise the order of the period segments and the index into periodSegments_.
constexpr std::array<ActivityTimeRange, 5> kTimeRanges{ActivityTimeRange::last1h, ActivityTimeRange::last24h,
                                                       ActivityTimeRange::last7d, ActivityTimeRange::last30d,
                                                       ActivityTimeRange::all};

constexpr int kListPanelMinimumWidth = 200;

std::size_t indexOf(ActivityScope scope) {
    // The scope must be in kScopes: for one that is not, the result is the array's size, one past
    // the last button.
    return static_cast<std::size_t>(std::find(kScopes.begin(), kScopes.end(), scope) - kScopes.begin());
}

// A rounded face filled with the surface colour, its 1-point border drawn inside: the list
// and detail panels (radius 14, border colour) and the search field (radius 9, strong
// border at 60 %).
class RoundedSurface : public QWidget {
public:
    RoundedSurface(double radius, DSColor stroke, QWidget* parent = nullptr)
        : QWidget(parent), radius_(radius), stroke_(std::move(stroke)) {
        connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath face;
        face.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.fillPath(face, DSColors::surface().resolve(this));
        p.setPen(QPen(stroke_.resolve(this), 1));
        // A 1-point line is centred on its path, so the path is moved in by half a point. On a
        // face 100 wide it runs from 0.5 to 99.5 and the line covers 0 to 1 and 99 to 100. The
        // radius shrinks by the same half to follow the face's corners.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
    }

private:
    double radius_;
    DSColor stroke_;
};

QWidget* panel() { return new RoundedSurface(14, DSColors::border()); }

// A horizontal rule in the border colour.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), DSColors::border().resolve(this));
    }
};

// The filter panel's muted background.
class MutedBlock : public QWidget {
public:
    explicit MutedBlock(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), DSColors::surfaceMuted().tinted(0.5).resolve(this));
    }
};

// A section of the filter panel: its upper-cased title over its content.
QWidget* filterSection(const std::string& title, QWidget* content) {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QFont font = DSTypography::captionEmphasized();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    // Upper-cased after the lookup, because the key is the text in its original case.
    auto* heading = new DSLabel(lookedUp(title).toUpper(), font, DSColors::textTertiary());
    column->addWidget(heading);
    column->addWidget(content);
    return section;
}

}  // namespace

ActivityView::ActivityView(AppState& state, QWidget* parent)
    : ActivityView(state, ActivityComponents::shared(), Clock::live(), parent) {}

ActivityView::ActivityView(AppState& state, ActivityComponents components, Clock clock, QWidget* parent)
    : QWidget(parent), state_(state), components_(std::move(components)), clock_(std::move(clock)) {
    // Each missing factory is replaced on its own, so a caller may supply just some of them and
    // the drawing code can call all three without checking.
    const ActivityComponents fallback = ActivityComponents::placeholders();
    if (!components_.eventDetail) components_.eventDetail = fallback.eventDetail;
    if (!components_.alertGroupDetail) components_.alertGroupDetail = fallback.alertGroupDetail;
    if (!components_.alertGroupRow) components_.alertGroupRow = fallback.alertGroupRow;
    setWindowTitle(lookedUp("Activité & alertes"));
    // Observing reads the state and drawing reads the widgets, so the widgets have to exist before
    // the first render.
    build();
    // Change handlers react to later changes only: take the starting values now. The events
    // are listed once for both.
    refreshing_ = true;
    observed_ = observe();
    render();
    refreshing_ = false;
    // Events listed during construction are not kept: the state may change before the next pass.
    listed_.reset();
    if (dirty_) refresh();  // something asked for a pass meanwhile
    connect(&state_, &AppState::changed, this, [this] { refresh(); });
}

ActivityView::~ActivityView() = default;

// MARK: derived values

std::vector<ActivityEvent> ActivityView::filteredEvents() const {
    // Filters anew on each call with the full view state, unlike listedEvents, which can reuse a
    // result.
    return view_.filteredEvents(state_.shownEvents(), now());
}

std::vector<EventRun> ActivityView::eventRuns() const { return quorrin::eventRuns(listedEvents()); }

// Within a pass, observing, repairing and drawing share one filtered list unless a filter changed
// in between; outside a pass each call filters again. The reference points into listed_, so it
// must not be held across a refresh or another call that refills it.
const std::vector<ActivityEvent>& ActivityView::listedEvents() const {
    // The fields the filter reads; the others stay at their defaults so that they never differ.
    ActivityViewState filters;
    filters.searchText = view_.searchText;
    filters.timeRange = view_.timeRange;
    filters.selectedApps = view_.selectedApps;
    filters.selectedKinds = view_.selectedKinds;
    filters.selectedSeverities = view_.selectedSeverities;
    filters.scope = view_.scope;
    if (!refreshing_) listed_.reset();  // the events may have changed since
    if (!listed_ || !(listed_->filters == filters)) {
        auto events = filters.filteredEvents(state_.shownEvents(), now());
        // The events are computed first because this moves the filters into the cache, where the
        // next call compares against them.
        listed_ = Listed{std::move(filters), std::move(events)};
    }
    const std::vector<ActivityEvent>& events = listed_->events;
    return events;
}

// Taken from the recorded events before filtering, so an app keeps its chip while the filters hide
// its events.
std::vector<std::string> ActivityView::allAppNames() const { return quorrin::allAppNames(state_.recentEvents()); }

// The page's title stands where every other section has it, narrow or not; the narrow
// layout saves its room between the panels.
int ActivityView::contentPadding() const { return 28; }
int ActivityView::panelSpacing() const { return isNarrow() ? 14 : 20; }
int ActivityView::detailWidth() const { return isNarrow() ? 300 : 340; }

ActivitySegmentButton* ActivityView::scopeButton(Scope scope) const { return scopeButtons_[indexOf(scope)]; }

ActivitySegmentButton* ActivityView::periodSegment(TimeRange range) const {
    const auto it = std::find(kTimeRanges.begin(), kTimeRanges.end(), range);
    return periodSegments_[static_cast<std::size_t>(it - kTimeRanges.begin())];
}

// MARK: actions

void ActivityView::setScope(Scope scope) {
    view_.scope = scope;
    refresh();
}

void ActivityView::setSearchText(const std::string& text) {
    // Also ends the echo from the field: setText below emits textChanged, which calls back here
    // with a text view_ already holds.
    if (view_.searchText == text) return;
    view_.searchText = text;
    // When the user typed the text, the field has it already; setting it again would move the
    // cursor to the end.
    if (searchField_->text().toStdString() != text) searchField_->setText(q(text));
    refresh();
}

void ActivityView::setTimeRange(TimeRange range) {
    view_.timeRange = range;
    refresh();
}

void ActivityView::toggleFilters() {
    // The flag flips inside the animation's transaction, which lastFilterAnimation_ records. The
    // redraw happens after the block has ended.
    motionSafeWithAnimation(DSEnvironment::shared().reduceMotion(), DSAnimation::easeOut(0.2), [this] {
        lastFilterAnimation_ = DSTransaction::current();
        view_.showFilters = !view_.showFilters;
    });
    refresh();
}

void ActivityView::toggleApp(const std::string& appName) {
    // erase answers how many entries it removed: 0 means the app was not selected, so it is added.
    if (!view_.selectedApps.erase(appName)) view_.selectedApps.insert(appName);
    refresh();
}

void ActivityView::toggleKind(ActivityEvent::Kind kind) {
    if (!view_.selectedKinds.erase(kind)) view_.selectedKinds.insert(kind);
    refresh();
}

// Empties the three chip selections only; the period, the search text and the scope stay.
void ActivityView::resetFilters() {
    view_.selectedApps.clear();
    view_.selectedKinds.clear();
    view_.selectedSeverities.clear();
    refresh();
}

void ActivityView::selectEvent(std::optional<std::string> tag) {
    // The tag is an event's id or a run's key. Clearing it holds for now: the selection is not
    // among the values the handlers watch, so no repair runs until one of those changes.
    view_.selectedEventID = std::move(tag);
    refresh();
}

void ActivityView::selectAlertGroup(std::optional<UUID> groupID) {
    view_.selectedAlertID = groupID;
    refresh();
}

void ActivityView::setExpanded(const std::string& runKey, bool expanded) {
    view_.setExpanded(runKey, expanded);
    refresh();
}

void ActivityView::requestResolveAll() {
    // Resolves nothing yet: render sees the flag and opens the confirmation, and finishResolveAll
    // does the work.
    view_.confirmResolveAll = true;
    refresh();
}

// MARK: selection and deep links

ActivityObservation ActivityView::observe() const {
    return ActivityObservation::of(state_.activityRequest(), state_.alertGroups(), state_.lastSnapshotAt(), view_,
                                   listedEvents());
}

void ActivityView::applyRequest() {
    // Taken by value, so it stays valid while the state's own request is cleared below.
    const std::optional<ActivityRequest> request = state_.activityRequest();
    if (!request) return;
    const bool loaded = state_.hasSnapshot();
    // A request that has to wait stays in the state and is tried again when a snapshot arrives or
    // the number of groups changes. Both callers hold refreshing_, so a change signalled while
    // clearing it only marks dirty_.
    if (applyActivityRequest(view_, *request, state_.alertGroups(), loaded)) state_.setActivityRequest(std::nullopt);
}

void ActivityView::ensureSelection() { ensureActivitySelection(view_, listedEvents(), state_.alertGroups()); }

void ActivityView::runHandlers() {
    // A newer alert that joined the selected group renames the group: the selection follows.
    followSelectedAlertGroup(view_, state_.alertGroups());
    // Each pass may move what the handlers watch (a request sets the scope, a repaired
    // selection opens a run); passes continue until nothing moves.
    for (int pass = 0; pass < 8; ++pass) {
        const ActivityObservation now = observe();
        const ActivityHandlerWork work =
            observed_ ? activityHandlerWork(*observed_, now) : ActivityHandlerWork::none;
        // Stored before the work is done, so that the next turn sees what the work itself moved. A
        // new alert request, for instance, is applied in turn one; turn two sees it cleared and
        // repairs again; turn three finds no difference and returns.
        observed_ = now;
        if (work == ActivityHandlerWork::none) return;
        if (work == ActivityHandlerWork::applyRequestThenEnsureSelection) applyRequest();
        ensureSelection();
    }
}

// The way in for anything that may have changed the events or the filters. pass alone is for a
// caller that knows the cached list is still current.
void ActivityView::refresh() {
    listed_.reset();  // what the state or the filters hold may have changed
    pass();
}

void ActivityView::pass() {
    // A signal raised by the handlers or by drawing can lead back here. Going on would nest one
    // redraw in another, so the wish is only noted.
    if (refreshing_) {
        dirty_ = true;
        return;
    }
    refreshing_ = true;
    // Requests made while the handlers run are settled before drawing, so the widgets are updated
    // once from a settled state.
    do {
        dirty_ = false;
        runHandlers();
    } while (dirty_);
    render();
    refreshing_ = false;
    listed_.reset();
    // Catches a refresh asked for while render was running, which the loop above could not see.
    if (dirty_) refresh();
}

void ActivityView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is
    // restored. Only a show made by the program applies requests and repairs the selection.
    if (event->spontaneous()) return;
    listed_.reset();
    // Set by hand so that both steps share one filtered list and a refresh they trigger is only
    // noted; the pass below then covers it.
    refreshing_ = true;
    applyRequest();
    // Called directly because runHandlers repairs only after a difference, and a first showing may
    // bring none while nothing is selected yet.
    ensureSelection();
    refreshing_ = false;
    pass();  // the events listed a moment ago are still those of the state
}

// MARK: building

void ActivityView::build() {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    content_ = new QWidget;
    // Up to this width the content takes all the room through its stretch of 1; beyond it the
    // surplus goes to the two empty stretches, which centres it.
    content_->setMaximumWidth(static_cast<int>(kMaximumWidth));
    // eventFilter learns the content's width from here; whether the layout is narrow depends on
    // that width, not on the window's.
    content_->installEventFilter(this);
    outer->addStretch(0);
    outer->addWidget(content_, 1);
    outer->addStretch(0);

    stack_ = new QVBoxLayout(content_);
    stack_->setSpacing(18);
    header_ = new DSPageHeader(QStringLiteral("Activité & alertes"),
                               QStringLiteral("Les faits observés, leur niveau d'attention et ce qui reste inconnu."));
    stack_->addWidget(header_);
    stack_->addWidget(buildControls());

    panels_ = new QHBoxLayout;
    panels_->setContentsMargins(0, 0, 0, 0);
    // The list panel takes what the detail panel, whose width is fixed in renderMetrics, leaves
    // over.
    panels_->addWidget(buildListPanel(), 1);
    detailPanel_ = panel();
    detailSlot_ = new QVBoxLayout(detailPanel_);
    detailSlot_->setContentsMargins(0, 0, 0, 0);
    panels_->addWidget(detailPanel_, 0);
    stack_->addLayout(panels_, 1);
    // Comes last because it writes to the stack, the panel row and the detail panel made above.
    renderMetrics();
}

QWidget* ActivityView::buildControls() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    scopePicker_ = new ActivitySegmentGroup;
    scopePicker_->setAccessibleName(lookedUp("Ce que la liste montre"));
    for (std::size_t i = 0; i < kScopes.size(); ++i) {
        const ActivityScope scope = kScopes[i];
        // Created without a title: renderScope writes it, as the alert segment's title carries a
        // count that changes.
        auto* button = new ActivitySegmentButton(QString(), view_.scope == scope);
        connect(button, &QAbstractButton::clicked, this, [this, scope] { setScope(scope); });
        scopePicker_->addSegment(button);
        scopeButtons_[i] = button;
    }
    layout->addWidget(scopePicker_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(buildSearchField(), 0, Qt::AlignVCenter);
    return row;
}

QWidget* ActivityView::buildSearchField() {
    auto* face = new RoundedSurface(9, DSColors::borderStrong().tinted(0.6));
    face->setMinimumWidth(150);
    face->setMaximumWidth(280);
    face->setFixedHeight(36);
    face->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(face);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);
    layout->addWidget(new DSSymbolView(QStringLiteral("magnifyingglass"), DSIcon::small(), DSColors::textSecondary()));

    searchField_ = new QLineEdit;
    searchField_->setFrame(false);
    searchField_->setPlaceholderText(lookedUp("Rechercher un événement…"));
    searchField_->setAccessibleName(lookedUp("Rechercher un événement"));
    searchField_->setFont(DSTypography::body());
    // Lets the rounded surface behind the field show through instead of the field's own
    // background.
    searchField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    connect(searchField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { setSearchText(text.toStdString()); });
    layout->addWidget(searchField_, 1);

    auto* clear = new ActivitySymbolButton(QStringLiteral("xmark.circle.fill"), DSIcon::small(), DSColors::textTertiary());
    clear->setAccessibleName(lookedUp("Effacer la recherche"));
    connect(clear, &QAbstractButton::clicked, this, [this] { setSearchText({}); });
    // The wrapper that enlarges the click area is kept, not the button, so hiding it removes the
    // whole area and its accessible name has to be set separately.
    clearSearch_ = minimumHitTarget(clear, 24);
    clearSearch_->setAccessibleName(lookedUp("Effacer la recherche"));
    layout->addWidget(clearSearch_);
    // The field never cuts its placeholder: it gives way down to the width the placeholder,
    // the symbol and the clear button need, from an ideal width of 280.
    const int placeholder = QFontMetrics(searchField_->font()).horizontalAdvance(searchField_->placeholderText()) + 8;
    searchField_->setMinimumWidth(placeholder);
    const QMargins margins = layout->contentsMargins();
    // The clear button is counted although it is hidden while the search is empty, so its
    // appearance takes no room the placeholder needs.
    const int needed = margins.left() + margins.right() + DSSymbol::size(DSIcon::small()).width() + placeholder +
                       clearSearch_->sizeHint().width() + 2 * layout->spacing();
    // With margins of 24, a symbol of 16, a placeholder of 180, a clear button of 24 and two gaps
    // of 8, the field needs 260 and may grow to 280. A placeholder of 220 needs 300, and then both
    // limits are 300. Longer translations therefore widen the field.
    face->setMinimumSize(std::max(150, needed), 36);
    face->setMaximumWidth(std::max(280, needed));
    return face;
}

QWidget* ActivityView::buildListPanel() {
    listPanel_ = panel();
    // The panel gives way to the detail panel's fixed width: its controls stack when narrow.
    listPanel_->setMinimumWidth(kListPanelMinimumWidth);
    // Reports the panel's resizes to eventFilter, which decides again whether the controls fit
    // side by side.
    listPanel_->installEventFilter(this);
    auto* column = new QVBoxLayout(listPanel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Alert list header.
    alertsHeader_ = new QWidget;
    auto* alertsRow = new QHBoxLayout(alertsHeader_);
    alertsRow->setContentsMargins(12, 12, 12, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new DSLabel(lookedUp("Alertes"), DSTypography::heading(), DSColors::textPrimary()));
    alertsCaption_ = new DSLabel(QString(), DSTypography::caption(), DSColors::textSecondary());
    titles->addWidget(alertsCaption_);
    alertsRow->addLayout(titles);
    alertsRow->addStretch(1);
    auto* resolveAll = new ActivityTextButton(lookedUp("Tout marquer comme résolu"), dsSystemFont(12, QFont::DemiBold),
                                              DSColors::accentContent());
    connect(resolveAll, &QAbstractButton::clicked, this, [this] { requestResolveAll(); });
    // As with the clear button, the wrapper is what gets shown and hidden, so it takes over the
    // button's accessible name.
    resolveAll_ = minimumHitTarget(resolveAll, 24);
    resolveAll_->setAccessibleName(resolveAll->accessibleName());
    alertsRow->addWidget(resolveAll_);
    column->addWidget(alertsHeader_);

    // Event controls: the period picker and the filter button.
    eventControls_ = new QWidget;
    // A plain QBoxLayout because its direction is switched later; renderControlsDirection also
    // adjusts its spacing.
    eventControlsLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, eventControls_);
    eventControlsLayout_->setContentsMargins(12, 12, 12, 12);
    eventControlsLayout_->setSpacing(12);
    periodPicker_ = new ActivitySegmentGroup;
    periodPicker_->setAccessibleName(lookedUp("Période"));
    for (std::size_t i = 0; i < kTimeRanges.size(); ++i) {
        const ActivityTimeRange range = kTimeRanges[i];
        auto* segment = new ActivitySegmentButton(lookedUp(rawValue(range)), view_.timeRange == range);
        connect(segment, &QAbstractButton::clicked, this, [this, range] { setTimeRange(range); });
        periodPicker_->addSegment(segment);
        periodSegments_[i] = segment;
    }
    eventControlsLayout_->addWidget(periodPicker_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    filterButton_ = new ActivityFilterButton;
    filterButton_->setText(lookedUp("Filtres"));
    filterButton_->setAccessibleName(lookedUp("Filtres"));
    connect(filterButton_, &QAbstractButton::clicked, this, [this] { toggleFilters(); });
    eventControlsLayout_->addWidget(filterButton_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    eventControlsLayout_->addStretch(1);
    column->addWidget(eventControls_);

    // An empty layout that holds the chips' place above the divider. Chips are created again
    // later, and adding them straight to the column would put them below the lists.
    filterChipsSlot_ = new QVBoxLayout;
    filterChipsSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(filterChipsSlot_);

    column->addWidget(new Divider);

    eventList_ = new ActivityEventList;
    connect(eventList_, &ActivityEventList::chosen, this, [this](const std::string& tag) { selectEvent(tag); });
    connect(eventList_, &ActivityEventList::expansionRequested, this,
            [this](const std::string& key, bool expanded) { setExpanded(key, expanded); });
    column->addWidget(eventList_, 1);
    alertList_ = new ActivityAlertList;
    connect(alertList_, &ActivityAlertList::chosen, this, [this](const UUID& id) { selectAlertGroup(id); });
    // Both lists sit in the column with the same stretch; renderListPanel keeps just one of them
    // visible, and that one fills the panel.
    column->addWidget(alertList_, 1);
    return listPanel_;
}

// MARK: drawing

void ActivityView::render() {
    renderMetrics();
    renderScope();
    renderListPanel();
    renderDetail();
    // The flag stays set while the dialog is open, so the pointer is checked too; otherwise each
    // redraw in the meantime would open another dialog.
    if (view_.confirmResolveAll && !resolveAllDialog_) presentResolveAll();
}

void ActivityView::renderMetrics() {
    const int padding = contentPadding();
    stack_->setContentsMargins(padding, padding, padding, padding);
    panels_->setSpacing(panelSpacing());
    detailPanel_->setFixedWidth(detailWidth());
}

// Rewrites titles and selection on each render, so a click on a segment needs only to change
// view_. With three open alerts the second segment reads "Alertes (3)", with none just "Alertes".
void ActivityView::renderScope() {
    const std::size_t open = state_.unresolvedAlerts().size();
    for (std::size_t i = 0; i < kScopes.size(); ++i) {
        QString title;
        switch (kScopes[i]) {
            case ActivityScope::all: title = lookedUp("Tout"); break;
            case ActivityScope::alerts:
                title = open > 0 ? q(Localized::format("Alertes (%lld)", {std::to_string(open)})) : lookedUp("Alertes");
                break;
            case ActivityScope::critical: title = lookedUp("Critique"); break;
            case ActivityScope::warning: title = lookedUp("Avertissement"); break;
            case ActivityScope::info: title = lookedUp("Information"); break;
        }
        scopeButtons_[i]->setTitle(title);
        scopeButtons_[i]->setSelected(view_.scope == kScopes[i]);
    }
    clearSearch_->setVisible(!view_.searchText.empty());
}

void ActivityView::renderListPanel() {
    const bool alerts = view_.scope == ActivityScope::alerts;
    alertsHeader_->setVisible(alerts);
    eventControls_->setVisible(!alerts);
    eventList_->setVisible(!alerts);
    alertList_->setVisible(alerts);

    const std::size_t open = state_.unresolvedAlerts().size();
    // Counts open alerts, not the groups listed below, so the number can differ from the number of
    // rows.
    alertsCaption_->setText(q(Localized::format("%lld à traiter", {std::to_string(open)})));
    resolveAll_->setVisible(open > 0);

    for (std::size_t i = 0; i < kTimeRanges.size(); ++i) periodSegments_[i]->setSelected(view_.timeRange == kTimeRanges[i]);
    filterButton_->setActiveCount(view_.activeFilterCount());
    // Comes after the active count is set, because the count can change the width of the filter
    // button that is measured here.
    renderControlsDirection();

    renderFilterChips();

    // Only the visible list receives new content. The hidden one may be out of date, but changing
    // the scope goes through refresh and so fills it before it is seen.
    if (alerts) {
        alertList_->display(state_.alertGroups(), view_.selectedAlertID,
                            [this](const AlertGroup& group, bool isSelected) {
                                return components_.alertGroupRow(state_, group, isSelected);
                            });
    } else {
        eventList_->display(eventRuns(), view_.selectedEventID, view_.expandedRuns);
    }
}

void ActivityView::renderControlsDirection() {
    // The period picker and the filter button side by side when they fit, else stacked.
    const int sideBySide = periodPicker_->sizeHint().width() + 12 + filterButton_->sizeHint().width() + 24;
    // The 12 is the gap between the two controls and the 24 the left and right margins. A picker
    // of 220 and a button of 90 need 346: a panel of 400 puts them side by side, one of 340 stacks
    // them. A width of 0 means the panel has not been laid out yet, and the row is assumed to fit.
    eventControlsLayout_->setDirection(listPanel_->width() == 0 || listPanel_->width() >= sideBySide
                                           ? QBoxLayout::LeftToRight
                                           : QBoxLayout::TopToBottom);
    eventControlsLayout_->setSpacing(eventControlsLayout_->direction() == QBoxLayout::LeftToRight ? 12 : 8);
}

// Creates, replaces or removes the filter panel. The chips are drawn once with their state and not
// updated, so a changed selection or app list means a new panel.
void ActivityView::renderFilterChips() {
    const bool open = view_.showFilters && view_.scope != ActivityScope::alerts;
    if (!open) {
        if (filterChips_) {
            filterChips_->hide();
            filterChips_->deleteLater();
            filterChips_ = nullptr;
        }
        // Forgotten along with the panel, so that nothing from a closed panel is compared on the
        // next opening.
        chipsShown_.reset();
        return;
    }
    ChipsShown next{allAppNames(), view_.selectedApps, view_.selectedKinds, view_.selectedSeverities};
    // New events arrive often but seldom bring a new app; as long as names and selections are
    // equal, the existing chips stay.
    if (filterChips_ && chipsShown_ && *chipsShown_ == next) return;
    chipsShown_ = next;
    // A click on a chip can lead here while that chip is still emitting its signal, so the old
    // panel is hidden at once but deleted only when control is back in the event loop.
    if (filterChips_) {
        filterChips_->hide();
        filterChips_->deleteLater();
    }

    auto* block = new MutedBlock;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    auto* apps = new QWidget;
    auto* appFlow = new FlowLayout(6, apps);
    const auto& events = state_.recentEvents();
    for (const auto& name : next.appNames) {
        // Activity of unknown origin is journaled under its own name, and shown as such.
        const bool unknown = std::any_of(events.begin(), events.end(), [&](const ActivityEvent& e) {
            return e.appName == name && e.origin == ActivityEventRecord::Origin::unknown;
        });
        auto* chip = new ActivityChip(
            q(Localized::appName(name, unknown ? ActivityEventRecord::Origin::unknown : ActivityEventRecord::Origin::app)),
            std::nullopt, view_.selectedApps.contains(name));
        // Passes the name as recorded, which is what the filter compares; the label on the chip
        // may be worded differently.
        connect(chip, &QAbstractButton::clicked, this, [this, name] { toggleApp(name); });
        appFlow->addWidget(chip);
    }
    column->addWidget(filterSection("Application", apps));

    auto* kinds = new QWidget;
    auto* kindFlow = new FlowLayout(6, kinds);
    for (const auto kind : kAllKinds) {
        auto* chip = new ActivityChip(lookedUp(rawValue(kind)), q(icon(kind)), view_.selectedKinds.contains(kind));
        connect(chip, &QAbstractButton::clicked, this, [this, kind] { toggleKind(kind); });
        kindFlow->addWidget(chip);
    }
    column->addWidget(filterSection("Type d'événement", kinds));

    auto* severities = new QWidget;
    auto* severityRow = new QHBoxLayout(severities);
    severityRow->setContentsMargins(0, 0, 0, 0);
    severityRow->setSpacing(6);
    const std::array<std::pair<DSStatusKind, const char*>, 3> severityChips{{
        {DSStatusKind::info, "Info"},
        {DSStatusKind::warning, "Avertissement"},
        {DSStatusKind::critical, "Critique"},
    }};
    // The membership is read once per chip, for its look and for what its click does, so the two
    // cannot disagree.
    for (const auto& [kind, label] : severityChips) {
        const bool selected = view_.selectedSeverities.contains(kind);
        auto* chip = new ActivitySeverityChip(kind, lookedUp(label), selected);
        // Decided from the membership the chip was drawn with.
        const DSStatusKind k = kind;
        connect(chip, &QAbstractButton::clicked, this, [this, k, selected] {
            if (selected) view_.selectedSeverities.erase(k);
            else view_.selectedSeverities.insert(k);
            refresh();
        });
        severityRow->addWidget(chip);
    }
    severityRow->addStretch(1);
    column->addWidget(filterSection("Gravité", severities));

    // The reset link is offered only when there is something to reset.
    if (view_.hasAnyFilterActive()) {
        QFont font = DSTypography::caption();
        font.setUnderline(true);
        auto* reset = new ActivityTextButton(lookedUp("Réinitialiser tous les filtres"), font, DSColors::accentContent());
        connect(reset, &QAbstractButton::clicked, this, [this] { resetFilters(); });
        column->addWidget(reset, 0, Qt::AlignLeft);
    }
    filterChips_ = block;
    filterChipsSlot_->addWidget(block);
}

// Works out what the detail should show, compares it with what is there, and builds a new widget
// only when they differ. A redraw for another reason therefore leaves the open detail and its
// widgets alone.
void ActivityView::renderDetail() {
    DetailShown next;
    next.alerts = view_.scope == ActivityScope::alerts;
    if (next.alerts) {
        if (view_.selectedAlertID) {
            // A selection that names no existing group leaves next.group empty, and the
            // placeholder for alerts appears.
            for (const auto& group : state_.alertGroups())
                if (group.id() == *view_.selectedAlertID) {
                    next.group = group;
                    break;
                }
        }
    } else if (view_.selectedEventID) {
        // The detail shows the event as recorded (it says when its alert's severity differs).
        const bool listed = std::any_of(listedEvents().begin(), listedEvents().end(),
                                        [&](const ActivityEvent& e) { return hasEventID(e, *view_.selectedEventID); });
        // The filtered list decides whether the event may be shown, the recorded list supplies its
        // content. A selection that matches no listed event, such as the key of a run, leads to
        // the placeholder.
        if (listed)
            for (const auto& e : state_.recentEvents())
                if (hasEventID(e, *view_.selectedEventID)) {
                    next.event = e;
                    break;
                }
    }
    if (detailContent_ && detailShown_ && *detailShown_ == next) return;
    detailShown_ = next;

    QWidget* content = nullptr;
    // The order of the cases matters: a group or an event wins, and only when neither was found
    // does the scope choose between the two placeholders.
    if (next.group) content = components_.alertGroupDetail(state_, *next.group);
    else if (next.event) content = components_.eventDetail(state_, *next.event);
    else if (next.alerts)
        content = new ActivityEmptyState(
            QStringLiteral("bell"), QStringLiteral("Sélectionnez une alerte"),
            QStringLiteral("Les alertes viennent des événements observés : elles disent quoi examiner, pas qui en est "
                           "l'auteur."));
    else
        content = new ActivityEmptyState(QStringLiteral("doc.text.magnifyingglass"),
                                         QStringLiteral("Sélectionnez un événement"),
                                         QStringLiteral("Les détails s'afficheront ici."));
    // The redraw may have been started by a control inside the old detail, so it is hidden now and
    // deleted later.
    if (detailContent_) {
        detailContent_->hide();
        detailContent_->deleteLater();
    }
    detailContent_ = content;
    detailSlot_->addWidget(content);
}

// MARK: confirmation

void ActivityView::presentResolveAll() {
    auto* dialog = new QDialog(this);
    // Blocks only this window. open returns at once, so the answer arrives later through finished,
    // and the view can be redrawn in the meantime.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(lookedUp("Marquer toutes les alertes à traiter comme résolues ?"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* title = new DSLabel(lookedUp("Marquer toutes les alertes à traiter comme résolues ?"),
                              DSTypography::bodyEmphasized(), DSColors::textPrimary());
    title->setWordWrap(true);
    column->addWidget(title);
    auto* message = new DSLabel(lookedUp("Elles restent dans l'historique, mais ne comptent plus comme à traiter."),
                                DSTypography::caption(), DSColors::textSecondary());
    message->setWordWrap(true);
    column->addWidget(message);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(lookedUp("Annuler"));
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* resolve = new QPushButton(lookedUp("Tout marquer comme résolu"));
    resolve->setObjectName(QStringLiteral("resolveAll"));
    buttons->addWidget(cancel);
    buttons->addWidget(resolve);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(resolve, &QPushButton::clicked, dialog, &QDialog::accept);
    // Cancelling and closing the dialog with Escape both arrive here as a result other than
    // Accepted, so they count as a refusal.
    connect(dialog, &QDialog::finished, this, [this](int result) { finishResolveAll(result == QDialog::Accepted); });
    // Stored before the dialog opens, so that a redraw caused by opening it already finds it.
    resolveAllDialog_ = dialog;
    dialog->open();
}

void ActivityView::finishResolveAll(bool resolve) {
    if (resolveAllDialog_) {
        // This runs inside the dialog's own finished signal, so deleting it on the spot would
        // destroy an object still at work.
        resolveAllDialog_->deleteLater();
        resolveAllDialog_ = nullptr;
    }
    // Must be cleared before the refresh at the end: with the flag set and the pointer null,
    // render would open the dialog again.
    view_.confirmResolveAll = false;
    if (resolve) {
        // The alerts open at the moment of the choice, in their order.
        std::vector<UUID> ids;
        // The ids are collected first because the update changes the statuses this loop selects
        // by.
        for (const auto& alert : state_.unresolvedAlerts()) ids.push_back(alert.id);
        state_.updateAlertStatus(ids, SecurityAlert::Status::resolved);
    }
    // Needed after a refusal as well as after a resolution, since the flag has changed in both
    // cases.
    refresh();
}

// MARK: events

void ActivityView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DSColors::canvas().resolve(this));
}

bool ActivityView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == content_) {
            // The width decides the metrics only: the list and the detail stay as they are.
            const double width = content_->width();
            if (width != view_.contentWidth) {
                const bool wasNarrow = isNarrow();
                view_.contentWidth = width;
                // The new width is stored on each change, but margins, spacing and detail width
                // depend only on whether the layout is narrow, so they are set again just when
                // that flips.
                if (isNarrow() != wasNarrow) renderMetrics();
            }
        } else if (watched == listPanel_) {
            // Only the controls follow the panel's width.
            renderControlsDirection();
        }
    }
    // The resize is only observed: passing the event on lets the watched widgets handle it as
    // usual.
    return QWidget::eventFilter(watched, event);
}

}  // namespace quorrin
