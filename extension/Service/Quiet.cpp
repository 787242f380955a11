// The quiet of the authorisation client: while no AI tool's run exists, the protected
// folders' opens and reads are not held by the kernel at all, so that the user's own work
// there costs nothing; every program's execution is held instead, and one that could start a
// run brings the holding back before it runs (es::QuietWatch): an interpreter whose arguments
// start none, read at its hold (a script's "#!" line included), lifts nothing, and one whose
// could not be read lets the
// accesses go again as soon as its start is reported and turns out no run (knownNoRun).
//
// Where the executions' holding is kept through a restart, it lasts for as long as anything is
// protected, runs or not (the client is never "loud" then, but watching): a process whose
// execution starts a run is put in its run's group before it runs (see startsRun), so that
// what it makes from its first instruction on is the run's, however late its start is read.
#include <algorithm>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "Shared/EndpointSecurity/ESPath.hpp"
#include "Shared/EndpointSecurity/ESToolRules.hpp"

namespace quorrin {
namespace {

// How long the executions are watched, with no run and nothing unknown, before the
// accesses are let go: the process events of what started before the watch are handled by
// then (checked too).
constexpr Seconds settle{1.0};
// How long an execution that lifted the quiet waits for its process events before it is
// looked at in /proc.
constexpr Seconds candidateWait{1.0};

MonoTime plus(MonoTime t, Seconds s) { return t + std::chrono::duration_cast<MonoTime::duration>(s); }

bool protecting(Extension& ext) {
    std::lock_guard g(ext.protectLock);
    return !ext.appliedFilter.prefixes.empty();
}

// Drops the executions that lifted the quiet once they are known: their process events
// handled (a run they started is tracked by then), or their process gone. One still running
// whose program is a tool's while no run is tracked (its start reported late, or lost) stays,
// and keeps the accesses held, until it ends.
bool candidatesLeft(Extension& ext, MonoTime now) {
    std::map<pid_t, MonoTime> candidates;
    {
        std::lock_guard g(ext.quietLock);
        candidates = ext.quietCandidates;
    }
    std::vector<pid_t> known;
    for (const auto& [pid, at] : candidates) {
        if (now < plus(at, candidateWait)) continue;
        if (ext.env.backend && !ext.env.backend->processEventsHandledUpTo(plus(at, candidateWait))) continue;
        if (auto pa = programAndArguments(ext, pid); pa && identifyProcess(ext, pid, pa->program, pa->arguments) &&
                                                   ext.tools.trackedCount() == 0)
            continue;
        known.push_back(pid);
    }
    std::lock_guard g(ext.quietLock);
    for (pid_t pid : known)
        if (auto it = ext.quietCandidates.find(pid); it != ext.quietCandidates.end() && it->second == candidates[pid])
            ext.quietCandidates.erase(it);
    return !ext.quietCandidates.empty();
}

// Executions watched from `now` on; one that comes while that is being done counts as one
// since (its flag is cleared first).
void watchAnew(Extension& ext, es::Client& client, MonoTime now) {
    {
        std::lock_guard g(ext.quietLock);
        ext.quietLiftedSinceWatch = false;
    }
    if (client.setQuiet(es::QuietState::watching) == es::QuietState::watching) ext.quietWatchingSince = now;
}

}  // namespace

void watchForQuiet(Extension& ext) {
    auto client = ext.sharedAuthClient;
    if (!client) return;
    // On the source's reading thread: no log, no file, one short lock.
    client->setQuietWatch(es::QuietWatch{
        [raw = &ext](pid_t process, std::string_view program, int file) {
            return mayStartRun(*raw, process, program, file);
        },
        [raw = &ext](pid_t process, const std::string& program, std::uint64_t lift) {
            // What the execution writes is heard before it runs.
            resumeWrites(*raw);
            raw->quietLifts.fetch_add(1, std::memory_order_relaxed);
            std::lock_guard g(raw->quietLock);
            raw->quietCandidates.insert_or_assign(process, raw->monoNow());
            raw->quietLiftedBy = program;
            raw->quietLastLift = std::max(raw->quietLastLift, lift);
            raw->quietLiftedSinceWatch = true;
        },
        [raw = &ext](pid_t process, std::string_view program, int file, const std::vector<std::string>& arguments,
                     const es::QuietWatch::Environment& environment) {
            return startsRun(*raw, process, program, file, arguments, environment);
        },
        [raw = &ext](pid_t process, int file) { return openedToolCode(*raw, process, file); },
        [raw = &ext](pid_t process) { return runStartedAtExecution(*raw, process); }});
}

void holdExecutions(Extension& ext) {
    auto client = ext.sharedAuthClient;
    if (!client || !client->executionsKept() || client->quietState() != es::QuietState::loud) return;
    // Counted as a lift: the quiet waits for a watch begun after this one (keepQuiet).
    if (client->setQuiet(es::QuietState::watching) != es::QuietState::watching) return;
    std::lock_guard g(ext.quietLock);
    ext.quietLiftedSinceWatch = true;
}

void leaveQuiet(Extension& ext, const std::string& why) {
    auto client = ext.sharedAuthClient;
    if (!client) return;
    std::lock_guard turn(ext.quietTurn);
    const auto state = client->quietState();
    if (state != es::QuietState::quiet && state != es::QuietState::watching) return;
    ext.quietRunSinceQuiet = true;
    // The accesses held again; the executions too where they are kept through a restart.
    if (!client->executionsKept()) client->setQuiet(es::QuietState::loud);
    else if (state == es::QuietState::quiet) client->setQuiet(es::QuietState::watching);
    if (state == es::QuietState::quiet || ext.quietWasQuiet)
        unfoldedLog().notice({{"event", "accesses-held-again"}, {"cause", "launch"}},
                             "accès aux dossiers protégés retenus de nouveau : {}", {pub(why)});
    ext.quietWasQuiet = false;
}

void knownNoRun(Extension& ext, pid_t pid, MonoTime at) {
    auto client = ext.sharedAuthClient;
    if (!client || at == MonoTime{}) return;
    std::uint64_t lastLift = 0;
    {
        std::lock_guard g(ext.quietLock);
        auto it = ext.quietCandidates.find(pid);
        // An event from before that execution was held says nothing of it.
        if (it == ext.quietCandidates.end() || at < it->second) return;
        ext.quietCandidates.erase(it);
        if (!ext.quietCandidates.empty()) return;
        lastLift = ext.quietLastLift;
    }
    std::lock_guard turn(ext.quietTurn);
    if (!protecting(ext) || ext.tools.trackedCount() > 0 || ext.runGroups.runCount() > 0 || ext.quietRunSinceQuiet)
        return;
    // The source refuses when an execution lifted the quiet since the last one told here.
    if (client->resumeQuiet(lastLift) != es::QuietState::quiet) return;
    if (!ext.quietWasQuiet)
        unfoldedLog().notice(logEvent("accesses-let-go"),
                             "aucun outil IA en cours : accès aux dossiers protégés de nouveau laissés au noyau");
    ext.quietWasQuiet = true;
}

void keepQuiet(Extension& ext) {
    // The runs' writes are heard while one exists.
    watchWrites(ext, ext.tools.trackedCount() > 0 || ext.runGroups.runCount() > 0);
    auto client = ext.sharedAuthClient;
    if (!client) return;
    std::lock_guard turn(ext.quietTurn);
    const MonoTime now = ext.monoNow();
    auto state = client->quietState();
    if (state == es::QuietState::unavailable) {
        if (!ext.quietUnavailableLogged)
            unfoldedLog().notice("accès aux dossiers protégés retenus même sans outil IA en cours : silence indisponible ici");
        ext.quietUnavailableLogged = true;
        return;
    }
    // Lifted by an execution since last seen quiet; one known within a moment (knownNoRun)
    // lets the accesses go again before anyone needs telling.
    std::string liftedBy;
    bool lifted = false, fresh = false;
    {
        std::lock_guard g(ext.quietLock);
        lifted = ext.quietLiftedSinceWatch;
        liftedBy = ext.quietLiftedBy;
        fresh = !ext.quietCandidates.empty() &&
                std::all_of(ext.quietCandidates.begin(), ext.quietCandidates.end(),
                            [&](const auto& c) { return now < plus(c.second, candidateWait); });
    }
    if (ext.quietWasQuiet && state == es::QuietState::watching && !fresh) {
        unfoldedLog().notice({{"event", "accesses-held-again"}, {"cause", "execution"}},
                             "accès aux dossiers protégés retenus de nouveau : exécution de {}",
                             {pub(espath::lastComponent(liftedBy))});
        ext.quietWasQuiet = false;
    }

    if (ext.tools.trackedCount() == 0 && ext.runGroups.runCount() > 0) ext.runGroups.sweep();
    const bool runs = ext.tools.trackedCount() > 0 || ext.runGroups.runCount() > 0;
    const bool unknown = candidatesLeft(ext, now);
    if (!protecting(ext)) {
        if (state == es::QuietState::watching || state == es::QuietState::quiet) client->setQuiet(es::QuietState::loud);
        ext.quietWasQuiet = false;
        // Folders protected meanwhile found the executions held and left them so: held again.
        if (protecting(ext)) holdExecutions(ext);
        return;
    }
    // Where their holding would not outlive a killed program (its release could wait for an
    // access a kept group holds, for ever), the executions are let go while a run exists.
    const bool alwaysHeld = client->executionsKept();
    if (runs && !alwaysHeld) {
        if (state == es::QuietState::watching || state == es::QuietState::quiet) client->setQuiet(es::QuietState::loud);
        if (state == es::QuietState::quiet)
            unfoldedLog().notice({{"event", "accesses-held-again"}, {"cause", "tool-run"}},
                                 "accès aux dossiers protégés retenus de nouveau : outil IA en cours");
        ext.quietWasQuiet = false;
        ext.quietRunSinceQuiet = true;
        return;
    }
    // Protecting: the executions are held, whatever else holds.
    if (state == es::QuietState::loud) {
        if (!unknown || alwaysHeld) watchAnew(ext, *client, now);
        return;
    }
    if (runs) {
        // Watched anew each turn: the second of watching before the quiet starts when the
        // last run has ended.
        watchAnew(ext, *client, now);
        ext.quietRunSinceQuiet = true;
        if (state == es::QuietState::quiet)
            unfoldedLog().notice({{"event", "accesses-held-again"}, {"cause", "tool-run"}},
                                 "accès aux dossiers protégés retenus de nouveau : outil IA en cours");
        ext.quietWasQuiet = false;
        return;
    }
    // An execution not known yet keeps the executions watched and the accesses held.
    if (unknown) return;
    switch (state) {
        case es::QuietState::unavailable:
        case es::QuietState::loud:
            return;
        case es::QuietState::watching:
            if (lifted) {
                // Watched anew from now: what that execution started is known by the next turn.
                watchAnew(ext, *client, now);
                return;
            }
            if (now < plus(ext.quietWatchingSince, settle)) return;
            if (ext.env.backend && !ext.env.backend->processEventsHandledUpTo(ext.quietWatchingSince)) return;
            if (client->setQuiet(es::QuietState::quiet) == es::QuietState::quiet) {
                unfoldedLog().notice(
                    logEvent("accesses-let-go"),
                    "aucun outil IA en cours : accès aux dossiers protégés laissés au noyau, lancements de programmes "
                    "surveillés");
                ext.quietWasQuiet = true;
                ext.quietRunSinceQuiet = false;
            }
            return;
        case es::QuietState::quiet:
            // Filesystems mounted since have their executions watched too.
            client->setQuiet(es::QuietState::quiet);
            return;
    }
}

}  // namespace quorrin
