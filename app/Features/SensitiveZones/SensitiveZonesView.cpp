/*
 * Builds the zones screen and keeps it in step with the app state. Each change of the state runs
 * refresh, which updates the banner and the tiles, rebuilds the list only when zones or badges
 * differ, and then updates the detail. The list holds one item per header or zone, and itemZones_
 * mirrors it index by index, with an empty slot for a header. Row widgets exist only near the
 * visible part: fillRows makes and drops them as the list scrolls or resizes. A choice in the list
 * goes through onCurrentItemChanged to select, which marks the rows and refreshes the detail.
 */
#include "app/Features/SensitiveZones/SensitiveZonesView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSLazyColumn.hpp"
#include "app/DesignSystem/Components/DSListSelection.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/Components/DSTileGrid.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/SensitiveZones/AddSensitiveZoneSheet.hpp"
#include "app/Features/SensitiveZones/SensitiveZoneDetail.hpp"
#include "app/Features/SensitiveZones/SensitiveZoneRow.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesLogic.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
// Zone items carry the first role and headers the second, so a valid section title is what tells a
// header from a zone.
constexpr int kZoneIDRole = Qt::UserRole + 1;
constexpr int kSectionTitleRole = Qt::UserRole + 2;

QWidget* sectionHeader(SensitiveZone::Category category, const QString& title) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 14, 10, 4);  // clear of the card's top edge, level with the rows
    row->setSpacing(6);
    row->addWidget(new DSSymbolView(qText(icon(category)), dsWeighted(DSIcon::badge(), QFont::DemiBold),
                                    DSColors::accentContent(), header),
                   0, Qt::AlignVCenter);
    QFont font = DSTypography::captionEmphasized();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    auto* text = new DSLabel(title.toUpper(), font, DSColors::textTertiary(), header);
    row->addWidget(text, 1, Qt::AlignVCenter);
    accessibilityHeading(header);
    // The spoken name keeps the normal case; the capitals above are for display only.
    header->setAccessibleName(title);
    return header;
}

}  // namespace

SensitiveZonesView::SensitiveZonesView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* stack = screenPage(this, QStringLiteral("Zones sensibles"));
    QWidget* page = stack->parentWidget();
    add_ = headerButton(QStringLiteral("Ajouter une zone"), QStringLiteral("plus"), page);
    connect(add_, &QPushButton::clicked, this, &SensitiveZonesView::openAddSheet);
    stack->addWidget(new DSPageHeader(
        QStringLiteral("Zones sensibles"),
        QStringLiteral("Les dossiers dont Quorrin observe les changements, et le niveau d'attention de chacun."), add_,
        page));

    bannerColumn_ = new QVBoxLayout;
    bannerColumn_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(bannerColumn_);
    counterRow_ = new QHBoxLayout;
    counterRow_->setSpacing(16);
    // A starting note for inactive protection. blockNote_ must match the note the tile was made
    // with, because refresh replaces the tile only when the two differ.
    blockNote_ = qText(blockTileNote(false, state_.protectionHealth().asks()));
    // The order matters: refresh reaches the tiles by index, with 0 for tracked, 1 for block, 2
    // for alert and 3 for observe.
    tiles_ = {
        new DSMetricTile(QStringLiteral("Zones suivies"), QStringLiteral("0"), QStringLiteral("lock.shield"),
                         DSStatusKind::neutral, std::nullopt, false, page),
        new DSMetricTile(QStringLiteral("Niveau Bloquer"), QStringLiteral("0"), QStringLiteral("hand.raised"),
                         DSStatusKind::critical, blockNote_, false, page),
        new DSMetricTile(QStringLiteral("Niveau Alerter"), QStringLiteral("0"), QStringLiteral("bell"), DSStatusKind::warning,
                         std::nullopt, false, page),
        new DSMetricTile(QStringLiteral("Niveau Observer"), QStringLiteral("0"), QStringLiteral("eye"), DSStatusKind::info,
                         std::nullopt, false, page),
    };
    // Four tiles in a row, or two rows of two in a narrow window.
    auto* counters = new DSTileGrid(16, DSTileGrid::kMinimumTileWidth, page);
    // refresh gets back to the grid through a tile's parentWidget and casts it, so the tiles have
    // to remain direct children of the grid.
    for (auto* tile : tiles_) counters->addTile(tile);
    counterRow_->addWidget(counters);
    stack->addLayout(counterRow_);

    auto* split = new QSplitter(Qt::Horizontal, page);
    split->setChildrenCollapsible(false);

    auto* listHolder = new QWidget(split);
    auto* listHolderLayout = new QVBoxLayout(listHolder);
    listHolderLayout->setContentsMargins(0, 0, 10, 0);
    auto* listColumn = new RoundedBox(DSColors::surface(), 14, listHolder);
    listColumn->setStroke(DSColors::border(), 1);
    listColumn->setMinimumWidth(320);
    listHolderLayout->addWidget(listColumn);
    auto* listLayout = new QVBoxLayout(listColumn);
    listLayout->setContentsMargins(1, 1, 1, 1);
    list_ = dsSelectionList("Zones sensibles", listColumn);
    listLayout->addWidget(list_);
    // This signal fires for mouse and keyboard alike, so both ways of choosing take the same path.
    connect(list_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) { onCurrentItemChanged(current); });
    // Scrolling moves the window of needed rows, and a new range can mean other item heights or
    // another viewport size; both have to fill the gaps.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillRows(); });
    connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fillRows(); });
    list_->viewport()->installEventFilter(this);

    detailColumn_ = new DetailColumn(QStringLiteral("lock.shield"), QStringLiteral("Sélectionnez une zone sensible"),
                                     QStringLiteral("Le détail et les options de surveillance s'afficheront ici."),
                                     split);
    split->addWidget(listHolder);
    split->addWidget(detailColumn_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The 10 is the right margin of the list's holder, so the card itself starts at 440.
    split->setSizes({440 + 10, 600});
    stack->addWidget(split, 1);

    connect(&state_, &AppState::changed, this, &SensitiveZonesView::refresh);
    // The first fill is done by hand, after the tiles, the list and the detail column exist, since
    // refresh uses all three.
    refresh();
}

// Only rows that are built can be marked here. The others need nothing: makeRow reads
// selectedZoneID_ when they come into view, which is why the identifier is stored first.
void SensitiveZonesView::select(const UUID& id) {
    selectedZoneID_ = id;
    for (auto* row : rows()) row->setSelected(row->zone().id == id);
    refreshDetail();
}

void SensitiveZonesView::openAddSheet() {
    // addSheet_ is set while a sheet is up, so a second click does nothing; the callback clears it
    // and lets the button work again.
    if (addSheet_) return;
    addSheet_ = new AddSensitiveZoneSheet(state_, this);
    presentSheet(addSheet_, [this] { addSheet_ = nullptr; });
}

QWidget* SensitiveZonesView::emptyDetail() const { return detailColumn_->emptyView(); }

std::vector<QString> SensitiveZonesView::sectionTitles() const {
    std::vector<QString> titles;
    for (int i = 0; i < list_->count(); ++i)
        if (auto title = list_->item(i)->data(kSectionTitleRole); title.isValid()) titles.push_back(title.toString());
    return titles;
}

// Returns the built rows only, in list order. An item without a widget and a header both give null
// from the cast, so the result can be shorter than the number of zones.
std::vector<SensitiveZoneRow*> SensitiveZonesView::rows() const {
    std::vector<SensitiveZoneRow*> result;
    for (int i = 0; i < list_->count(); ++i)
        if (auto* row = qobject_cast<SensitiveZoneRow*>(list_->itemWidget(list_->item(i)))) result.push_back(row);
    return result;
}

void SensitiveZonesView::refresh() {
    const auto& zones = state_.sensitiveZones();
    const auto counters = zonesCounters(zones);
    // Without a service that answers, nothing is watched: the zones are only declared, and
    // the banner says why and how to start it.
    if (const auto absence = ServiceAbsence::of(state_); !shownAbsence_ || *shownAbsence_ != absence) {
        // While shownAbsence_ is unset, as opposed to holding "no absence", this block runs
        // whatever the state says. Afterwards the banner is made again only when the absence
        // differs, not at each change of the state.
        shownAbsence_ = absence;
        if (absenceBanner_) disposeWidget(absenceBanner_);
        absenceBanner_ = absence ? serviceAbsenceBanner(state_, *absence, tiles_[0]->parentWidget()->parentWidget())
                                 : nullptr;
        if (absenceBanner_) bannerColumn_->addWidget(absenceBanner_);
    }
    if (const bool observing = state_.daemonRunning(); observing != observing_) {
        observing_ = observing;
        auto* tile = observing ? new DSMetricTile(QStringLiteral("Zones suivies"), QStringLiteral("0"),
                                                  QStringLiteral("lock.shield"), DSStatusKind::neutral, std::nullopt,
                                                  false, tiles_[0]->parentWidget())
                               : new DSMetricTile(QStringLiteral("Zones déclarées"), QStringLiteral("0"),
                                                  QStringLiteral("lock.shield"), DSStatusKind::neutral,
                                                  localizedText("sans surveillance pour l'instant"), false,
                                                  tiles_[0]->parentWidget());
        // The new tile takes its place while the old one is still in the grid; only then is the
        // old one disposed of and the pointer moved. New tiles start at "0", so setValue has to
        // come after any replacement.
        static_cast<DSTileGrid*>(tiles_[0]->parentWidget())->replaceTile(tiles_[0], tile);
        disposeWidget(tiles_[0]);
        tiles_[0] = tile;
    }
    tiles_[0]->setValue(QString::number(counters.tracked));
    // Whether each zone at "Alerter" can alert depends on the rules too.
    std::set<UUID> withoutRule;
    // Identifiers are collected rather than a bare count, because makeRow needs to know which rows
    // get the special badge.
    for (const auto& zone : zones)
        if (alertsWithoutRule(zone, state_.rules())) withoutRule.insert(zone.id);
    const auto alertNote = alertTileNote(static_cast<long long>(withoutRule.size()));
    const std::optional<QString> shownAlertNote = alertNote ? std::optional(qText(*alertNote)) : std::nullopt;
    if (shownAlertNote != alertNote_) {
        alertNote_ = shownAlertNote;
        auto* tile = new DSMetricTile(QStringLiteral("Niveau Alerter"), QStringLiteral("0"), QStringLiteral("bell"),
                                      DSStatusKind::warning, alertNote_, false, tiles_[2]->parentWidget());
        static_cast<DSTileGrid*>(tiles_[2]->parentWidget())->replaceTile(tiles_[2], tile);
        disposeWidget(tiles_[2]);
        tiles_[2] = tile;
    }
    tiles_[2]->setValue(QString::number(counters.alert));
    bool badgesChanged = false;
    if (withoutRule != withoutRule_) {
        // Stored before rebuildList runs, since makeRow takes each badge's flag from this set.
        withoutRule_ = std::move(withoutRule);
        // Every row is built again with its badge.
        itemZones_.clear();
        // A rule can change while the zones stay equal, for example when the only rule covering a
        // zone at alert is disabled. Comparing the zones alone would then leave the old badges in
        // place.
        badgesChanged = true;
    }
    tiles_[3]->setValue(QString::number(counters.observe));
    const auto health = state_.protectionHealth();
    const QString note = qText(blockTileNote(health.isEffective(), health.asks()));
    if (note != blockNote_) {
        // A tile's note is fixed when it is made: a new note takes a new tile.
        blockNote_ = note;
        auto* tile = new DSMetricTile(QStringLiteral("Niveau Bloquer"), QStringLiteral("0"),
                                      QStringLiteral("hand.raised"), DSStatusKind::critical, blockNote_, false,
                                      tiles_[1]->parentWidget());
        static_cast<DSTileGrid*>(tiles_[1]->parentWidget())->replaceTile(tiles_[1], tile);
        disposeWidget(tiles_[1]);
        tiles_[1] = tile;
    }
    tiles_[1]->setValue(QString::number(counters.block));
    // Other changes of the state (a refresh, the loading flag) leave the list as it is.
    if (badgesChanged || zones != shownZones_) rebuildList();
    // Runs even when the list is left alone, because the detail also depends on protection health,
    // events and alerts.
    refreshDetail();
}

// Works out the slots the list should have, then takes one of two ways. If each slot keeps its
// zone and category, changed rows are updated in place and scrolling is undisturbed; otherwise the
// list is emptied and filled again, and its position restored.
void SensitiveZonesView::rebuildList() {
    const std::vector<SensitiveZone>& zones = state_.sensitiveZones();
    const auto groups = zonesByCategory(zones);
    // The list's items in order: a header per category, then its zones.
    std::vector<std::optional<SensitiveZone>> items;
    // One slot per zone and one per header: three zones in two categories take five.
    items.reserve(zones.size() + groups.size());
    std::vector<SensitiveZone::Category> sections;
    for (const auto& [category, members] : groups) {
        // An empty slot stands for the header; its category goes to sections, which is read back
        // in the same order when the items are made.
        items.emplace_back();
        sections.push_back(category);
        for (const auto& zone : members) items.emplace_back(zone);
    }
    shownZones_ = zones;
    std::vector<UUID> ids;
    for (const auto& item : items)
        if (item) ids.push_back(item->id);
    // Settled before any row is made, because makeRow compares each zone with selectedZoneID_.
    selectedZoneID_ = dsFollowSelection(selectedZoneID_, ids);

    // The same zones in the same places: only the rows whose zone changed are built again.
    const auto sameSlot = [](const std::optional<SensitiveZone>& a, const std::optional<SensitiveZone>& b) {
        // Label and level are left out on purpose of the comparison's use: a zone renamed without
        // moving keeps its slot and needs only a new row, while one that changes place or category
        // forces the full rebuild.
        return a.has_value() == b.has_value() && (!a || (a->id == b->id && a->category == b->category));
    };
    if (items.size() == itemZones_.size() && std::equal(items.begin(), items.end(), itemZones_.begin(), sameSlot)) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i] || *items[i] == *itemZones_[i]) continue;
            // The slot is updated even when the row is not built, so that fillRows makes it from
            // the new data later.
            itemZones_[i] = items[i];
            QListWidgetItem* item = list_->item(static_cast<int>(i));
            if (list_->itemWidget(item)) makeRow(item, *items[i]);
        }
        fillRows();
        return;
    }

    // Emptying and filling the list could emit currentItemChanged and so alter the selection
    // midway. The scroll bar is another object and still emits, so fillRows may be called during
    // the rebuild; its count check makes it return.
    const QSignalBlocker blocker(list_);
    // Read before clear, which resets the scroll position.
    const int scroll = list_->verticalScrollBar()->value();
    list_->clear();
    itemZones_ = std::move(items);
    rowHeight_ = 0;
    QListWidgetItem* current = nullptr;
    std::size_t section = 0;
    for (const auto& slot : itemZones_) {
        auto* item = new QListWidgetItem(list_);
        if (!slot) {
            // section moves on only at header slots, so the n-th empty slot gets the n-th
            // category.
            const SensitiveZone::Category category = sections[section++];
            const QString title = qText(Localized::known(rawValue(category)));
            // Without flags a header can be neither clicked nor reached with the arrow keys.
            item->setFlags(Qt::NoItemFlags);
            item->setData(kSectionTitleRole, title);
            auto* header = sectionHeader(category, title);
            item->setSizeHint(QSize(0, header->sizeHint().height()));  // as wide as the list, not wider
            list_->setItemWidget(item, header);
            continue;
        }
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(kZoneIDRole, QString::fromStdString(slot->id.string()));
        // Rows not built yet take the height of the first one built.
        if (rowHeight_ <= 0) rowHeight_ = makeRow(item, *slot)->sizeHint().height();
        else item->setSizeHint(QSize(0, rowHeight_));
        // Only remembered here; the position is restored after the loop, when each item has its
        // height.
        if (selectedZoneID_ && *selectedZoneID_ == slot->id) current = item;
    }
    fillRows();
    dsRestoreListPosition(list_, current, scroll);
}

// Makes the row widget from the current selection and rule sets, so both must be up to date before
// the call. The item takes the row's real height, replacing any estimate it had.
SensitiveZoneRow* SensitiveZonesView::makeRow(QListWidgetItem* item, const SensitiveZone& zone) {
    auto* row = new SensitiveZoneRow(zone, selectedZoneID_ && *selectedZoneID_ == zone.id, withoutRule_.contains(zone.id));
    row->setContentsMargins(6, 0, 6, 0);
    item->setSizeHint(QSize(0, row->sizeHint().height()));  // as wide as the list, not wider
    list_->setItemWidget(item, row);  // a row it replaces is deleted
    return row;
}

// Keeps widgets only for zones near the visible part. It adds up the item heights to find where
// each item lies, then builds the rows within one margin of the view and drops those beyond two.
// It can be called at any time and changes nothing when the right rows exist.
void SensitiveZonesView::fillRows() {
    const int count = list_->count();
    // The two are out of step while rebuildList is at work; indexing one by the other would then
    // pair items with the wrong zones or run past the end.
    if (count == 0 || static_cast<std::size_t>(count) != itemZones_.size()) return;
    // tops[i] is the upper edge of item i, and the extra last entry is the total height: heights
    // 30, 50 and 50 give 0, 30, 80, 130. In item mode a scroll value of 2 then means 80 pixels.
    std::vector<int> tops(static_cast<std::size_t>(count) + 1, 0);
    for (int i = 0; i < count; ++i)
        tops[static_cast<std::size_t>(i) + 1] = tops[static_cast<std::size_t>(i)] + list_->item(i)->sizeHint().height();
    // The scroll bar counts pixels or items, as the list scrolls.
    const int value = list_->verticalScrollBar()->value();
    const int top = list_->verticalScrollMode() == QAbstractItemView::ScrollPerPixel
                        ? value
                        : tops[static_cast<std::size_t>(std::clamp(value, 0, count))];
    const int viewport = list_->viewport()->height();
    // A list not yet shown may have a tiny viewport, so a minimum span is used to have rows ready
    // before it appears.
    const int span = list_->isVisible() ? viewport : std::max(viewport, DSLazyColumn::kMinimumSpan);
    const int margin = DSLazyColumn::kMargin;
    const int low = top - margin, high = top + span + margin;
    for (int i = 0; i < count; ++i) {
        const auto& zone = itemZones_[static_cast<std::size_t>(i)];
        if (!zone) continue;  // headers are always built
        const int y = tops[static_cast<std::size_t>(i)], bottom = tops[static_cast<std::size_t>(i) + 1];
        QListWidgetItem* item = list_->item(i);
        QWidget* built = list_->itemWidget(item);
        // The gap between building and dropping stops rows at the edge from being made and deleted
        // at each small scroll. With a margin of 100, top 1000 and span 500, rows touching 900 to
        // 1600 are built, and built ones go only when they end above 800 or start below 1700.
        if (!built && bottom >= low && y <= high) makeRow(item, *zone);
        else if (built && (bottom < low - margin || y > high + margin)) list_->removeItemWidget(item);
    }
}

bool SensitiveZonesView::eventFilter(QObject* watched, QEvent* event) {
    // Show matters as well as Resize: the span depends on whether the list is visible, even at an
    // unchanged size.
    if (watched == list_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) fillRows();
    // The event is only observed; the base class result lets the viewport handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void SensitiveZonesView::onCurrentItemChanged(QListWidgetItem* item) {
    if (!item) return;  // the selection only changes through a row
    const auto id = UUID::parse(item->data(kZoneIDRole).toString().toStdString());
    if (!id) return;
    select(*id);
}

// Looks the zone up again by identifier, so the detail gets its current data. The same zone
// updates the existing detail in place, another one gets a new detail, and no zone brings back the
// empty view.
void SensitiveZonesView::refreshDetail() {
    const auto zone = selectedZone(state_.sensitiveZones(), selectedZoneID_);
    if (!zone) {
        detailColumn_->showEmpty();
        // Cleared so that the next call makes a new detail instead of updating one that is no
        // longer shown.
        detail_ = nullptr;
    } else if (detail_ && detail_->zone().id == zone->id) {
        detail_->setZone(*zone);
    } else {
        detail_ = new SensitiveZoneDetail(state_, *zone, detailColumn_->surface());
        detailColumn_->showDetail(detail_);
    }
}

}  // namespace quorrin
