#pragma once
// Carries clicked alert notifications to whatever part of the interface has registered to
// open them. A click that arrives while nothing is registered waits (only the last one)
// and is handed over as soon as a handler is set. Main thread only.
#include <functional>
#include <optional>

#include "app/Models/UUID.hpp"

namespace quorrin {

class NotificationClickRouter {
public:
    using Handler = std::function<void(const UUID&)>;

    // Stores the handler; a present handler then receives the pending click, if any.
    void setHandler(Handler handler);
    const Handler& handler() const { return handler_; }
    // Calls the handler at once, or keeps the click for the next handler.
    void click(const UUID& id);

private:
    Handler handler_;
    std::optional<UUID> pending_;
};

}  // namespace quorrin
