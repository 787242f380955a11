#pragma once
// The views the activity screen shows but does not own: the detail pane of an event, the
// detail pane of an alert group and the row of an alert group. The screen builds them
// through these factories; until the real views are installed (setShared), plain
// placeholders stand in for them.
#include <QWidget>

#include <functional>

#include "app/AppState/AlertGroup.hpp"
#include "app/Models/ActivityEvent.hpp"

namespace quorrin {

class AppState;

struct ActivityComponents {
    std::function<QWidget*(AppState&, const ActivityEvent& event)> eventDetail;
    std::function<QWidget*(AppState&, const AlertGroup& group)> alertGroupDetail;
    std::function<QWidget*(AppState&, const AlertGroup& group, bool isSelected)> alertGroupRow;

    // Plain stand-ins: the event's title and target, the group's title and count.
    static ActivityComponents placeholders();
    // What new activity screens use; placeholders until set.
    static const ActivityComponents& shared();
    static void setShared(ActivityComponents components);
};

}  // namespace quorrin
