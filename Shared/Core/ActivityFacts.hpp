#pragma once
// What an activity record says happened, as fields: the action, the operations it concerns,
// how it ended, the zone and the few values its words need. The daemon writes them; each
// screen makes the words in its own language. Records journaled before these fields existed
// carry a French sentence in `details` instead, read by its fixed pieces (DaemonEventText).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct ActivityFacts {
    enum class Action {
        launch,   // an AI tool or app started (the target is its name)
        exit,     // it ended
        access,   // an access Protection judged (one operation)
        change,   // a change seen in a sensitive zone (its operations, in this order)
        grouped,  // `count` changes of a burst, told as one
        folder,   // a zone's folder reported without a precise file
        link,     // a new name made for a watched file (`other`: the new name)
    };
    enum class Operation { read, write, create, modify, remove, rename };
    enum class Outcome {
        done,        // it happened
        refused,     // refused: it did not happen
        undone,      // it had happened and was refused: put back as it was
        unanswered,  // refused because nobody answered the question in time
        allowed,     // an AI tool's access that the user let through (an answer, a permission)
        notUndone,   // it had happened and was refused, but could not be put back: it stays done
    };

    Action action = Action::change;
    std::vector<Operation> operations{};
    Outcome outcome = Outcome::done;
    std::optional<std::string> zone{};     // the zone's display name
    std::optional<std::string> other{};    // change: the old name of a rename; link: the new name
    std::optional<std::int64_t> count{};   // grouped: how many changes
    // access: why it ended so, by the root program's stable reason name ("user-refused",
    // "no-answer-in-time", "answered-too-late", "app-closed", "app-gone", "earlier-instance",
    // "stopping", "answered-once", "tool-exception"…), as that program gave it; none from
    // programs that did not tell.
    std::optional<std::string> reason{};

    bool operator==(const ActivityFacts&) const = default;
    std::size_t hashValue() const;

    // Refused, in any of the four ways (one of them, not undone, left the change done).
    bool refused() const {
        return outcome == Outcome::refused || outcome == Outcome::undone || outcome == Outcome::notUndone ||
               outcome == Outcome::unanswered;
    }
    bool has(Operation operation) const;

    static const char* rawValue(Action action);
    static const char* rawValue(Operation operation);
    static const char* rawValue(Outcome outcome);
    static std::optional<Action> actionFrom(std::string_view raw);
    static std::optional<Operation> operationFrom(std::string_view raw);
    static std::optional<Outcome> outcomeFrom(std::string_view raw);

    // The JSON object of the journal, and the same keys in the XPC dictionary. The outcome is
    // left out when done, the operations when there are none.
    nlohmann::json toJSON() const;
    PlistValue::Dictionary dictionary() const;
    // Nothing when the action or the outcome is not one of the known words, or an operation
    // is not: the record then reads as if it had no facts.
    static std::optional<ActivityFacts> fromJSON(const nlohmann::json& json);
    static std::optional<ActivityFacts> from(const PlistValue& dictionary);
};

}  // namespace quorrin
