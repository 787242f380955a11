/*
 * Turns a non-empty autostart variable in the environment into login-item data on the launch
 * event; unset or empty leaves a plain open event without data.
 */
#include "app/Entry/LaunchEvent.hpp"

#include <cstdlib>

namespace quorrin {

std::optional<LaunchEvent> LaunchEvent::current() {
    LaunchEvent event;
    const char* autostart = std::getenv("DESKTOP_AUTOSTART_ID");
    if (autostart && *autostart) event.propertyData = launchedAsLoginItem;
    return event;
}

bool LaunchEvent::isLoginItemLaunch(const std::optional<LaunchEvent>& event) {
    return event && event->eventID == openApplication && event->propertyData == launchedAsLoginItem;
}

}  // namespace quorrin
