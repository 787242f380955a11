/*
 * Stands between one connection and the real service, forwarding calls or answering them itself.
 * Ping, snapshot and rescan pass straight through; the four other calls first go through refuses,
 * and a refused one gets an empty or false reply without reaching the service. The constructor
 * looks the peer up once, and refuses reuses a tool found then or asks again.
 */
#include "daemon/Service/AIToolPeerGuard.hpp"

#include "Shared/EndpointSecurity/ESToolRules.hpp"
#include "platform/process/RunningProcess.hpp"

namespace quorrin {

// The walk starts at pid itself, so a client 900 under a shell 800 under a tool 700 is matched on
// the third pass. Arguments that cannot be read do not stop it; a missing record, or a process
// that is its own parent, does.
std::optional<std::string> aiToolAmongAncestors(const ProcessInfo& processes, pid_t pid, int limit) {
    for (int i = 0; i < limit && pid >= 1; ++i) {
        if (auto pa = processes.programAndArguments(pid, 4))
            if (auto tool = ESToolRules::identify(pa->program, pa->arguments)) return tool;
        auto record = processes.record(pid);
        if (!record || record->parent == pid) return std::nullopt;
        pid = record->parent;
    }
    return std::nullopt;
}

AIToolPeerGuard::AIToolPeerGuard(std::shared_ptr<QuorrinDaemonXPCProtocol> service, pid_t peer, ToolOf toolOf)
    : service_(std::move(service)), peer_(peer), toolOf_(std::move(toolOf)) {
    // An unknown answer leaves atConnection_ empty, so it refuses nothing by itself and the next
    // guarded call asks again.
    if (toolOf_ && peer_ > 0)
        if (PeerRun run = toolOf_(peer_); run.known) atConnection_ = std::move(run.tool);
}

AIToolPeerGuard::ToolOf AIToolPeerGuard::live(TrackerTool tracker) {
    return [processes = ProcessInfo::live(), tracker = std::move(tracker)](pid_t pid) -> PeerRun {
        if (tracker)
            if (auto record = processes->record(pid))
                if (auto said = tracker(pid, record->startTime); said && (!said->known || said->tool)) return *said;
        return aiToolAmongAncestors(*processes, pid);
    };
}

std::optional<std::string> AIToolPeerGuard::refuses(const char* what) {
    auto tool = atConnection_;
    if (!tool && toolOf_ && peer_ > 0) {
        PeerRun run = toolOf_(peer_);
        if (!run.known) {
            logger_.error({{"event", "client-refused"},
                           {"call", what},
                           {"pid", std::to_string(peer_)},
                           {"cause", "unknown-lineage"}},
                          "[xpc] {} refusé : la lignée du client (pid {}) n'a pas pu être connue à temps",
                          {pub(what), pub(peer_)});
            // Callers only test whether a value is present, so this text refuses the call just as
            // a tool's name would.
            return std::string("lignée inconnue");
        }
        tool = std::move(run.tool);
    }
    if (tool)
        logger_.error({{"event", "client-refused"}, {"call", what}, {"pid", std::to_string(peer_)}, {"tool", *tool}},
                      "[xpc] {} refusé : le client (pid {}) a été lancé par un outil IA ({})",
                      {pub(what), pub(peer_), pub(*tool)});
    return tool;
}

void AIToolPeerGuard::pingWithReply(DictionaryReply reply) { service_->pingWithReply(std::move(reply)); }

void AIToolPeerGuard::fetchSnapshotWithReply(DictionaryReply reply) {
    service_->fetchSnapshotWithReply(std::move(reply));
}

void AIToolPeerGuard::rescanWithReply(DictionaryReply reply) { service_->rescanWithReply(std::move(reply)); }

void AIToolPeerGuard::nextProtectionQuestionWithReply(QuestionReply reply) {
    if (refuses("nextProtectionQuestion")) {
        reply(PlistValue::Dictionary{});
        return;
    }
    // The poll's process is watched from now on, by its pidfd: a question it takes and then
    // leaves unanswered when it ends is refused at once.
    if (auto caller = RunningProcess::open(peer_)) reply.watchCaller([caller] { return caller->runs(); });
    // The watch has to be set before reply is moved away. When the process cannot be opened, the
    // call goes on without one.
    service_->nextProtectionQuestionWithReply(std::move(reply));
}

void AIToolPeerGuard::answerProtectionQuestion(std::int64_t question, std::string answer, BooleanReply reply) {
    if (refuses("answerProtectionQuestion")) return reply(false);
    service_->answerProtectionQuestion(question, std::move(answer), std::move(reply));
}

void AIToolPeerGuard::holdProtectionQuestion(std::int64_t question, DictionaryReply reply) {
    if (refuses("holdProtectionQuestion")) return reply(PlistValue::Dictionary{});
    service_->holdProtectionQuestion(question, std::move(reply));
}

void AIToolPeerGuard::clearHistoryWithReply(BooleanReply reply) {
    if (refuses("clearHistory")) return reply(false);
    service_->clearHistoryWithReply(std::move(reply));
}

}  // namespace quorrin
