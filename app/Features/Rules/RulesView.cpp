/*
 * Builds the rules screen once and then keeps it in step with the app state, the chosen filter and
 * the selected rule. Each state change runs refresh, which sets the counters, rebuilds the cards
 * if the rules differ from those last shown, and updates the detail. setFilter and select skip the
 * counters and go straight to the cards and the detail. The cards come first each time, because
 * rebuildCards may move the selection that refreshDetail then reads.
 */
#include "app/Features/Rules/RulesView.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSLazyColumn.hpp"
#include "app/DesignSystem/Components/DSListSelection.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSTileGrid.hpp"
#include "app/Features/Rules/AddRuleSheet.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Rules/RuleCard.hpp"
#include "app/Features/Rules/RuleDetail.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

RulesView::RulesView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* stack = screenPage(this, QStringLiteral("Règles"));
    QWidget* page = stack->parentWidget();
    newRule_ = headerButton(QStringLiteral("Nouvelle règle"), QStringLiteral("plus"), page);
    connect(newRule_, &QPushButton::clicked, this, &RulesView::openAddSheet);
    stack->addWidget(new DSPageHeader(
        QStringLiteral("Règles"),
        QStringLiteral("Ce que Quorrin surveille et signale. Le blocage se règle par zone, dans Zones sensibles."),
        newRule_, page));

    auto* counterRow = new QHBoxLayout;
    counterRow->setSpacing(16);
    tiles_ = {
        new DSMetricTile(QStringLiteral("Règles totales"), QStringLiteral("0"), QStringLiteral("slider.horizontal.3"),
                         DSStatusKind::neutral, std::nullopt, false, page),
        // Enabled rules that cannot fire yet keep their switch on but are not counted: the note says so.
        new DSMetricTile(QStringLiteral("Actives"), QStringLiteral("0"), QStringLiteral("checkmark.circle"),
                         DSStatusKind::success, QStringLiteral("Activées, hors « Bientôt disponible »"), false, page),
    };
    // In one row, or fewer columns in a narrow window.
    auto* counters = new DSTileGrid(16, DSTileGrid::kMinimumTileWidth, page);
    for (auto* tile : tiles_) counters->addTile(tile);
    counterRow->addWidget(counters);
    stack->addLayout(counterRow);

    std::vector<SegmentedPicker::Segment> segments;
    // The segments follow allCases, and a click turns its index back into a filter through the
    // same list. setFilter goes the other way with the enumerator's number, so both orders must
    // agree: blocking is the last segment and has the number 3.
    for (auto filter : allCases<RuleFilter>())
        segments.push_back({QString::fromStdString(Localized::known(rawValue(filter))), std::nullopt});
    filterPicker_ = new SegmentedPicker(segments, page);
    filterPicker_->setMaximumWidth(480);
    filterPicker_->setCurrentIndex(0);
    connect(filterPicker_, &SegmentedPicker::activated, this,
            [this](int index) { setFilter(allCases<RuleFilter>()[static_cast<std::size_t>(index)]); });
    stack->addWidget(filterPicker_, 0, Qt::AlignLeft);

    auto* split = new QSplitter(Qt::Horizontal, page);
    split->setChildrenCollapsible(false);
    auto* scroll = new QScrollArea(split);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The extra 10 is the right margin given to the list below, so at the narrowest 330 the cards
    // still have 320. The 390 of the detail and the 470 of the first sizes are made up the same
    // way.
    scroll->setMinimumWidth(320 + 10);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new DSLazyColumn(scroll, QMargins(0, 2, 10, 2), 12);

    detailColumn_ = new DetailColumn(QStringLiteral("list.bullet.rectangle.portrait"),
                                     QStringLiteral("Sélectionnez une règle"),
                                     QStringLiteral("Le détail et l'édition apparaîtront ici."), split);
    // Room for a rule's detail whole (its facts, logic and actions), as the inventory keeps for
    // an app's: the list gives way first.
    detailColumn_->setMinimumWidth(380 + 10);
    split->addWidget(scroll);
    split->addWidget(detailColumn_);
    // When the window grows, the added width goes to the detail, whose stretch is 1; the list with
    // 0 keeps its width.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The list takes its ideal width first; the detail the rest, at least its minimum.
    split->setSizes({460 + 10, 340});
    stack->addWidget(split, 1);

    connect(&state_, &AppState::changed, this, &RulesView::refresh);
    // The signal tells only of later changes, so the first fill is asked for here, once the tiles,
    // list and detail column it writes to exist.
    refresh();
}

QWidget* RulesView::emptyDetail() const { return detailColumn_->emptyView(); }

void RulesView::setFilter(RuleFilter filter) {
    filter_ = filter;
    // A click has already moved the picker, but a caller of this public method has not, so the
    // segment is set here as well.
    filterPicker_->setCurrentIndex(static_cast<int>(filter));
    rebuildCards();
    refreshDetail();
}

void RulesView::select(const UUID& id) {
    selectedRuleID_ = id;
    rebuildCards();
    refreshDetail();
}

void RulesView::openAddSheet() {
    // One sheet at a time: while the pointer is set, a second request does nothing. The callback
    // given to presentSheet clears it, which makes the button work again.
    if (addSheet_) return;
    addSheet_ = new AddRuleSheet(state_, std::nullopt, this);
    presentSheet(addSheet_, [this] { addSheet_ = nullptr; });
}

void RulesView::refresh() {
    // The tiles are addressed by position, total first and active second, so the order in the
    // constructor must stay the same. The counts ignore the filter.
    const auto counters = rulesCounters(state_.rules(), state_.activeRulesCount());
    tiles_[0]->setValue(QString::number(counters.total));
    tiles_[1]->setValue(QString::number(counters.active));
    // Other changes of the state (a refresh, the loading flag) leave the cards as they are.
    if (state_.rules() != shownRules_) rebuildCards();
    refreshDetail();
}

void RulesView::rebuildCards() {
    // Kept so that refresh can tell a change of the rules from any other change of the state. A
    // new filter or selection leaves this list equal, which is why setFilter and select call this
    // method without that test.
    shownRules_ = state_.rules();
    // Only the cards whose rule or selection changed are built again.
    std::unordered_map<std::string, std::pair<Rule, bool>> shown;
    std::vector<DSLazyColumn::Row> rows;
    auto filtered = filteredRules(state_.rules(), filter_);
    std::vector<UUID> ids;
    for (const auto& rule : filtered) ids.push_back(rule.id);
    // The selection is settled against the rules the filter kept before the loop starts, since
    // each card's selected flag is derived from it.
    selectedRuleID_ = dsFollowSelection(selectedRuleID_, ids);
    for (auto& rule : filtered) {
        const bool selected = selectedRuleID_ && *selectedRuleID_ == rule.id;
        std::string key = rule.id.string();
        const auto before = shownCards_.find(key);
        // A card counts as changed when it is new, its rule differs or its selection flipped. With
        // cards A, B and C, moving the selection from A to B marks A and B and leaves C as it is.
        const bool changed = before == shownCards_.end() || before->second.second != selected ||
                             before->second.first != rule;
        // Cards with a description get kind 1 and those without get 0, so the list can tell the
        // two shapes apart.
        const int kind = rule.ruleDescription ? 1 : 0;
        // The list calls this builder after the loop has ended, so it holds its own copies of the
        // rule and the flag; a reference to either would dangle.
        rows.push_back({key, changed, kind, [this, rule, selected] {
                            auto* card = new RuleCard(state_, rule, selected);
                            const UUID id = rule.id;
                            connect(card, &RuleCard::tapped, this, [this, id] { select(id); });
                            return card;
                        }});
        // This must come after the row is pushed: the row has copied the key and the builder has
        // copied the rule, so both can now be moved from.
        shown.insert_or_assign(std::move(key), std::pair<Rule, bool>{std::move(rule), selected});
    }
    // Replacing the whole map forgets the cards that are no longer listed. A rule that the filter
    // hides and later shows again therefore counts as changed.
    shownCards_ = std::move(shown);
    list_->setRows(std::move(rows));
}

std::vector<RuleCard*> RulesView::cards() const {
    std::vector<RuleCard*> out;
    // Only rows that exist as widgets are returned, so the result can be shorter than the filtered
    // list.
    for (QWidget* row : list_->builtRows())
        if (auto* card = qobject_cast<RuleCard*>(row)) out.push_back(card);
    return out;
}

void RulesView::refreshDetail() {
    // Looked up in the state's whole list, not the filtered one; hiding a selected rule's detail
    // is thus left to the selection step in rebuildCards.
    const auto rule = selectedRule(state_.rules(), selectedRuleID_);
    if (!rule) {
        detailColumn_->showEmpty();
        // Cleared so that the next selection builds a new detail instead of updating one that is
        // no longer shown.
        detail_ = nullptr;
    } else if (detail_ && detail_->rule().id == rule->id) {
        // The same rule with new content is updated in place, so the widget survives a change of
        // state; only another identifier leads to a new detail.
        detail_->setRule(*rule);
    } else {
        detail_ = new RuleDetail(state_, *rule, detailColumn_->surface());
        detailColumn_->showDetail(detail_);
    }
}

}  // namespace quorrin
