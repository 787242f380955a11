#pragma once
// The "Règles" screen: header with "Nouvelle règle", three counters, the filter, the column
// of rule cards and, beside it, the selected rule's detail or an invitation to select one.
// It reads the rules from the app-wide state and redraws whenever the state changes.
#include <QWidget>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/Features/Rules/RulesScreenLogic.hpp"

class QPushButton;

namespace quorrin {

class AddRuleSheet;
class AppState;
class DetailColumn;
class DSLazyColumn;
class DSMetricTile;
class RuleCard;
class RuleDetail;
class SegmentedPicker;

class RulesView : public QWidget {
    Q_OBJECT
public:
    explicit RulesView(AppState& state, QWidget* parent = nullptr);

    const std::optional<UUID>& selectedRuleID() const { return selectedRuleID_; }
    RuleFilter filter() const { return filter_; }
    bool showAddSheet() const { return addSheet_ != nullptr; }

    // Choosing a segment, tapping a card and the header button, as the user does.
    void setFilter(RuleFilter filter);
    void select(const UUID& id);
    void openAddSheet();

    QPushButton* newRuleButton() const { return newRule_; }
    // "Règles totales", "Actives". Rules do not block (blocking is set per zone): no count of
    // a block action that nothing applies.
    const std::vector<DSMetricTile*>& counters() const { return tiles_; }
    SegmentedPicker* filterPicker() const { return filterPicker_; }
    // The built cards, in list order: the list builds only the cards near what it shows.
    std::vector<RuleCard*> cards() const;
    RuleDetail* detail() const { return detail_; }  // none while the empty detail is shown
    QWidget* emptyDetail() const;
    AddRuleSheet* addSheet() const { return addSheet_; }

private:
    void refresh();
    void rebuildCards();
    void refreshDetail();

    AppState& state_;
    std::optional<UUID> selectedRuleID_;
    RuleFilter filter_ = RuleFilter::all;
    QPushButton* newRule_ = nullptr;
    std::vector<DSMetricTile*> tiles_;
    SegmentedPicker* filterPicker_ = nullptr;
    DSLazyColumn* list_ = nullptr;
    std::vector<Rule> shownRules_;  // the list the cards were built from
    // What each card shows, by rule id: its rule and whether it is selected.
    std::unordered_map<std::string, std::pair<Rule, bool>> shownCards_;
    DetailColumn* detailColumn_ = nullptr;
    RuleDetail* detail_ = nullptr;
    AddRuleSheet* addSheet_ = nullptr;
};

}  // namespace quorrin
