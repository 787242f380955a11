/*
 * Admits peers to the extension's XPC service and carries out their requests. A new connection
 * gets a signature requirement, then its peer's lineage is checked, and only then is it counted
 * for its user and given a Service bound to that user id. Each request locks the weak reference to
 * the Extension first and answers false or an empty dictionary when it is gone. The user id comes
 * from the connection, never from a request's arguments, and it selects whose folders, rules and
 * questions are touched. When a user's last connection ends, the questions still pending for that
 * user are refused.
 */
#include "extension/Service/ListenerDelegate.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "Shared/Core/XPCSecurity.hpp"

namespace quorrin {
namespace {

// The run of a peer process as of now, once the process events reported before now are
// read: two seconds at most (this answers a peer, not a waiting access).
ESLineage lineageWhenAsked(Extension& ext, ESProcessKey key) {
    // The moment is fixed once, so that each new try waits for the same events instead of chasing
    // those that keep arriving.
    const MonoTime asked = std::chrono::steady_clock::now();
    ESLineage lineage = lineageOf(ext, key, asked);
    // 200 tries 10 ms apart make the two seconds. The calling thread sleeps meanwhile, and the
    // result may still be unknown at the end, which callers must handle.
    for (int i = 0; i < 200 && !lineage.known; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lineage = lineageOf(ext, key, asked);
    }
    return lineage;
}

}  // namespace

bool ListenerDelegate::shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) {
    auto ext = ext_.lock();
    if (!ext || !connection) return false;
    const auto& log = extensionLog();
    // Set before resume(), so that the requirement is in place before the connection begins to
    // work.
    if (!XPCSecurity::apply(XPCSecurity::daemonRequirement(), connection)) {
        log.error("connexion refusée : exigence de signature invalide");
        return false;
    }
    const xpc::PeerIdentity peer = connection->peer();
    // A peer already gone has nothing left to ask; one whose run cannot be told is refused.
    const auto record = ext->env.processes ? ext->env.processes->record(peer.pid) : std::nullopt;
    // The start time goes into the key with the pid, so that a later process reusing the pid is
    // not mistaken for this one. A peer without a record counts as known and without a tool, and
    // so passes the test below.
    const ESLineage lineage = record ? lineageWhenAsked(*ext, ESProcessKey{peer.pid, record->startTime})
                                     : ESLineage{std::nullopt, true};
    if (lineage.tool || !lineage.known) {
        log.error({{"event", "client-refused"},
                   {"why", lineage.tool ? "under-tool" : "unknown-lineage"},
                   {"tool", lineage.tool.value_or("")},
                   {"pid", std::to_string(peer.pid)}},
                  "connexion refusée : service d'observation lancé sous un outil IA ({}, pid {})",
                  {pub(lineage.tool.value_or("lignée inconnue")), pub(peer.pid)});
        return false;
    }
    const std::uint32_t uid = peer.uid;
    {
        // Counted before the invalidation handler is installed, so that connectionEnded() finds
        // this connection in the count.
        std::lock_guard g(lock_);
        ++connections_[uid];
    }
    std::weak_ptr<ListenerDelegate> weak = weak_from_this();
    // Holds the delegate weakly, so that a connection does not keep it alive, and copies the uid,
    // since the handler runs after this call has returned.
    connection->setInvalidationHandler([weak, uid] {
        if (auto self = weak.lock()) self->connectionEnded(uid);
    });
    connection->setExportedObject(
        std::make_shared<QuorrinESXPCExportedObject>(std::make_shared<Service>(ext_, uid)));
    // Comes last: the handler and the exported object must be there when messages start to arrive.
    connection->resume();
    return true;
}

// Takes one connection off the user's count. From 2 it leaves 1 and nothing more happens; from 1
// the entry is erased and the user's questions are refused. A user without an entry is treated
// like a last connection.
void ListenerDelegate::connectionEnded(std::uint32_t user) {
    int count = 1;
    {
        std::lock_guard g(lock_);
        auto it = connections_.find(user);
        if (it != connections_.end()) count = it->second;
        if (count - 1 < 1) {
            connections_.erase(user);
        } else {
            it->second = count - 1;
        }
    }
    // Done once the lock is released, so that the asker is never called while lock_ is held.
    if (count <= 1) {
        if (auto ext = ext_.lock()) ext->asker->refuseAll(user, es::AnswerReason::observerGone);
    }
}

int ListenerDelegate::connectionCount(std::uint32_t user) const {
    std::lock_guard g(lock_);
    auto it = connections_.find(user);
    return it == connections_.end() ? 0 : it->second;
}

// Replaces nothing in part: the accepted folders are gathered first and handed to watch() in a
// single list. Entries that are not strings or not absolute paths are skipped without being
// counted.
void Service::setWatchedPaths(PlistValue::Array paths, BooleanReply reply) {
    auto ext = ext_.lock();
    if (!ext) return reply(false);
    std::vector<std::string> folders;
    std::size_t tooBroad = 0, overLimit = 0;
    for (const auto& value : paths) {
        const std::string* path = value.string();
        if (!path || !path->starts_with("/")) continue;
        // A folder such as "/" or "/Users" would pour every user's activity into the ring.
        if (ESProtectionRules::isTooBroad(*path)) {
            // Logged only: folders dropped for being too broad do not turn the reply to false.
            ++tooBroad;
            continue;
        }
        // With 300 acceptable paths, the first 256 are watched, 44 are counted over the limit, and
        // the reply is false although the 256 are in force.
        if (folders.size() >= maxWatchedFolders) {
            ++overLimit;
            continue;
        }
        folders.push_back(*path);
    }
    if (tooBroad > 0 || overLimit > 0)
        extensionLog().error({{"event", "watched-folders-dropped"},
                              {"user", std::to_string(uid_)},
                              {"too_broad", std::to_string(tooBroad)},
                              {"over_limit", std::to_string(overLimit)}},
                             "dossiers surveillés écartés (utilisateur {}) : {} trop large(s), {} au-delà de {}",
                             {pub(uid_), pub(tooBroad), pub(overLimit), pub(maxWatchedFolders)});
    watch(*ext, folders, uid_);
    // The folders beyond the limit are refused: the caller is told so.
    reply(overLimit == 0);
}

void Service::fileEventsAfter(std::int64_t after, DictionaryReply reply) {
    auto ext = ext_.lock();
    if (!ext) return reply(PlistValue::Dictionary{});
    std::vector<std::string> folders;
    {
        // The list is copied under the lock, so that the store is read without holding up whoever
        // changes the watched folders.
        std::lock_guard g(ext->watchedLock);
        if (auto it = ext->watchedByUser.find(uid_); it != ext->watchedByUser.end()) folders = it->second;
    }
    auto page = ext->store.read(after, uid_, folders);
    reply(ESEventsReply{std::move(page.events), page.last, page.lost, ext->store.instance()}.dictionary());
}

void Service::setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply) {
    auto ext = ext_.lock();
    if (!ext) return reply(false);
    // The namespace must be written out: inside the class, the bare name would find this method
    // and hide the free function.
    reply(quorrin::setProtection(*ext, uid_, PlistValue(std::move(rules)), validFor));
}

void Service::nextQuestionWithReply(DictionaryReply reply) {
    auto ext = ext_.lock();
    if (!ext) return reply(PlistValue::Dictionary{});
    // The reply is handed over to the asker, which becomes responsible for calling it; nothing is
    // answered here.
    ext->asker->nextQuestion(uid_, std::move(reply));
}

void Service::answerQuestion(std::int64_t question, std::string answer, BooleanReply reply) {
    auto ext = ext_.lock();
    if (!ext) return reply(false);
    // The answer's text is read twice, once for the decision and once for the reason of a refusal.
    // The uid goes along with the question's number, so that the asker can tell whose answer it
    // is.
    reply(ext->asker->answer(question, uid_, esAnswerOrRefuse(answer), Asker::reasonOf(esRefusalOf(answer))));
}

void Service::holdQuestion(std::int64_t question, DictionaryReply reply) {
    auto ext = ext_.lock();
    if (!ext) return reply(PlistValue::Dictionary{});
    const std::optional<double> closesAt = ext->asker->hold(question, uid_);
    // An empty dictionary means that the question was not held; otherwise closesAt carries the
    // time the asker gave.
    if (!closesAt) return reply(PlistValue::Dictionary{});
    reply(PlistValue::Dictionary{{"closesAt", PlistValue(*closesAt)}});
}

void Service::toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply) {
    auto ext = ext_.lock();
    // The ranges are checked before the casts below: a pid of 4294967297 would be cut to 1 and
    // name another process, and a negative version would become a huge unsigned one.
    if (!ext || !ext->env.processes || pid <= 0 || pid > std::numeric_limits<std::int32_t>::max() || version < 0)
        return reply(PlistValue::Dictionary{});
    // Only about a running process of the peer's own user, and that very process.
    const auto record = ext->env.processes->record(static_cast<pid_t>(pid));
    // The version must equal the start time on record, which rules out a pid reused since. A
    // failed check gets the same empty reply as a process without a tool, so the caller cannot
    // tell them apart.
    if (!record || record->startTime != static_cast<std::uint64_t>(version) || record->effectiveUID != uid_)
        return reply(PlistValue::Dictionary{});
    // A client whose run cannot be told is answered as a tool's: it may not answer
    // questions either.
    const ESLineage lineage =
        lineageWhenAsked(*ext, ESProcessKey{static_cast<std::int32_t>(pid), static_cast<std::uint64_t>(version)});
    if (!lineage.known) return reply(PlistValue::Dictionary{{"tool", PlistValue(std::string("lignée inconnue"))}});
    if (!lineage.tool) return reply(PlistValue::Dictionary{});
    reply(PlistValue::Dictionary{{"tool", PlistValue(*lineage.tool)}});
}

}  // namespace quorrin
