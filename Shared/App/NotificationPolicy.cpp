/*
 * Decides whether an hour is quiet by comparing it with the range's two ends.
 */
#include "Shared/App/NotificationPolicy.hpp"

namespace quorrin {

bool NotificationPolicy::isQuiet(int hour, bool enabled, int start, int end) {
    if (!enabled || start == end) return false;
    if (start < end) return start <= hour && hour < end;
    // From 22 to 7, hour 23 passes the first test and 3 the second.
    return hour >= start || hour < end;
}

}  // namespace quorrin
