#pragma once
// What the event detail pane says about one activity event, without its widgets: the tabs,
// the observed facts, the context sentence, the rule a user can make from the event and
// the alert the event raised.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/ActivityEventRecord.hpp"
#include "app/Features/Rules/AddRuleForm.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Models/SecurityAlert.hpp"

namespace quorrin {

enum class DetailTab { details, assessment };

template <>
struct RawValues<DetailTab> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<DetailTab, std::string_view>, 2> table{{
        {DetailTab::details, "Détails"},
        {DetailTab::assessment, "Évaluation"},
    }};
};

std::string_view icon(DetailTab tab);

struct EventDetailLogic {
    EventDetailLogic() = delete;

    // One line of "Faits observés": a label (localisation key) and its value, shown as given.
    struct Fact {
        std::string label;
        std::string value;
        bool selectable = true;
        bool operator==(const Fact&) const = default;
    };

    // Type, time stamp, originating app, and the details when the event has some.
    static std::vector<Fact> facts(const ActivityEvent& event);
    // Whether the event came from no known application (facts then carry a banner).
    static bool isUnattributed(const ActivityEvent& event) { return event.origin == ActivityEventRecord::Origin::unknown; }
    // What this kind of event usually means, in the current language.
    static std::string contextDescription(const ActivityEvent& event);
    // How a question about an access ended, when it ended otherwise than by the rules: what
    // the user answered, or why nobody did ("vous avez refusé", "Quorrin a été fermé avant
    // votre réponse"…), by the root program's reason; nothing for a reason with no words.
    static std::optional<std::string> questionEnd(const ActivityFacts& facts);
    // The suggested name and trigger of a rule made from the event.
    static AddRulePrefill rulePrefill(const ActivityEvent& event);
    // The alert this event raised, when it is among `alerts`.
    static std::optional<SecurityAlert> linkedAlert(const ActivityEvent& event, const std::vector<SecurityAlert>& alerts);
    // Whether the "Évaluation" tab carries the event's severity dot.
    static bool showsSeverityDot(const ActivityEvent& event) { return event.severity != DSStatusKind::info; }

    // The ignore action: its title, whether it can run, and the footnote shown without alert.
    static std::string ignoreTitle(const std::optional<SecurityAlert>& alert);
    // Why the event's alert has another severity than the event (a rule of high priority
    // raised it); nothing when they agree or there is no alert.
    static std::optional<std::string> alertSeverityNote(const ActivityEvent& event,
                                                        const std::optional<SecurityAlert>& alert);
    static bool canIgnore(const std::optional<SecurityAlert>& alert);
    // The assessment weighs what an app did: an event of no known origin has none to weigh.
    static bool offersAssessment(const ActivityEvent& event) { return !isUnattributed(event); }
    // A rule can be made from the event only where rules act (paths and zone categories).
    static bool offersRule(const ActivityEvent& event) { return rulePrefill(event).trigger.isOperational(); }
};

}  // namespace quorrin
