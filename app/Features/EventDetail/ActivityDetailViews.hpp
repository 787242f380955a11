#pragma once
// The activity screen's views of an event and of alert groups: the event detail pane, the
// alert-group detail pane and the alert-group row, as factories for ActivityComponents.
// The app installs them once at launch: ActivityComponents::setShared(activityDetailViews()).
#include "app/Features/Activity/ActivityComponents.hpp"

namespace quorrin {

ActivityComponents activityDetailViews();

}  // namespace quorrin
