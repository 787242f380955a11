// The handler of the authorisation client: judges each access by the rules of the users it
// concerns, answers at once or, in Ask mode, holds it while the user is asked.
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "extension/Service/Answers.hpp"
#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "Shared/EndpointSecurity/ESFileEvent.hpp"
#include "extension/Kernel/Utf8.hpp"

namespace quorrin {
namespace {

using es::EventType;

struct Access {
    std::optional<std::string> target;
    std::optional<std::string> destination;
    bool writes = true;
    std::vector<std::optional<std::uint32_t>> owners;
};

std::string pathOf(const std::optional<es::File>& f) { return f ? es::utf8Repaired(f->path) : std::string(); }
std::optional<std::uint32_t> ownerOf(const std::optional<es::File>& f) {
    if (!f || !f->owner) return std::nullopt;
    return static_cast<std::uint32_t>(*f->owner);
}
std::string joinedOf(const std::optional<es::NewPath>& p) {
    if (!p) return {};
    es::NewPath repaired{es::File{es::utf8Repaired(p->directory.path), p->directory.owner}, es::utf8Repaired(p->name)};
    return repaired.joined();
}

Access accessOf(const es::Message& m) {
    const es::Event& e = m.event;
    Access a;
    switch (m.type) {
        case EventType::authOpen:
            a.target = pathOf(e.file);
            a.writes = (e.openFlags & es::openWrite) != 0;
            a.owners = {ownerOf(e.file)};
            break;
        case EventType::authCreate:
            if (e.file) {
                a.target = pathOf(e.file);
                a.owners = {ownerOf(e.file)};
            } else {
                a.target = joinedOf(e.newPath);
            }
            break;
        case EventType::authRename:
        case EventType::authCopyfile:
            a.target = pathOf(e.file);
            a.owners = {ownerOf(e.file)};
            if (e.other) {
                a.destination = pathOf(e.other);
                a.owners.push_back(ownerOf(e.other));
            } else {
                a.destination = joinedOf(e.newPath);
            }
            break;
        case EventType::authLink:
        case EventType::authClone:
            a.target = pathOf(e.file);
            a.destination = joinedOf(e.newPath);
            a.owners = {ownerOf(e.file)};
            break;
        case EventType::authExchangedata:
            a.target = pathOf(e.file);
            a.destination = pathOf(e.other);
            a.owners = {ownerOf(e.file), ownerOf(e.other)};
            break;
        case EventType::authUnlink:
        case EventType::authTruncate:
        case EventType::authSetmode:
        case EventType::authSetowner:
        case EventType::authSetflags:
        case EventType::authSetacl:
        case EventType::authSetattrlist:
        case EventType::authSetextattr:
        case EventType::authDeleteextattr:
            a.target = pathOf(e.file);
            a.owners = {ownerOf(e.file)};
            break;
        default:
            break;
    }
    return a;
}

// The file an open was made on, by device and inode, where the event source tells it.
std::optional<ESFileID> fileOf(const es::Message& m) {
    if (m.type != EventType::authOpen || !m.event.file || !m.event.file->id) return std::nullopt;
    return ESFileID{m.event.file->id->device, m.event.file->id->inode};
}

// The mount-on path: up to the first NUL, at most 1024 bytes.
std::string mountPointOf(const es::Message& m) {
    std::string_view raw = m.event.mountPoint;
    raw = raw.substr(0, std::min<std::size_t>(raw.size(), 1024));
    if (auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    return es::utf8Repaired(raw);
}

// Holds the message and judges it again a little later on the utility queue (lookAgainIn),
// until its deadline draws near; false when that is over (or the event's time is not known):
// the refusal of a run not known stands, or the deadline answers it as an access nobody
// judged.
bool lookAgainLater(Extension& ext, const es::MessagePtr& message) {
    const es::Message& m = *message;
    auto client = ext.authClient;
    auto queue = ext.env.utilityQueue;
    if (!client || !queue) return false;
    const auto again = lookAgainIn(ext, m.seenAt, m.deadline - std::chrono::seconds(1));
    if (!again) return false;
    client->retainMessage(m);
    std::weak_ptr<Extension> weak = ext.weak_from_this();
    queue->after(*again, [weak, client, message] {
        if (auto e = weak.lock()) handleAuthorization(*e, *client, message);
        client->releaseMessage(*message);
    });
    return true;
}

void recordDeadline(Extension& ext, const es::Message& m) {
    auto name = ext.authKindName.find(es::raw(m.type));
    const std::string kind = name != ext.authKindName.end() ? name->second : std::to_string(es::raw(m.type));
    ext.deadlines.record(kind, monoSeconds(m.deadline) - monoSeconds(ext.monoNow()));
}

}  // namespace

std::optional<es::Answer> judgeQuickly(Extension& ext, const es::Message& m, es::OpenedFileStatus& status) {
    if (m.type != EventType::authOpen || !m.event.file) return std::nullopt;
    const es::Process& process = m.process;
    std::string target = es::utf8Repaired(m.event.file->path);
    // The file's owner is read only when the opener's own accounts do not settle it.
    const auto euid = process.token.effectiveUID;
    const auto auid = process.token.auditUID;
    std::optional<std::vector<std::optional<std::uint32_t>>> owners;
    ESDecider::Concerned kept;
    for (auto& [user, rules] : ext.protection.concerned(target, std::nullopt)) {
        bool concerns = ESAccounts::concerns(user, {}, euid, auid);
        if (!concerns) {
            if (!owners) {
                const auto owner = status.owner();
                owners.emplace(1, owner ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*owner)) : std::nullopt);
            }
            concerns = ESAccounts::concerns(user, *owners, euid, auid);
        }
        if (concerns) kept.emplace_back(user, rules);
    }
    recordDeadline(ext, m);
    if (kept.empty()) return es::Answer::of(es::AnswerReason::notConcerned);

    // A traced process goes to the handler: its tracer may be a tool's.
    if (process.tracer > 0) return std::nullopt;
    // Only the facts worked out before are used here: finding a tool reads files.
    auto facts = ext.processFacts.cached(process.token.pid, process.token.pidVersion,
                                               es::utf8Repaired(process.executablePath));
    if (!facts) return std::nullopt;
    const auto decision = ESDecider::decideWithoutModes(
        target, kept, ext.wallNow(), [&]() -> const ESProcessFacts& { return *facts; }, [&] { return status.folder(); });
    if (!decision) return std::nullopt;
    if (decision->allows()) return es::Answer::of(decision->reason);
    if (auto queue = ext.env.utilityQueue) {
        bool first = false;
        {
            std::lock_guard g(ext.refusalsLock);
            first = ext.quickRefusals.empty();
            if (first) ext.quickRefusals.swap(ext.spareRefusals);
            if (!ext.lastRefused || !(*ext.lastRefused == process))
                ext.lastRefused = std::make_shared<const es::Process>(process);
            ext.quickRefusals.push_back(QuickRefusal{ext.lastRefused, std::move(target), std::move(facts->tool),
                                                     decision->user.value_or(0u), decision->reason});
        }
        if (first) {
            // A little later, so that a burst of refusals is recorded in one go.
            std::weak_ptr<Extension> weak = ext.weak_from_this();
            queue->after(Seconds(0.02), [weak] {
                auto e = weak.lock();
                if (!e) return;
                std::vector<QuickRefusal> batch;
                {
                    std::lock_guard g(e->refusalsLock);
                    batch.swap(e->quickRefusals);
                }
                for (auto& r : batch)
                    recordAnswer(e->store, e->wallNow(), *r.process, es::Answer::of(r.reason),
                                 AnsweredAccess{std::move(r.target), std::nullopt, std::move(r.tool), r.user,
                                                ESOperation::read});
                batch.clear();
                std::lock_guard g(e->refusalsLock);
                if (batch.capacity() > e->spareRefusals.capacity()) e->spareRefusals.swap(batch);
            });
        }
    }
    return es::Answer::of(decision->reason);
}

bool mayOpenAnyFile(Extension& ext, const es::Process& process) {
    // A traced process goes to the handler: its tracer may be a tool's.
    if (process.tracer > 0) return false;
    return ext.processFacts.knownOutsideEveryRun(process.token.pid, process.token.pidVersion,
                                                 es::utf8Repaired(process.executablePath));
}

std::optional<es::Answer> judgeQuickly(Extension& ext, const es::Message& m) {
    // The status as the message already tells it.
    class Known final : public es::OpenedFileStatus {
    public:
        explicit Known(const es::Message& m) : m_(m) {}
        std::optional<uid_t> owner() override { return m_.event.file ? m_.event.file->owner : std::nullopt; }
        bool folder() override { return m_.event.openFlags == es::openRead; }

    private:
        const es::Message& m_;
    } known(m);
    return judgeQuickly(ext, m, known);
}

void handleAuthorization(Extension& ext, es::Client& client, const es::MessagePtr& messagePtr) {
    const es::Message& m = *messagePtr;
    const es::Process& process = m.process;
    const auto& log = extensionLog();
    const std::string executable = es::utf8Repaired(process.executablePath);

    if (m.type == EventType::authMount) {
        const std::string mountPoint = mountPointOf(m);
        const bool hides = ext.protection.hidesSettings(mountPoint);
        client.respond(m, es::Answer::of(hides ? es::AnswerReason::settingsHidden : es::AnswerReason::notProtected));
        if (hides)
            log.notice({{"event", "mount-refused"}, {"pid", std::to_string(m.process.token.pid)}},
                       "montage refusé (mode Protection) : {} → {}", {priv(executable), priv(mountPoint)});
        return;
    }

    const Access access = accessOf(m);
    recordDeadline(ext, m);
    // Nothing to judge it by: answered as an access that gets no judgement, with its line.
    if (!access.target) {
        const bool outside = knownOutsideEveryRun(ext, process.token.pid, es::AnswerReason::noTarget);
        client.respond(m, es::Answer::of(es::AnswerReason::noTarget, {.outsideEveryRun = outside}));
        return;
    }
    const std::optional<std::string_view> destination =
        access.destination ? std::optional<std::string_view>(*access.destination) : std::nullopt;
    // A change to a settings file, read after the fact, is the settings guard's alone: it
    // puts back what it accepted and journals the change under its process. Undone here as
    // well, the two would race for the file's name and leave a copy beside it.
    if (m.afterTheFact && (ext.settingsGuard.owns(*access.target) || (destination && ext.settingsGuard.owns(*destination)))) {
        client.respond(m, es::Answer::of(es::AnswerReason::settingsGuard));
        return;
    }

    const ESProcessKey key{process.token.pid, process.token.pidVersion};
    std::optional<ESProcessFacts> facts;
    auto factsOf = [&]() -> const ESProcessFacts& {
        if (!facts) {
            // Traced now by a tool's process, whatever the connector said so far.
            if (process.tracer > 0) joinTracer(ext, key, process.tracer);
            // Worked out before an exec whose message is not handled yet, they may be another
            // program's (an interpreter keeps its path): worked out again, and the run not
            // known until that message is handled.
            if (ext.env.backend && !ext.env.backend->processEventsHandledUpTo(m.seenAt)) ext.processFacts.forget(key.pid);
            facts = ext.processFacts.facts(key.pid, key.version, executable, [&] {
                const ESLineage lineage = lineageOf(ext, key, m.seenAt);
                ESProcessFacts f{executable, process.platformBinary, lineage.tool, lineage.known, {},
                                 process.executableSealed};
                // What a program of a tool's run that may be trusted was asked to work on, with
                // the files its arguments reach as it would open them; arguments that cannot
                // be read (the process ended) leave it nothing to be trusted with.
                // A program lent to other code (preloaded, audited, traced, libraries from
                // elsewhere) is not the program that was trusted.
                if (f.tool && (f.platformBinary || f.executableSealed) &&
                    (!ext.env.borrowedCode || !ext.env.borrowedCode(key.pid, executable).empty()))
                    f.platformBinary = f.executableSealed = false;
                if (f.tool && (f.platformBinary || f.executableSealed)) {
                    auto pa = programAndArguments(ext, key.pid);
                    if (pa && ext.env.filesNamedBy) {
                        f.arguments = std::move(pa->arguments);
                        f.reached = ext.env.filesNamedBy(key.pid, f.arguments);
                    } else {
                        f.reached.known = false;
                    }
                }
                return f;
            });
            // Trust is looked at again on every access: a trusted program may load code or
            // get a tracer long after its facts were worked out (a library its settings name,
            // a debugger attached), and is then no longer the program that was trusted.
            // What its arguments reach is looked at again too: a name they give may lead
            // elsewhere now (a link made, moved or swapped since), and either is refused.
            const bool mayBeTrusted = facts->tool && (facts->platformBinary || facts->executableSealed);
            if (mayBeTrusted &&
                (process.tracer > 0 || !ext.env.borrowedCode || !ext.env.borrowedCode(key.pid, executable).empty())) {
                facts->platformBinary = facts->executableSealed = false;
                ext.processFacts.forget(key.pid);
            } else if (mayBeTrusted && ext.env.filesNamedBy) {
                facts->reached.merge(ext.env.filesNamedBy(key.pid, facts->arguments));
            }
        }
        return *facts;
    };

    const std::uint32_t euid = process.token.effectiveUID;
    const std::uint32_t auid = process.token.auditUID;
    // A change read after the fact whose file's owner is not known (a removal's file gone
    // with no link kept of it) by a process no longer known (ended before its events were
    // read: no user of its own) is every concerned user's to judge, never nobody's.
    const bool nobodysKnown = m.afterTheFact && process.executablePath.empty() &&
                              std::none_of(access.owners.begin(), access.owners.end(),
                                           [](const std::optional<std::uint32_t>& o) { return o.has_value(); });
    ESDecider::Concerned kept;
    for (auto& [user, rules] : ext.protection.concerned(*access.target, destination))
        if (nobodysKnown || ESAccounts::concerns(user, access.owners, euid, auid)) kept.emplace_back(user, rules);

    const ESDecision decision =
        ESDecider::decide(ESDecider::Access{*access.target, destination, access.writes, fileOf(m), operationOf(m)}, kept,
                          ext.wallNow(), factsOf);

    // A run not known yet (its process events still on their way) is looked at again a
    // little later, off this queue, for a short while after the event; past that, the
    // refusal of an unknown run stands.
    if (!decision.allows() && facts && !facts->lineageKnown && lookAgainLater(ext, messagePtr)) return;

    if (decision.outcome() == ESOutcome::ask) {
        client.retainMessage(m);
        HeldAccess held{messagePtr, *access.target, access.destination, facts->tool, *decision.user, operationOf(m)};
        // The file an open was made on: a grant holds it, not its name.
        held.file = fileOf(m);
        // Written down for the next start before the question can reach anyone: ended once it
        // is asked (the app may answer, or the program be stopped, at once), this program
        // leaves the next start what to refuse or undo. An access answered at once below is
        // struck out as it is answered.
        AnsweredAccess noted{*access.target, access.destination, facts->tool, decision.user, operationOf(m)};
        noted.afterTheFact = m.afterTheFact;
        noted.creation = m.type == es::EventType::authCreate;
        client.noteHeld(m, heldNote(process, noted));
        const auto arrival = ext.asker->arrive(held, *decision.user, *facts->tool, *decision.zone, executable, key,
                                               m.deadline, ext.tools.session(key));
        using Kind = Asker::Arrival::Kind;
        switch (arrival.kind) {
            case Kind::asked:
            case Kind::joined:
                break;
            case Kind::refused:
                ext.asker->respond(held, es::Answer::of(ESAskQueueTypes::reasonOf(*arrival.refusal)));
                break;
            case Kind::allowed:
                ext.asker->respond(held, es::Answer::of(es::AnswerReason::alreadyAnswered));
                break;
        }
        return;
    }

    answerAccess(client, ext.store, ext.wallNow(), m, decision.answer(),
                 AnsweredAccess{*access.target, access.destination, facts ? facts->tool : std::nullopt, decision.user,
                                operationOf(m)});
}

bool knownOutsideEveryRun(Extension& ext, pid_t pid, es::AnswerReason why) {
    ESLineage lineage{std::nullopt, false};
    // Even finding the lineage may fail; then it stays unknown.
    try {
        lineage = lineageOf(ext, pid);
    } catch (...) {
    }
    const bool outside = ESDecider::unjudged(lineage).allows();
    // The answer the source gives it, with the one line of every answer (its target is not
    // known here).
    es::Process process;
    process.token.pid = pid;
    logAnswer(process, es::Answer::of(why, {.outsideEveryRun = outside}),
              AnsweredAccess{{}, std::nullopt, lineage.tool, std::nullopt, std::nullopt});
    return outside;
}

}  // namespace quorrin
