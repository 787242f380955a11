// What a change of a user's Protection settings files leads to. The settings folder of
// each user with rules from a settings file is guarded (SettingsGuard): a change made by
// a process of an AI tool's run is undone and recorded as a refusal under the tool's name
// (the daemon journals it; for the journal itself the daemon also rewrites it); a change by
// any other process is accepted, which installs rules that were waiting for it, or lifts
// Protection when the accepted setting turns it off. A change of a process that still runs,
// whose run is not known yet, is looked at again as an access would be (lookAgainIn), up to
// the change's deadline: the contents it finds then are judged, as for any change read late.

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"

namespace quorrin {
namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Rules waiting for the accepted settings, or the lift the accepted settings call for.
void applyAccepted(Extension& ext, std::uint32_t user) {
    std::lock_guard g(ext.protectLock);
    if (auto it = ext.pendingRules.find(user); it != ext.pendingRules.end()) {
        if (ext.settingsGuard.matches(user, it->second.protection, it->second.zones)) {
            const auto rules = ESProtectionRules::fromWire(it->second.dictionary, it->second.validFor, ext.wallNow());
            ext.pendingRules.erase(it);
            protectLocked(ext, user, withinLimits(rules).value_or(rules), false);
            return;
        }
    }
    const ESProtectionRules rules = ext.protection.rules(user);
    if (ext.settingsGuard.enabled(user) == false && !rules.paths().empty() && rules.policyFile()) {
        extensionLog().notice({{"event", "protection-lifted"}, {"user", std::to_string(user)}},
                              "réglage coupé, absent ou illisible : protection levée (utilisateur {})", {pub(user)});
        protectLocked(ext, user, ESProtectionRules::off(), true);
    }
}

// The operation a change of a guarded file was, as its refusal names it.
const char* operationOf(ESFileEvent::Kind kind) {
    switch (kind) {
        case ESFileEvent::Kind::create: return "create";
        case ESFileEvent::Kind::unlink: return "remove";
        case ESFileEvent::Kind::rename: return "rename";
        default: return "write";
    }
}

}  // namespace

bool guardSettings(Extension& ext, std::uint32_t user, const std::string& policyFile,
                   const std::optional<std::string>& journal) {
    const std::string folder = folderOf(policyFile);
    if (ext.settingsGuard.guardsAt(user, folder, journal)) return true;
    std::string reason;
    if (!ext.settingsGuard.attach(user, policyFile, journal, &reason)) {
        if (ext.settingsGuard.noteProblem(user, reason))
            extensionLog().error({{"event", "settings-not-guarded"}, {"user", std::to_string(user)}},
                                 "réglages de Protection non gardés : {} ({}) (utilisateur {})",
                                 {priv(folder), pub(reason), pub(user)});
        return false;
    }
    ext.settingsGuard.noteProblem(user, {});
    {
        std::lock_guard g(ext.watchedLock);
        selectWatchedLocked(ext);
    }
    extensionLog().notice({{"event", "settings-guarded"}, {"user", std::to_string(user)}},
                          "réglages de Protection gardés : {}, journal {} (utilisateur {})",
                          {priv(folder), priv(journal.value_or(folder + "/" + std::string(SettingsGuard::journalFile))),
                           pub(user)});
    return true;
}

namespace {

// Whose change it is, once that can be told: a tool's run's (its tool, when known), or
// another process's; a change whose process's run is not known is taken as a tool's and is
// never accepted. Nothing while that run may still come to be known (lookAgainIn: its
// process still running, or the process events before the change not handled yet): the
// change then waits, until its deadline at most.
struct Whose {
    bool byTool = false;
    std::optional<std::string> tool;
    es::AnswerReason why = es::AnswerReason::toolProcess;
};
std::optional<Whose> whoseChange(Extension& ext, const es::Message& message, bool mayWait,
                                 std::optional<Seconds>* again) {
    const auto& token = message.process.token;
    const ESProcessKey key{token.pid, token.pidVersion};
    Whose whose;
    // A process that made a change and ended keeps its tool a short while.
    whose.tool = ext.tools.toolAt(key, monoSeconds(ext.monoNow()));
    if (whose.tool) {
        whose.byTool = true;
        return whose;
    }
    // No process at all: a file found by a walk of the folder, which nobody changed.
    if (token.pid <= 0) return whose;
    // The process events reported before the change were awaited before it reached this
    // queue, up to its deadline; where they are still behind, the change is looked at again
    // off this queue, never waited for here, where they may be handled. A process that ended
    // meanwhile is judged from what the tracker kept of it: a run's process stays its run's
    // for a while after its exit, read or not (forgetEndedToolProcesses), and one it may have
    // forgotten is not known (lineageOf).
    ESLineage lineage = lineageOfChange(ext, message);
    std::optional<ProcessRecord> record;
    if (ext.env.processes) record = ext.env.processes->record(token.pid);
    const bool runs = record && record->startTime == token.pidVersion;
    if (!lineage.known && mayWait && (runs || lineage.unknownBecause == kProcessEventsBehind))
        if ((*again = lookAgainIn(ext, message.seenAt, message.deadline))) return std::nullopt;
    whose.tool = lineage.tool;
    // Refused as an access of that process would be: a tool's, or one of unknown lineage.
    if (!lineage.tool && !lineage.known) {
        whose.why = es::AnswerReason::unknownLineage;
        extensionLog().error(LogFields{{"event", "settings-changed-by-unknown-process"},
                                       {"pid", std::to_string(token.pid)},
                                       {"why", std::string(lineage.unknownBecause)}},
                             "réglages de Protection modifiés par un processus inconnu (pid {}) : non acceptés",
                             {pub(token.pid)});
    }
    whose.byTool = lineage.tool.has_value() || !lineage.known;
    return whose;
}

// A change judged: put back, or accepted, and said.
void settle(Extension& ext, const es::Message& message, const SettingsGuard::Change& change, const Whose& whose) {
    const auto& token = message.process.token;
    const auto& tool = whose.tool;
    const auto why = whose.why;
    const auto outcomes = ext.settingsGuard.handle(change, [&] { return whose.byTool; });
    const auto& log = extensionLog();
    std::set<std::uint32_t> acceptedFor;
    for (const auto& o : outcomes) {
        using What = SettingsGuard::Outcome::What;
        // What became of the change, by name; a tool's change names the tool.
        const auto fields = [&](const char* event) {
            LogFields f{{"event", event}, {"user", std::to_string(o.user)}};
            if (tool) f.items.emplace_back("tool", *tool);
            return f;
        };
        switch (o.what) {
            case What::restored:
            case What::removed:
            case What::failed:
            case What::journal:
                ext.store.add(ext.wallNow(), ESFileEvent::Kind::blocked, o.file, std::nullopt, message.process, tool,
                              std::nullopt, std::nullopt, o.user, false,
                              ESFileEvent::Refusal{operationOf(change.kind), es::rawValue(why), o.what != What::failed,
                                                   o.what == What::failed});
                if (o.what == What::journal)
                    log.notice(fields("journal-restored"),
                               "journal supprimé ou remplacé par un outil IA ({}, pid {}) : le service d'observation le rétablit "
                               "(utilisateur {})",
                               {pub(tool.value_or("")), pub(token.pid), pub(o.user)});
                else if (o.what == What::failed)
                    log.error(fields("settings-not-restored"),
                              "réglages de Protection modifiés par un outil IA ({}, pid {}) : {} non rétabli ({}) ; "
                              "les réglages acceptés restent en vigueur (utilisateur {})",
                              {pub(tool.value_or("")), pub(token.pid), priv(o.file), pub(o.reason), pub(o.user)});
                else
                    log.notice(fields("settings-restored"),
                               "réglages de Protection modifiés par un outil IA ({}, pid {}) : {} rétabli (utilisateur {})",
                               {pub(tool.value_or("")), pub(token.pid), priv(o.file), pub(o.user)});
                break;
            case What::accepted:
                log.notice(fields("settings-accepted"), "réglages de Protection acceptés : {} (utilisateur {})",
                           {priv(o.file), pub(o.user)});
                acceptedFor.insert(o.user);
                break;
            case What::kept:
                log.notice(fields("settings-unreadable"),
                           "réglages de Protection illisibles : {} ({}) ; derniers réglages acceptés gardés (utilisateur {})",
                           {priv(o.file), pub(o.reason), pub(o.user)});
                break;
        }
    }
    for (auto user : acceptedFor) applyAccepted(ext, user);
}

void judgeChange(Extension& ext, const es::MessagePtr& message, const SettingsGuard::Change& change, bool waiting);

// Looks at the change again in `delay`, off the queue of the change's events.
void lookAgainLater(Extension& ext, const es::MessagePtr& message, const SettingsGuard::Change& change, Seconds delay) {
    ext.env.utilityQueue->after(delay, [weak = ext.weak_from_this(), message, change] {
        if (auto e = weak.lock()) judgeChange(*e, message, change, true);
    });
}

// `waiting`: the change waited already. A new one waits only while not too many do (a flood of
// changes is judged as it comes).
void judgeChange(Extension& ext, const es::MessagePtr& message, const SettingsGuard::Change& change, bool waiting) {
    const bool mayWait = ext.env.utilityQueue && (waiting || ext.settingsWaiting.load() < Extension::settingsWaitingLimit);
    std::optional<Seconds> again;
    const auto whose = whoseChange(ext, *message, mayWait, &again);
    if (!whose) {
        if (!waiting) ++ext.settingsWaiting;
        lookAgainLater(ext, message, change, *again);
        return;
    }
    if (waiting) --ext.settingsWaiting;
    settle(ext, *message, change, *whose);
}

}  // namespace

void settingsChanged(Extension& ext, const es::Message& message, const SettingsGuard::Change& change) {
    // A change that nothing depends on the process of (the daemon's appends to its journal,
    // files of the folder that are not guarded) is left alone.
    if (!ext.settingsGuard.judges(change)) return;
    judgeChange(ext, std::make_shared<const es::Message>(message), change, false);
}

}  // namespace quorrin
