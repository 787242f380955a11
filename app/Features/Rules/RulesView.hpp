#pragma once
// The "Règles" screen: header with "Nouvelle règle", three counters, the filter, the column
// of rule cards and, beside it, the selected rule's detail or an invitation to select one.
// It reads the rules from the app-wide state and redraws whenever the state changes.
#include <QWidget>

#include <optional>
#include <vector>

#include "app/Features/Rules/RulesScreenLogic.hpp"

class QPushButton;
class QVBoxLayout;

namespace quorrin {

class AddRuleSheet;
class AppState;
class DetailColumn;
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
    // "Règles totales", "Actives", "Action Bloquer".
    const std::vector<DSMetricTile*>& counters() const { return tiles_; }
    SegmentedPicker* filterPicker() const { return filterPicker_; }
    const std::vector<RuleCard*>& cards() const { return cards_; }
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
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<RuleCard*> cards_;
    std::vector<Rule> shownRules_;  // the list the cards were built from
    DetailColumn* detailColumn_ = nullptr;
    RuleDetail* detail_ = nullptr;
    AddRuleSheet* addSheet_ = nullptr;
};

}  // namespace quorrin
