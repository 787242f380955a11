/*
 * Passes a click to the handler, or parks it in a single slot that a newer click overwrites.
 */
#include "app/Services/NotificationClickRouter.hpp"

namespace quorrin {

void NotificationClickRouter::setHandler(Handler handler) {
    handler_ = std::move(handler);
    if (handler_ && pending_) {
        // The slot is emptied before the call, so a handler that sets another handler does not get
        // the same click delivered again.
        const UUID id = *pending_;
        pending_.reset();
        handler_(id);
    }
}

void NotificationClickRouter::click(const UUID& id) {
    if (handler_)
        handler_(id);
    else
        pending_ = id;
}

}  // namespace quorrin
