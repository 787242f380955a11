/*
 * Supplies the activity screen's detail widgets through three lambdas that each allocate a new
 * widget for the state and the event or group given; they pass no parent, so the caller has to
 * place or delete the result.
 */
#include "app/Features/EventDetail/ActivityDetailViews.hpp"

#include "app/Features/AlertGroup/AlertGroupDetail.hpp"
#include "app/Features/AlertGroup/AlertGroupRow.hpp"
#include "app/Features/EventDetail/ActivityEventDetail.hpp"

namespace quorrin {

ActivityComponents activityDetailViews() {
    ActivityComponents c;
    c.eventDetail = [](AppState& state, const ActivityEvent& event) -> QWidget* {
        return new ActivityEventDetail(state, event);
    };
    c.alertGroupDetail = [](AppState& state, const AlertGroup& group) -> QWidget* {
        return new AlertGroupDetail(state, group);
    };
    c.alertGroupRow = [](AppState& state, const AlertGroup& group, bool isSelected) -> QWidget* {
        return new AlertGroupRow(state, group, isSelected);
    };
    return c;
}

}  // namespace quorrin
