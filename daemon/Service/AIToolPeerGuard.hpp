#pragma once
// The daemon's service as one connection sees it: a client that belongs to an AI tool's run
// may read what the daemon knows, but may not answer a Protection question (nor take one
// from the app: the question stays for the app, nor hold one open), grant an allowance or empty the history —
// an AI tool cannot answer for itself. Whether it belongs to one is the Endpoint Security
// program's tool tracker's word (it follows every fork, so a client started in the
// background by a tool whose shell then exited is still the tool's); the client's
// ancestors as /proc shows them now, judged by the tool rules, are asked too, and are all
// there is when no such program is linked. Either saying "tool" is enough. A program that is
// linked and does not answer in time leaves the client's run unknown: that call is refused,
// and the next one asks again.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Log.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"

namespace quorrin {

// The AI tool that `pid` or one of its ancestors (at most `limit` generations) is, as
// ESToolRules recognises it from the program and its first arguments.
std::optional<std::string> aiToolAmongAncestors(const ProcessInfo& processes, pid_t pid, int limit = 64);

// What is known of a client's run: the AI tool it belongs to (nothing: none), or that it
// could not be told (`known` false).
struct PeerRun {
    std::optional<std::string> tool;
    bool known = true;
    PeerRun() = default;
    PeerRun(std::optional<std::string> t) : tool(std::move(t)) {}  // NOLINT: a known answer
    PeerRun(std::nullopt_t) {}                                      // NOLINT: known, no tool
    static PeerRun unknown() {
        PeerRun r;
        r.known = false;
        return r;
    }
};

class AIToolPeerGuard final : public QuorrinDaemonXPCProtocol {
public:
    // `toolOf`: the AI tool a process descends from (nothing when none, or not known); asked
    // when the connection is made and again on every guarded call (a tool's answer at
    // connection stays: a client whose tool has exited since is still that tool's).
    using ToolOf = std::function<PeerRun(pid_t)>;
    AIToolPeerGuard(std::shared_ptr<QuorrinDaemonXPCProtocol> service, pid_t peer, ToolOf toolOf);
    // The tool tracker's answer for a process (its pid and start time): its tool or none, or
    // not known (linked, no answer in time); nothing when there is no tracker to ask.
    using TrackerTool = std::function<std::optional<PeerRun>(pid_t, std::uint64_t)>;
    // The tracker's tool when it names one, else the /proc walk's.
    static ToolOf live(TrackerTool tracker = nullptr);

    void pingWithReply(DictionaryReply reply) override;
    void fetchSnapshotWithReply(DictionaryReply reply) override;
    void rescanWithReply(DictionaryReply reply) override;
    void nextProtectionQuestionWithReply(QuestionReply reply) override;
    void answerProtectionQuestion(std::int64_t question, std::string answer, BooleanReply reply) override;
    void clearHistoryWithReply(BooleanReply reply) override;
    void holdProtectionQuestion(std::int64_t question, DictionaryReply reply) override;

    const std::optional<std::string>& toolAtConnection() const { return atConnection_; }

private:
    // The tool, logging the refusal of `what`; nothing when the call may go on.
    std::optional<std::string> refuses(const char* what);

    Logger logger_{"fr.quorrin.daemon", "xpc"};
    std::shared_ptr<QuorrinDaemonXPCProtocol> service_;
    pid_t peer_;
    ToolOf toolOf_;
    std::optional<std::string> atConnection_;
};

}  // namespace quorrin
