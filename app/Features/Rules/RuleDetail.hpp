#pragma once
// The selected rule in the detail column: a header card (tile, name, description, the
// priority, action and state badges, and the switch "Règle activée"), the logic card with
// its notes, the statistics card (creation date, priority) and the actions card, where only
// "Supprimer" can be pressed. `setRule` shows a new state of the same rule in place.
#include <QScrollArea>

#include <vector>

#include "app/Models/Rule.hpp"

class QCheckBox;
class QPushButton;

namespace quorrin {

class AppState;
class DSLabel;
class DSStatusBadge;

class RuleDetail : public QScrollArea {
    Q_OBJECT
public:
    RuleDetail(AppState& state, const Rule& rule, QWidget* parent = nullptr);

    const Rule& rule() const { return rule_; }
    // Shows another state of the rule (same identifier), keeping the scroll position.
    void setRule(const Rule& rule);

    DSLabel* nameLabel() const { return name_; }
    DSLabel* descriptionLabel() const { return description_; }  // none without a description
    // Priority, action and state badges, in this order.
    const std::vector<DSStatusBadge*>& badges() const { return badges_; }
    QCheckBox* enableSwitch() const { return switch_; }
    // The three "QUAND" / "POUR" / "ALORS" values.
    const std::vector<DSLabel*>& logicValues() const { return logicValues_; }
    const std::vector<DSLabel*>& notes() const { return notes_; }
    // Statistics rows: label and value of each.
    const std::vector<std::pair<DSLabel*, DSLabel*>>& statsRows() const { return stats_; }
    QPushButton* deleteButton() const { return delete_; }

private:
    void build();

    AppState& state_;
    Rule rule_;
    DSLabel* name_ = nullptr;
    DSLabel* description_ = nullptr;
    std::vector<DSStatusBadge*> badges_;
    QCheckBox* switch_ = nullptr;
    std::vector<DSLabel*> logicValues_;
    std::vector<DSLabel*> notes_;
    std::vector<std::pair<DSLabel*, DSLabel*>> stats_;
    QPushButton* delete_ = nullptr;
};

}  // namespace quorrin
