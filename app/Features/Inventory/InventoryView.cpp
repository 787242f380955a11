/*
 * Draws the inventory screen: a search field with a scan summary, a list of apps grouped by
 * category, and a detail pane beside it. AppState's signals run refresh(), which updates the
 * summary, the banners, the list and the detail from the state, while the decisions on filtering,
 * grouping and wording come from InventoryLogic. The filter, the search text and the selected
 * app's identity are the screen's own state; the list is rebuilt from them and from AppState.
 * Rebuilding the list can move the selection, so the detail is refreshed after it. A click on a
 * row takes a shorter path, through select(), and leaves the list items in place.
 */
#include "app/Features/Inventory/InventoryView.hpp"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QListWidget>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSListSelection.hpp"
#include "app/DesignSystem/Components/DSSkeleton.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Dashboard/ScreenParts.hpp"
#include "app/Features/Inventory/AIAppDetailView.hpp"
#include "app/Features/Inventory/AIAppRow.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
// Set on app rows only: an item without it is a header, a placeholder or a note, and
// onCurrentItemChanged() ignores it.
constexpr int kAppIDRole = Qt::UserRole + 1;
// Holds a header's spoken label; sectionLabels() recognises headers by this role being set.
constexpr int kSectionRole = Qt::UserRole + 2;
// Marks loading placeholders so that skeletonRows() can count them; only its presence is tested.
constexpr int kSkeletonRole = Qt::UserRole + 3;
// The narrowest the scan summary's count gets before the search row runs out of room.
constexpr int kNarrowestCount = 180;
// Must stay in the order of the enum: the picker's index is read through this array, while
// setFilter() casts the enumerator straight to an index. Segment 2, for example, is risky both
// ways.
constexpr InventoryFilterKind kFilters[] = {InventoryFilterKind::all, InventoryFilterKind::running,
                                            InventoryFilterKind::risky, InventoryFilterKind::hidden};

// Builds a category header without a parent, because setItemWidget() later hands it to the list.
// The spoken text is passed in separately, so a screen reader gets the category and count as one
// phrase instead of the upper-case label and a bare number.
QWidget* sectionHeader(AIApp::Category category, long long count, const QString& spoken) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 14, 10, 4);  // clear of the card's top edge, level with the rows
    row->setSpacing(6);
    row->addWidget(new DSSymbolView(qText(icon(category)), dsWeighted(DSIcon::badge(), QFont::DemiBold),
                                    DSColors::accentContent(), header),
                   0, Qt::AlignVCenter);
    QFont font = DSTypography::captionEmphasized();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    row->addWidget(new DSLabel(localizedText(rawValue(category)).toUpper(), font, DSColors::textTertiary(), header), 0,
                   Qt::AlignVCenter);
    auto* capsule = new RoundedBox(DSColors::surfaceMuted(), 8, header);
    auto* inner = new QHBoxLayout(capsule);
    inner->setContentsMargins(5, 0, 5, 0);
    inner->addWidget(new DSLabel(qText(Localized::format("%lld", {std::to_string(count)})), DSTypography::caption(),
                                 DSColors::textTertiary(), capsule));
    row->addWidget(capsule, 0, Qt::AlignVCenter);
    row->addStretch(1);
    accessibilityRow(header, spoken);
    accessibilityHeading(header);
    return header;
}

// Builds one layout of the summary and hands its parts back through the pointers. `scope` is
// written only when withScope is true, so otherwise the caller's pointer keeps its earlier value.
QWidget* summaryVariant(bool withScope, QWidget** spinner, DSLabel** count, DSLabel** scope, QWidget* parent) {
    auto* variant = new QWidget(parent);
    auto* row = new QHBoxLayout(variant);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    *spinner = smallSpinner(variant);
    row->addWidget(*spinner, 0, Qt::AlignVCenter);
    *count = new DSLabel(QString(), DSTypography::bodyEmphasized(), DSColors::textPrimary(), variant);
    row->addWidget(*count, 0, Qt::AlignVCenter);
    if (withScope) {
        row->addWidget(new DSLabel(QStringLiteral("·"), DSTypography::caption(), DSColors::textTertiary(), variant), 0,
                       Qt::AlignVCenter);
        *scope = new DSLabel(QString(), DSTypography::caption(), DSColors::textSecondary(), variant);
        row->addWidget(*scope, 0, Qt::AlignVCenter);
    }
    return variant;
}

}  // namespace

// --- ScanSummary ---

ScanSummary::ScanSummary(QWidget* parent) : QWidget(parent) {
    // Only fills the parameter: the short variant has no scope label, so this stays null and
    // scope_ belongs to variant 0 alone.
    DSLabel* unused = nullptr;
    variants_[0] = summaryVariant(true, &spinners_[0], &count_[0], &scope_, this);
    variants_[1] = summaryVariant(false, &spinners_[1], &count_[1], &unused, this);
    // Only the short variant wraps: it is the one shown when room runs out, and minimumSizeHint()
    // lets it shrink below its one-line width.
    count_[1]->setWordWrap(true);
    count_[1]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The cases are tested in order of precedence: a scan in progress hides whatever the last reading
// was, and a missing reading comes before an incomplete one. The counts are used only in the last
// two cases, so no "0" is shown for something never read.
void ScanSummary::update(bool isLoading, long long apps, long long extensions, Reading reading,
                         bool serviceNotEnabled, std::pair<bool, bool> incomplete) {
    QString countText, scopeText;
    if (isLoading) {
        countText = localizedText("Scan en cours…");
        scopeText = localizedText("Analyse des applications, extensions et configurations MCP.");
    } else if (reading == Reading::none) {
        countText = localizedText("Inventaire non lu");
        scopeText = localizedText(ServiceAbsence{serviceNotEnabled}.serviceLine());
    } else if (reading == Reading::incomplete) {
        countText = qText(InventoryLogic::countText(apps, extensions, incomplete.first, incomplete.second));
        scopeText = localizedText("Certaines sources n'ont pas pu être lues entièrement.");
    } else {
        countText = qText(InventoryLogic::countText(apps, extensions));
        scopeText = localizedText("Applications, extensions de navigateur et configurations MCP de cet ordinateur.");
    }
    // Both variants get the text, even the hidden one, because choose() compares the wide
    // variant's size hint with the room available and may switch at the next resize.
    for (int i = 0; i < 2; ++i) {
        count_[i]->setText(countText);
        spinners_[i]->setVisible(isLoading);
        variants_[i]->adjustSize();
    }
    scope_->setText(scopeText);
    variants_[0]->adjustSize();
    updateGeometry();
    // The new text can change which variant fits though the widget's own size has not changed, so
    // no resize event can be relied on here.
    choose();
}

// isHidden() reports the explicit choice made in choose(), so the answer also holds while the
// window itself is not on screen; isVisible() would be false then.
bool ScanSummary::showsScope() const { return !variants_[0]->isHidden(); }

// Asks for the wide variant's room even while the short one is shown, so the layout can give back
// the space that lets the scope return.
QSize ScanSummary::sizeHint() const { return variants_[0]->sizeHint(); }
// The short variant may wrap its count on two lines in a narrow window.
QSize ScanSummary::minimumSizeHint() const {
    // Caps the minimum width without raising it: a short variant 320 wide may shrink to 180, while
    // one 150 wide keeps 150.
    const QSize hint = variants_[1]->sizeHint();
    return {std::min(hint.width(), kNarrowestCount), hint.height()};
}

// The variants are in no layout of this widget, so each resize has to choose and place them by
// hand.
void ScanSummary::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    choose();
}

void ScanSummary::choose() {
    // The first variant that fits, each at its ideal width, on the trailing side.
    const bool wide = variants_[0]->sizeHint().width() <= width();
    for (int i = 0; i < 2; ++i) {
        // True for variant 0 when the wide one fits and for variant 1 when it does not, so exactly
        // one is shown.
        const bool shown = (i == 0) == wide;
        variants_[i]->setVisible(shown);
        if (shown) {
            const QSize hint = variants_[i]->sizeHint();
            // If even the short variant is wider than the widget, it is cut to the widget's width
            // and its height is asked again for that width, since the count then wraps.
            const int w = std::min(hint.width(), width());
            const int h = w < hint.width() && variants_[i]->hasHeightForWidth() ? variants_[i]->heightForWidth(w)
                                                                               : hint.height();
            // Placed against the right edge and centred vertically: in a widget 400 wide and 36
            // high, a variant of 260 by 20 lands at x = 140, y = 8.
            variants_[i]->setGeometry(std::max(0, width() - w), (height() - h) / 2, w, h);
        }
    }
}

// --- InventoryView ---

InventoryView::InventoryView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* stack = screenPage(this, QStringLiteral("Inventaire IA"));
    QWidget* page = stack->parentWidget();
    rescan_ = new RefreshButton(page);
    connect(rescan_, &QPushButton::clicked, this, [this] { state_.rescanAIApps(); });
    stack->addWidget(new DSPageHeader(QStringLiteral("Inventaire IA"),
                                      QStringLiteral("Distinguer les applications présentes, actives et leurs configurations."),
                                      rescan_, page));

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(16);
    auto* field = new RoundedBox(DSColors::surface(), 9, page);
    field->setStroke(DSColors::borderStrong().tinted(0.6), 1);
    field->setFixedSize(300, 36);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(12, 0, 12, 0);
    fieldRow->setSpacing(8);
    auto* glass = new DSSymbolView(QStringLiteral("magnifyingglass"), DSIcon::small(), DSColors::textSecondary(), field);
    accessibilityHidden(glass);
    fieldRow->addWidget(glass, 0, Qt::AlignVCenter);
    searchField_ = new QLineEdit(field);
    searchField_->setFrame(false);
    searchField_->setPlaceholderText(localizedText("Rechercher un assistant…"));
    searchField_->setAccessibleName(localizedText("Rechercher un assistant"));
    searchField_->setFont(DSTypography::body());
    searchField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // textEdited fires for the user's typing but not for setText(), so setSearch() can write to
    // the field without being called again.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { setSearch(text.toStdString()); });
    fieldRow->addWidget(searchField_, 1, Qt::AlignVCenter);
    clear_ = new QToolButton(field);
    clear_->setAutoRaise(true);
    clear_->setIcon(dsSymbolIcon(QStringLiteral("xmark.circle.fill"), DSIcon::small(), DSColors::textTertiary()));
    clear_->setAccessibleName(localizedText("Effacer la recherche"));
    clear_->setMinimumSize(24, 24);
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    clear_->setVisible(false);
    // Goes through setSearch() rather than clearing the field directly, since clearing alone would
    // emit no textEdited and leave search_ and the list as they were.
    connect(clear_, &QToolButton::clicked, this, [this] { setSearch(std::string()); });
    fieldRow->addWidget(clear_, 0, Qt::AlignVCenter);
    searchRow->addWidget(field, 0, Qt::AlignVCenter);
    searchRow->addSpacing(12);
    summary_ = new ScanSummary(page);
    searchRow->addWidget(summary_, 1, Qt::AlignVCenter);
    bannerColumn_ = new QVBoxLayout;
    bannerColumn_->setSpacing(10);
    bannerColumn_->setContentsMargins(0, 0, 0, 0);
    // Added before the search row so that the banners appear above it; the column is empty until
    // refreshBanners() fills it.
    stack->addLayout(bannerColumn_);
    stack->addLayout(searchRow);

    auto* split = new QSplitter(Qt::Horizontal, page);
    split->setChildrenCollapsible(false);
    auto* listHolder = new QWidget(split);
    auto* holderLayout = new QVBoxLayout(listHolder);
    holderLayout->setContentsMargins(0, 0, 10, 0);
    auto* listPane = new RoundedBox(DSColors::surface(), 14, listHolder);
    listPane->setStroke(DSColors::border(), 1);
    listPane->setMinimumWidth(300);
    holderLayout->addWidget(listPane);
    auto* paneLayout = new QVBoxLayout(listPane);
    paneLayout->setContentsMargins(1, 1, 1, 1);
    paneLayout->setSpacing(0);
    std::vector<SegmentedPicker::Segment> segments;
    // Segments are made by walking kFilters, which is what lets the handlers below turn a picker
    // index back into a filter.
    for (auto f : kFilters) segments.push_back({localizedText(rawValue(f)), std::nullopt});
    picker_ = new SegmentedPicker(segments, listPane);
    for (int i = 0; i < picker_->count(); ++i) picker_->segment(i)->setToolTip(qText(InventoryLogic::filterHelp(kFilters[i])));
    picker_->setCurrentIndex(0);
    connect(picker_, &SegmentedPicker::activated, this, [this](int index) { setFilter(kFilters[index]); });
    auto* toolbar = new QWidget(listPane);
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(12, 12, 12, 12);
    toolbarLayout->addWidget(picker_);
    paneLayout->addWidget(toolbar);
    auto* line = new QFrame(listPane);
    line->setFixedHeight(1);
    // The separator is just this widget's background, so without the fill the palette colour set
    // below would not be painted.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, DSColors::border().resolved());
    line->setPalette(palette);
    paneLayout->addWidget(line);
    list_ = dsSelectionList("Inventaire IA", listPane);
    paneLayout->addWidget(list_, 1);
    // Reached when the user moves through the list by mouse or keyboard; rebuildList() blocks the
    // list's signals, so a rebuild does not come back through here.
    connect(list_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) { onCurrentItemChanged(current); });

    detailColumn_ = new DetailColumn(QStringLiteral("cube.box"), QStringLiteral("Sélectionnez un assistant IA"),
                                     QStringLiteral("Le détail des permissions, MCP et extensions s'affichera ici."), split);
    detailColumn_->setMinimumWidth(380 + 10);
    split->addWidget(listHolder);
    split->addWidget(detailColumn_);
    // Extra window width goes to the detail, while the list keeps the width the user gave it.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The added 10 is the list holder's right margin, so the list pane itself starts at 400.
    split->setSizes({400 + 10, 600});
    stack->addWidget(split, 1);

    connect(&state_, &AppState::changed, this, &InventoryView::refresh);
    connect(&state_, &AppState::loadingChanged, this, &InventoryView::refresh);
    // Fills the screen from the present state without waiting for a signal. It has to come last,
    // because refresh() uses the summary, the banner column, the list and the detail column built
    // above.
    refresh();
}

void InventoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first row shown, lit: the detail never shows an app that no row stands for.
    if (selectedApp_) return;
    const auto groups = groupedApps();
    if (groups.empty() || groups.front().second.empty()) return;
    // The first app of the first group is the top row of the list, as both come from the same
    // grouping.
    select(groups.front().second.front().id());
    // select() sets the rows' selected flag but does not call dsSelectableRow(), so the styling is
    // brought in line here.
    for (auto* row : rows()) dsSelectableRow(row, row->isSelected());
}

// Also brings the picker along, so the filter can be set from code as well as by a click. The list
// is rebuilt before the detail because the new filter may hide the selected app and move the
// selection.
void InventoryView::setFilter(FilterKind filter) {
    filter_ = filter;
    picker_->setCurrentIndex(static_cast<int>(filter));
    rebuildList();
    refreshDetail();
}

void InventoryView::setSearch(const std::string& text) {
    search_ = text;
    // Skipped when the text came from typing: setText() would send the cursor to the end while the
    // user edits in the middle of a word.
    if (searchField_->text().toStdString() != text) searchField_->setText(QString::fromStdString(text));
    clear_->setVisible(!search_.empty());
    rebuildList();
    refreshDetail();
}

// Changes the selection without rebuilding the list or moving its current item. An identity that
// no row has leaves every row unselected; the detail then depends on whether the state still knows
// that app.
void InventoryView::select(const std::string& appID) {
    selectedApp_ = appID;
    for (auto* row : rows()) row->setSelected(row->app().id() == appID);
    refreshDetail();
}

// Computed afresh from the state at each call, so the result can't lag behind the state, the
// filter or the search.
std::vector<AIApp> InventoryView::filteredApps() const {
    return InventoryLogic::filteredApps(state_.aiApps(), filter_, search_);
}

std::vector<InventoryLogic::Group> InventoryView::groupedApps() const {
    return InventoryLogic::groupedApps(filteredApps());
}

// App rows in display order. The cast gives null for headers, placeholders, messages and notes,
// which are thus passed over.
std::vector<AIAppRow*> InventoryView::rows() const {
    std::vector<AIAppRow*> out;
    for (int i = 0; i < list_->count(); ++i)
        if (auto* row = qobject_cast<AIAppRow*>(list_->itemWidget(list_->item(i)))) out.push_back(row);
    return out;
}

std::vector<QString> InventoryView::sectionLabels() const {
    std::vector<QString> out;
    for (int i = 0; i < list_->count(); ++i)
        if (auto label = list_->item(i)->data(kSectionRole); label.isValid()) out.push_back(label.toString());
    return out;
}

int InventoryView::skeletonRows() const {
    int n = 0;
    for (int i = 0; i < list_->count(); ++i) n += list_->item(i)->data(kSkeletonRole).isValid() ? 1 : 0;
    return n;
}

QWidget* InventoryView::emptyDetail() const { return detailColumn_->emptyView(); }

// Permissions (tcc) are left out: an incomplete reading of them neither marks the inventory as
// incomplete nor raises a banner on this screen.
std::vector<IncompleteScan> InventoryView::inventoryScans() const {
    std::vector<IncompleteScan> out;
    for (const auto& scan : state_.incompleteScans())
        if (scan.source != ScanSource::tcc) out.push_back(scan);
    return out;
}

void InventoryView::refresh() {
    rescan_->setLoading(state_.isLoading());
    // A missing reading is tested first, so incomplete scans count only once something has been
    // read.
    const auto reading = !state_.hasReading()        ? ScanSummary::Reading::none
                         : !inventoryScans().empty() ? ScanSummary::Reading::incomplete
                                                     : ScanSummary::Reading::complete;
    // Extensions sit in the same list as the apps, so the app count is what remains after them: 8
    // items with 3 extensions are announced as 5 apps and 3 extensions.
    const auto extensions = std::count_if(state_.aiApps().begin(), state_.aiApps().end(),
                                          [](const AIApp& app) { return app.isBrowserExtension(); });
    // The apps may be short where the apps or the MCP files were not read whole (an app is
    // found by its configuration too); the extensions where a browser's profiles were not.
    std::pair<bool, bool> incomplete;
    // Each flag puts "au moins" before its own count only: an unread browser profile leaves the
    // number of apps stated as exact.
    for (const auto& scan : inventoryScans()) {
        if (scan.source == ScanSource::apps || scan.source == ScanSource::mcp) incomplete.first = true;
        if (scan.source == ScanSource::browserExtensions) incomplete.second = true;
    }
    summary_->update(state_.isLoading(), static_cast<long long>(state_.aiApps().size()) - extensions, extensions,
                     reading, state_.daemonNotEnabled(), incomplete);
    refreshBanners();
    rebuildList();
    refreshDetail();
}

void InventoryView::refreshBanners() {
    const auto absence = ServiceAbsence::of(state_);
    const auto scans = inventoryScans();
    // When neither the absence nor the scans have changed, the banners stay as they are instead of
    // being rebuilt at every state change. An empty shownAbsence_ always leads to a build.
    if (shownAbsence_ && *shownAbsence_ == absence && shownScans_ == scans) return;
    shownAbsence_ = absence;
    shownScans_ = scans;
    for (auto* banner : banners_) disposeWidget(banner);
    // The pointers are dropped together with the widgets, so the next pass cannot dispose of the
    // same banner twice.
    banners_.clear();
    QWidget* page = summary_->parentWidget();
    // The service's absence is put first, so it stands above the incomplete scans when both apply.
    if (absence) banners_.push_back(serviceAbsenceBanner(state_, *absence, page));
    if (!scans.empty()) banners_.push_back(incompleteScanBanner(scans, page));
    for (auto* banner : banners_) bannerColumn_->addWidget(banner);
}

void InventoryView::rebuildList() {
    // Clearing and refilling would otherwise emit currentItemChanged and run select() on a
    // half-built list, changing selectedApp_ midway.
    const QSignalBlocker blocker(list_);
    // Read before clear(), which empties the list and loses the position.
    const int scroll = list_->verticalScrollBar()->value();
    list_->clear();
    const auto filtered = filteredApps();
    // Placeholders appear only when there is nothing to show; a rescan with apps already listed
    // keeps them on screen. This path returns before the selection is followed, so selectedApp_
    // survives the loading phase.
    if (state_.isLoading() && filtered.empty()) {
        for (int i = 0; i < 6; ++i) {
            auto* item = new QListWidgetItem(list_);
            item->setFlags(Qt::NoItemFlags);
            item->setData(kSkeletonRole, true);
            auto* row = new DSSkeletonRow;
            item->setSizeHint(QSize(0, row->sizeHint().height()));  // as wide as the list, not wider
            list_->setItemWidget(item, row);
        }
        return;
    }
    // The selection follows what the list shows: the detail never shows an app that no row
    // stands for (a filter or a search that hides it moves the selection to the first row).
    std::vector<std::string> ids;
    // Identities are gathered in display order, group by group, so that the first one is the
    // list's first row. The plain filtered order could put another app first.
    for (const auto& [category, apps] : InventoryLogic::groupedApps(filtered))
        for (const auto& app : apps) ids.push_back(app.id());
    // Has to precede the building of rows, which compare their identity with selectedApp_ to
    // decide which one is lit.
    selectedApp_ = dsFollowSelection(selectedApp_, ids);
    // The selection has already been followed with no identities at this point, so the detail does
    // not need a case of its own for an empty list.
    if (filtered.empty()) {
        // Nothing to list: say why.
        auto* item = new QListWidgetItem(list_);
        item->setFlags(Qt::NoItemFlags);
        // Nothing read is not nothing found.
        auto* message = new DSLabel(!state_.hasReading()
                                        ? localizedText(ServiceAbsence::nothingRead(ServiceAbsence::of(state_)))
                                    : state_.aiApps().empty()
                                        ? localizedText("Aucun assistant IA détecté.")
                                        : qText(InventoryLogic::emptyListText(filter_, search_)),
                                    DSTypography::caption(), DSColors::textSecondary());
        message->setObjectName(QStringLiteral("inventoryEmptyList"));
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignCenter);
        message->setContentsMargins(16, 24, 16, 24);
        // A wrapped label's height depends on its width, so it is measured at the list's width.
        // The floor of 200 avoids a very tall item while the viewport is still narrow: at 120
        // wide, it is measured as if at 200.
        item->setSizeHint(QSize(0, message->heightForWidth(std::max(list_->viewport()->width(), 200)) + 8));
        list_->setItemWidget(item, message);
        return;
    }
    // Stays null when no listed app is selected.
    QListWidgetItem* current = nullptr;
    for (const auto& [category, apps] : InventoryLogic::groupedApps(filtered)) {
        const QString spoken =
            qText(InventoryLogic::sectionSpokenLabel(category, static_cast<long long>(apps.size())));
        auto* headerItem = new QListWidgetItem(list_);
        // Without flags the header can be neither selected nor made current, so keyboard movement
        // goes from app to app.
        headerItem->setFlags(Qt::NoItemFlags);
        headerItem->setData(kSectionRole, spoken);
        headerItem->setData(Qt::AccessibleTextRole, spoken);
        auto* header = sectionHeader(category, static_cast<long long>(apps.size()), spoken);
        headerItem->setSizeHint(QSize(0, header->sizeHint().height()));  // as wide as the list, not wider
        list_->setItemWidget(headerItem, header);
        for (const auto& app : apps) {
            const bool selected = selectedApp_ && *selectedApp_ == app.id();
            auto* item = new QListWidgetItem(list_);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setData(kAppIDRole, QString::fromStdString(app.id()));
            // The last argument tells the row that a source which may hide or shorten this item
            // was not read whole.
            auto* row =
                new AIAppRow(app, selected, nullptr, !InventoryLogic::incompleteSourcesOf(app, state_.scanStates()).empty());
            row->setContentsMargins(6, 0, 6, 0);
            dsSelectableRow(row, selected);
            // The list's own item speaks for the row to assistive technologies.
            item->setData(Qt::AccessibleTextRole, row->accessibleName());
            item->setSizeHint(QSize(0, row->sizeHint().height()));  // as wide as the list, not wider
            list_->setItemWidget(item, row);
            if (selected) current = item;
        }
    }
    // What could not be read is said where it would have been listed.
    for (const auto& place : InventoryLogic::unreadExtensionPlaces(state_.scanStates())) {
        auto* item = new QListWidgetItem(list_);
        item->setFlags(Qt::NoItemFlags);
        const QString text = qText(Localized::format("%@ : profil non lu, ses extensions ne sont pas listées.", {place}));
        auto* note = new DSLabel(text, DSTypography::caption(), DSColors::textSecondary());
        note->setObjectName(QStringLiteral("inventoryUnreadPlace"));
        note->setWordWrap(true);
        note->setContentsMargins(16, 8, 16, 8);
        item->setData(Qt::AccessibleTextRole, text);
        // Measured like the empty-list message, because this note wraps too.
        item->setSizeHint(QSize(0, note->heightForWidth(std::max(list_->viewport()->width(), 200)) + 4));
        list_->setItemWidget(item, note);
    }
    // Done once all items exist, since the scroll range depends on their heights, and while the
    // signals are still blocked.
    dsRestoreListPosition(list_, current, scroll);
}

void InventoryView::onCurrentItemChanged(QListWidgetItem* item) {
    // There is no current item when the list has been emptied.
    if (!item) return;
    const QVariant id = item->data(kAppIDRole);
    if (!id.isValid()) return;
    // select() updates the flags and the detail; the loop after it restyles the rows, as in
    // showEvent().
    select(id.toString().toStdString());
    for (auto* row : rows()) dsSelectableRow(row, row->isSelected());
}

// Looks the app up among all apps of the state rather than the filtered ones; it is rebuildList()
// that keeps the selection within the visible rows.
void InventoryView::refreshDetail() {
    const auto app = InventoryLogic::app(state_.aiApps(), selectedApp_);
    if (!app) {
        detailColumn_->showEmpty(!filteredApps().empty());
        // Forgotten here so that the next selection builds a new view instead of updating one that
        // is no longer shown.
        detail_ = nullptr;
        return;
    }
    // The same identity means the same app with perhaps newer data, as after a rescan, so the open
    // view is updated in place. Another identity gets a new view.
    if (detail_ && detail_->app().id() == app->id()) {
        detail_->setApp(*app);
    } else {
        detail_ = new AIAppDetailView(state_, *app, detailColumn_->surface());
        detailColumn_->showDetail(detail_);
    }
}

}  // namespace quorrin
