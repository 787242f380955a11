#pragma once
// A read (or any look) of a file that Protection may hold. While the root program is down,
// the fanotify groups it kept hold every open of the protected folders until a next instance
// answers it (the user's settings and the daemon's journal lie there too), and an open an
// instance took before it was killed waits until a later one closes that instance's groups:
// tens of seconds in a crash loop. So the access runs on a thread of its own and is waited
// for `limit` at most; one still unanswered then is left to its thread and said held, and
// until it ends every call is said held at once, none started beside it: the caller goes on
// with what it knew before, and never more than one thread waits. A call made while another
// caller waits for its access waits for that one too, then accesses the file again (it may
// have changed meanwhile).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Clock.hpp"

namespace quorrin {

class HeldFileAccess {
public:
    // What the access found out about the file at `path` (its bytes, what is wrong with it…).
    using Access = std::function<std::optional<std::string>(const std::string& path)>;
    struct Outcome {
        bool held = false;  // no answer within the limit (or an earlier access still waits): nothing found
        std::optional<std::string> result;
        bool operator==(const Outcome&) const = default;
    };

    HeldFileAccess(Access access, Seconds limit);
    Outcome operator()(const std::string& path);
    // An access is still waiting for its answer.
    bool waiting() const;

private:
    struct State;
    Access access_;
    Seconds limit_;
    std::shared_ptr<State> state_;
};

}  // namespace quorrin
