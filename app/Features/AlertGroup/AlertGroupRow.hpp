#pragma once
// One line of the alert list, standing for an alert group: the app symbol marked with the
// severity, the target (cut at its head) or the title, the age of the newest alert, the
// status menu, a second line that explains the alert, and badges for the number of
// occurrences and a closed status. Read as one sentence; offers the status actions as
// accessibility actions too. A closed group is drawn faded.
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/AppState/AlertGroup.hpp"
#include "app/Features/AlertGroup/AlertGroupLogic.hpp"

class QAction;
class QMenu;

namespace quorrin {

class AppState;
class DSLabel;
class DSStatusBadge;
class DetailElidedLabel;
class RelativeAgeText;

// The "ellipsis.circle" menu of a group's status actions.
class AlertActionsMenu : public QToolButton {
    Q_OBJECT
public:
    AlertActionsMenu(AppState& state, const AlertGroup& group, QWidget* parent = nullptr);
    // The items, in order.
    std::vector<QAction*> items() const;

private:
    AppState& state_;
    AlertGroup group_;
    QMenu* menu_;
};

class AlertGroupRow : public QWidget {
    Q_OBJECT
public:
    static constexpr double kClosedOpacity = 0.6;

    // `now` gives the instant of the spoken age (the live clock by default).
    AlertGroupRow(AppState& state, const AlertGroup& group, bool isSelected, QWidget* parent = nullptr,
                  std::function<double()> now = {});

    const AlertGroup& group() const { return group_; }
    bool isSelected() const { return isSelected_; }
    bool isClosed() const { return AlertGroupLogic::isClosed(group_.latest().status); }
    double drawnOpacity() const;
    // The sentence assistive technologies read, recomputed for the current time.
    QString spokenLabel() const;
    // The accessibility actions (the status actions), in order.
    std::vector<QAction*> accessibilityActions() const { return accessibilityActions_; }

    QWidget* appChip() const { return chip_; }
    // The first line: the target (head-truncated) or the title.
    DetailElidedLabel* targetLabel() const { return target_; }
    DSLabel* titleLabel() const { return title_; }
    RelativeAgeText* ageLabel() const { return age_; }
    AlertActionsMenu* actionsMenu() const { return menu_; }
    DSLabel* secondLine() const { return second_; }
    DSStatusBadge* countBadge() const { return countBadge_; }
    DSStatusBadge* statusBadge() const { return statusBadge_; }

private:
    AppState& state_;
    AlertGroup group_;
    bool isSelected_;
    std::function<double()> now_;
    std::vector<QAction*> accessibilityActions_;
    QWidget* chip_ = nullptr;
    DetailElidedLabel* target_ = nullptr;
    DSLabel* title_ = nullptr;
    RelativeAgeText* age_ = nullptr;
    AlertActionsMenu* menu_ = nullptr;
    DSLabel* second_ = nullptr;
    DSStatusBadge* countBadge_ = nullptr;
    DSStatusBadge* statusBadge_ = nullptr;
};

}  // namespace quorrin
