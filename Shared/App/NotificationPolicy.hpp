#pragma once
// The quiet-hours rule of alert notifications.
namespace quorrin {

struct NotificationPolicy {
    // Quiet from `start` (included) to `end` (excluded), hours of the day 0 to 23; a range
    // with `start` after `end` runs across midnight. Never quiet when disabled or when
    // `start` equals `end`.
    static bool isQuiet(int hour, bool enabled, int start, int end);
};

}  // namespace quorrin
