#pragma once
// The detail pane of one alert group, beside the alert list: header (title, severity and
// status badges, target), observed facts (last and first occurrence, count, originating
// app), what the alert says, and the monitoring actions that change the status of every
// alert of the group at once. It keeps no state: a group with a newer alert gets a new pane.
#include <QScrollArea>

#include <vector>

#include "app/AppState/AlertGroup.hpp"
#include "app/Features/AlertGroup/AlertGroupLogic.hpp"

class QPushButton;

namespace quorrin {

class AppState;
class DSBanner;
class DSLabel;
class DSStatusBadge;
class DetailFact;

class AlertGroupDetail : public QScrollArea {
    Q_OBJECT
public:
    AlertGroupDetail(AppState& state, const AlertGroup& group, QWidget* parent = nullptr);

    const AlertGroup& group() const { return group_; }
    // Runs one status action for every alert of the group.
    void runAction(const AlertStatusAction& action);

    DSLabel* titleLabel() const { return title_; }
    DSStatusBadge* severityBadge() const { return severityBadge_; }
    DSStatusBadge* statusBadge() const { return statusBadge_; }
    // Absent when the alert has no target.
    DSLabel* targetLabel() const { return target_; }
    const std::vector<DetailFact*>& factRows() const { return facts_; }
    DSBanner* unattributedBanner() const { return unattributed_; }
    DSLabel* bodyLabel() const { return body_; }
    DSLabel* protectionCaption() const { return protectionCaption_; }
    // The offered status actions, in order; the first one is prominent.
    const std::vector<QPushButton*>& actionButtons() const { return actions_; }

private:
    void refresh();

    AppState& state_;
    AlertGroup group_;
    DSLabel* title_ = nullptr;
    DSStatusBadge* severityBadge_ = nullptr;
    DSStatusBadge* statusBadge_ = nullptr;
    DSLabel* target_ = nullptr;
    std::vector<DetailFact*> facts_;
    DSBanner* unattributed_ = nullptr;
    DSLabel* body_ = nullptr;
    DSLabel* protectionCaption_ = nullptr;
    std::vector<QPushButton*> actions_;
};

}  // namespace quorrin
