#include "daemon/Service/ESBridgeReports.hpp"

#include "daemon/Service/DaemonPaths.hpp"
#include "Shared/Core/ProtectionInterruptionText.hpp"
#include "Shared/EndpointSecurity/ESAttribution.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin {

std::optional<std::pair<std::string, std::string>> ESBridgeReports::catalogName(const std::string& identifier) {
    if (auto sig = AIAppCatalog::signature(identifier)) return std::make_pair(sig->name, sig->iconSymbol);
    return std::nullopt;
}

void ESBridgeReports::add(const ActivityEventRecord& record) const {
    if (context_.env.add) context_.env.add(record);
}

void ESBridgeReports::report(const std::vector<ESFileEvent>& fresh) {
    std::vector<ESFileEvent> toolEvents;
    for (const auto& e : fresh)
        if (e.kind == ESFileEvent::Kind::launch || e.kind == ESFileEvent::Kind::exit) toolEvents.push_back(e);
    std::vector<ESFileEvent> shown;
    {
        std::lock_guard g(context_.lock);
        shown = sessions_.receive(toolEvents, context_.wallNow());
    }
    for (const auto& e : shown) reportTool(e);
    for (const auto& e : fresh) {
        if (e.byEndpointSecurity) continue;  // kept for ownChanges only
        if (e.kind == ESFileEvent::Kind::create && e.destination) {
            reportLink(e);
            continue;
        }
        if (e.kind != ESFileEvent::Kind::blocked && e.kind != ESFileEvent::Kind::allowed) continue;
        // A journal an AI tool removed or replaced is rewritten before its record is added
        // (checking costs one status read when the journal is intact).
        if (e.kind == ESFileEvent::Kind::blocked && e.path.ends_with("/events.jsonl") && context_.env.journalTouched)
            context_.env.journalTouched();
        reportAnswered(e);
    }
}

void ESBridgeReports::reportLost(std::int64_t count) {
    ActivityEventRecord r;
    r.timestamp = context_.wallNow();
    r.appName = "Quorrin";
    r.appIconSymbol = "exclamationmark.shield";
    r.kindRaw = "Exécution process";
    r.target = "Protection";
    r.details = std::to_string(count) + std::string(ProtectionInterruptionText::lostSuffix);
    r.severityRaw = "warning";
    add(r);
    context_.logger.error("[es] {} événements perdus : écartés par le programme Endpoint Security avant leur lecture",
                          {pub(count)});
}

void ESBridgeReports::reportTool(const ESFileEvent& event) {
    if (!event.tool) return;
    auto sig = AIAppCatalog::signature(*event.tool);
    if (!sig) return;
    ActivityEventRecord r;
    r.timestamp = event.time;
    r.appName = sig->name;
    r.appIconSymbol = sig->iconSymbol;
    r.bundleIdentifier = *event.tool;
    r.kindRaw = "Exécution process";
    r.target = sig->name;
    r.facts = ActivityFacts{.action = event.kind == ESFileEvent::Kind::launch ? ActivityFacts::Action::launch
                                                                              : ActivityFacts::Action::exit};
    r.severityRaw = "info";
    add(r);
}

std::string ESBridgeReports::shownPath(const std::string& path) const {
    return DaemonPaths::homeRelative(path, context_.env.home);
}

ActivityFacts ESBridgeReports::answeredFacts(const ESFileEvent& event) {
    using Outcome = ActivityFacts::Outcome;
    const bool allowed = event.kind == ESFileEvent::Kind::allowed;
    ActivityFacts facts{.action = ActivityFacts::Action::access, .outcome = allowed ? Outcome::allowed : Outcome::refused};
    if (!event.refusal) return facts;  // told by a program that names neither
    if (auto operation = ActivityFacts::operationFrom(event.refusal->operation))
        facts.operations.push_back(*operation);
    // The reason as the root program gave it (its stable name); the outcome says the rest.
    const std::string& reason = event.refusal->reason;
    if (!reason.empty()) facts.reason = reason;
    if (allowed) return facts;
    // A change put back is what the user finds: it comes first, and so does one that could not
    // be (it stays done, whatever refused it). Then a refusal nobody chose:
    // the question closed unanswered or answered too late, no app of the user's was there to
    // ask, the one that held it went, or the root program stopped or ended before any answer.
    if (event.refusal->undone)
        facts.outcome = Outcome::undone;
    else if (event.refusal->notUndone)
        facts.outcome = Outcome::notUndone;
    else if (reason == "no-answer-in-time" || reason == "nobody-to-ask" || reason == "observer-gone" ||
             reason == "app-gone" || reason == "answered-too-late" || reason == "earlier-instance" ||
             reason == "stopping")
        facts.outcome = Outcome::unanswered;
    return facts;
}

void ESBridgeReports::reportAnswered(const ESFileEvent& event) {
    ActivityFacts facts = answeredFacts(event);
    {
        // One record per tool, file, operation, outcome and reason within the minute: a tool's
        // run reading a file a hundred times under a permission is one record, and an access
        // refused by the user, then unanswered, two.
        std::string what = facts.operations.empty() ? "" : ActivityFacts::rawValue(facts.operations.front());
        what.append("|").append(ActivityFacts::rawValue(facts.outcome)).append("|").append(facts.reason.value_or(""));
        std::lock_guard g(context_.lock);
        if (!blockedReports_.shouldReport(event.tool, event.path, event.time, what)) return;
    }
    ActivityEventRecord r = accessRecord(event);
    r.facts = std::move(facts);
    // What the user let through is the user's decision: neutral, neither an alert nor a refusal.
    const bool allowed = r.facts->outcome == ActivityFacts::Outcome::allowed;
    r.severityRaw = allowed ? "info" : "critical";
    add(r);
    if (!allowed)
        context_.logger.notice({{"event", "access-refused"},
                                {"app", r.appName},
                                {"tool", r.bundleIdentifier},
                                {"target", r.target}},
                               "[es] accès refusé (mode Protection) : {} → {}", {pub(r.appName), pub(r.target)});
}

ActivityEventRecord ESBridgeReports::accessRecord(const ESFileEvent& event) const {
    ESOrigin origin = ESAttribution::origin(event, catalogName);
    ActivityEventRecord r;
    if (origin.appName.empty()) {
        origin = ESOrigin{ESAttribution::unknownAppName, origin.bundleIdentifier, ESAttribution::unknownAppIcon};
        r.origin = ActivityEventRecord::Origin::unknown;
    }
    r.timestamp = event.time;
    r.appName = origin.appName;
    r.appIconSymbol = origin.iconSymbol;
    r.bundleIdentifier = origin.bundleIdentifier;
    r.kindRaw = "Accès zone sensible";
    r.target = shownPath(event.path);
    return r;
}

void ESBridgeReports::reportLink(const ESFileEvent& event) {
    ActivityEventRecord r = accessRecord(event);
    const std::string link = shownPath(*event.destination);
    r.facts = ActivityFacts{.action = ActivityFacts::Action::link, .other = link};
    r.severityRaw = event.tool ? "critical" : "warning";
    add(r);
    context_.logger.notice("[es] lien vers un fichier surveillé : {} → {}", {pub(r.appName), pub(link)});
}

}  // namespace quorrin
