#pragma once
// One rule in the list column of the rules screen: the trigger tile, the name (with the
// "Désactivée" badge of a disabled rule) and description, the enable switch, the three
// "Quand" / "Pour" / "Alors" lines, and the foot with "Bientôt disponible" and the priority.
// A disabled rule's card is drawn at 65 % opacity. A click anywhere but on the switch is
// reported as `tapped`.
#include <QWidget>

class QBoxLayout;

#include <vector>

#include "app/Models/Rule.hpp"

class QCheckBox;

namespace quorrin {

class AppState;
struct RuleBadge;
class DSLabel;
class DSStatusBadge;
struct Rule;
class RoundedBox;
class SymbolTile;

// A rule's badge as a design-system badge.
DSStatusBadge* ruleBadgeView(const RuleBadge& badge, QWidget* parent);
// Sets a rule's switch as `RulePresentation::switchState` says, with the reason when it
// cannot be changed.
void applyRuleSwitch(QCheckBox* ruleSwitch, const Rule& rule);

class RuleCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 14;
    static constexpr double kDisabledOpacity = 0.65;

    RuleCard(AppState& state, const Rule& rule, bool isSelected, QWidget* parent = nullptr);

    const Rule& rule() const { return rule_; }
    bool isSelected() const { return isSelected_; }
    // 0.65 for a disabled rule, 1 otherwise.
    double cardOpacity() const;

    SymbolTile* triggerTile() const { return tile_; }
    DSLabel* nameLabel() const { return name_; }
    DSLabel* descriptionLabel() const { return description_; }      // none without a description
    DSStatusBadge* disabledBadge() const { return disabledBadge_; }  // none for an enabled rule
    QCheckBox* enableSwitch() const { return switch_; }
    // The three lines: each has its label (capitals) and its value as DSLabels.
    const std::vector<RoundedBox*>& taglines() const { return taglines_; }
    DSStatusBadge* soonBadge() const { return soonBadge_; }  // none for an operational rule
    DSStatusBadge* priorityBadge() const { return priorityBadge_; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The "Quand / Pour / Alors" cells side by side while each holds its longest word,
    // one above the other in a narrower card: a word is never cut.
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppState& state_;
    Rule rule_;
    bool isSelected_;
    bool pressed_ = false;
    SymbolTile* tile_ = nullptr;
    DSLabel* name_ = nullptr;
    DSLabel* description_ = nullptr;
    DSStatusBadge* disabledBadge_ = nullptr;
    QCheckBox* switch_ = nullptr;
    std::vector<RoundedBox*> taglines_;
    QBoxLayout* logic_ = nullptr;
    int sideBySideWidth_ = 0;  // the least width that holds the cells side by side
    DSStatusBadge* soonBadge_ = nullptr;
    DSStatusBadge* priorityBadge_ = nullptr;
};

}  // namespace quorrin
