#pragma once
// An Endpoint Security source in memory, for tests: the test delivers messages, the
// backend selects them per client as the kernel would (subscriptions, muted processes,
// target-path muting and its inversion) and queues them on each client's serial queue;
// every answer is recorded with the time it was given.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.hpp"
#include "extension/Kernel/ESClient.hpp"

namespace quorrin::es {

class InMemoryBackend final : public Backend, public std::enable_shared_from_this<InMemoryBackend> {
public:
    struct Options {
        // The clock that stamps answers (tests inject theirs).
        std::function<MonoTime()> monoNow = [] { return std::chrono::steady_clock::now(); };
        // One serial queue per client; empty: a message is handled on the thread that
        // delivers it, one message at a time per client.
        std::function<std::shared_ptr<Scheduler>()> makeQueue;
        std::optional<AuditToken> ownToken = AuditToken{0, 0, 1000, 1};
    };

    struct Answer {
        std::uint64_t messageId = 0;
        EventType type = EventType::authOpen;
        bool allow = false;
        AnswerReason reason = AnswerReason::internalError;
        std::optional<std::uint32_t> flags;  // an open's: every mode (allFlags), or none
        MonoTime at{};
        MonoTime deadline{};
        bool late() const { return at >= deadline; }
    };

    struct ClientState {
        bool open = false;  // created and not deleted
        std::set<EventType> subscriptions;
        bool inverted = false;
        std::set<std::string> prefixes;
        std::set<std::string> literals;
        std::vector<AuditToken> mutedProcesses;
        std::size_t cacheClears = 0;
        std::size_t pathCalls = 0;  // mute/unmute calls of single paths
        QuietState quiet = QuietState::unavailable;  // loud once the backend holds quiets
        std::vector<std::string> toolCode;           // the files of tools' code held (holdToolCode)
    };

    static std::shared_ptr<InMemoryBackend> make(Options options);
    explicit InMemoryBackend(Options options);

    // Failure injection, by creation order (0: the first client opened).
    void setOpenResult(std::size_t index, NewClientResult result);
    void setSubscribeFails(std::size_t index, bool fails = true);
    void setInversionFails(std::size_t index, bool fails = true);
    // Every mute of this path (on any client) fails until cleared.
    void setMutePathFails(const std::string& path, bool fails = true);
    // A change made already (afterTheFact) to this file, once refused, cannot be put back: its
    // answer is taken with RespondResult::notUndone, as the kernel source says of a removed
    // file it kept nothing of.
    void setBeyondUndo(const std::string& path) {
        std::lock_guard g(lock_);
        beyondUndo_.insert(path);
    }
    // Process events reported and not handled yet (false: all handled, as delivered).
    void setProcessEventsBehind(bool behind) { processEventsBehind_ = behind; }
    // Clients opened from now on can be quiet (QuietWatch), with the kernel's rules: quiet
    // only from watching, with no program that may start a run executed since (or, by
    // resumeQuiet, none the caller does not know of since it was last quiet).
    void enableQuiet() { quietEnabled_ = true; }
    // The executions' holding kept through a restart (Channel::executionsKept), as where the
    // program was started by its starter.
    void keepExecutions(bool kept = true) { executionsKept_ = kept; }
    // A process executes `program`: every watching or quiet client with a watch is told, as
    // the kernel's execution event would (a program that may start a run makes it loud
    // again first).
    // With `arguments`, the watch's startsRun is asked too, as a source that reads them at the
    // hold would; `file`: the program, open as the held execution's descriptor is.
    void execute(pid_t process, const std::string& program,
                 const std::optional<std::vector<std::string>>& arguments = std::nullopt, int file = -1);
    // A process opens a file of a tool's code (open as `file`) that a client holds: its watch
    // judges it, and one that became a run lifts a watching or quiet client, as the kernel's
    // held open would. Whether a watch said so.
    bool openToolCode(pid_t process, int file);

    // Gives the message an id (unless it has one) and queues it to every client that
    // selects it. Returns the id, or 0 when no client selected it.
    std::uint64_t deliver(Message message);

    std::vector<Answer> answers() const;
    std::optional<Answer> answerFor(std::uint64_t id) const;
    // Retained messages not yet released.
    std::size_t retainedCount() const;
    // What the handlers wrote down of the accesses they held (noteHeld), by message id, in order.
    std::vector<std::pair<std::uint64_t, std::string>> heldNotes() const;
    // Calls that break the message lifetime rules (release without retain, answer to a
    // message no longer valid) — tests expect none.
    std::size_t misuseCount() const;
    std::size_t clientCount() const;  // open() calls so far
    ClientState client(std::size_t index) const;

    std::expected<std::unique_ptr<Channel>, NewClientResult> open(Deliver deliver) override;
    std::optional<AuditToken> ownAuditToken() override { return options_.ownToken; }
    bool processEventsHandledUpTo(MonoTime) override { return !processEventsBehind_.load(); }
    bool processSeenEnded(pid_t, MonoTime, std::chrono::duration<double>) override { return processesSeenEnded_.load(); }
    // What processSeenEnded answers for every process; false by default.
    void setProcessesSeenEnded(bool seen) { processesSeenEnded_.store(seen); }
    bool processEventsLostWithin(MonoTime, std::chrono::duration<double>) override { return processEventsLost_.load(); }
    // What processEventsLostWithin answers; false by default.
    void setProcessEventsLost(bool lost) { processEventsLost_.store(lost); }

private:
    std::atomic<bool> processEventsBehind_{false};
    std::atomic<bool> processesSeenEnded_{false};
    std::atomic<bool> processEventsLost_{false};
    std::atomic<bool> quietEnabled_{false};
    std::atomic<bool> executionsKept_{false};
    class MemoryChannel;
    struct ClientSlot {
        ClientState state;
        std::shared_ptr<const QuietWatch> quietWatch;
        bool liftedSinceWatching = false;
        bool heldSinceQuiet = false;  // executions watched without a break since last quiet
        std::uint64_t lifts = 0;
        Deliver deliver;
        std::shared_ptr<Scheduler> queue;
        std::mutex handlerLock;  // serialises inline delivery
        std::size_t running = 0;
        std::thread::id runningThread;
        bool failSubscribe = false;
        bool failInversion = false;
    };
    struct MessageState {
        MessagePtr message;
        std::size_t pendingHandlers = 0;
        std::size_t retains = 0;
        bool answered = false;
        std::optional<MonoTime> deadline;  // moved by extendDeadline
    };

    bool selects(const ClientState& c, const Message& m) const;
    void runHandler(std::size_t index, const MessagePtr& message);
    void handlerDone(std::uint64_t id);
    void dropIfDone(std::uint64_t id);  // lock held
    RespondResult respond(std::size_t index, const Message& message, es::Answer answer);

    Options options_;
    mutable std::mutex lock_;
    std::condition_variable idle_;
    std::map<std::size_t, NewClientResult> openResults_;
    std::set<std::size_t> subscribeFails_, inversionFails_;
    std::set<std::string> muteFails_;
    std::set<std::string> beyondUndo_;
    std::vector<std::shared_ptr<ClientSlot>> clients_;  // by creation order, failed ones too
    std::map<std::uint64_t, MessageState> messages_;
    std::vector<Answer> answers_;
    std::map<std::uint64_t, std::size_t> answerIndex_;
    std::uint64_t nextID_ = 1;
    std::size_t retained_ = 0;
    std::size_t misuse_ = 0;
    std::vector<std::pair<std::uint64_t, std::string>> notes_;
};

// A backend for systems without an event source: every client creation fails with
// NewClientResult::errNotSupported.
class UnsupportedBackend final : public Backend {
public:
    std::expected<std::unique_ptr<Channel>, NewClientResult> open(Deliver) override {
        return std::unexpected(NewClientResult::errNotSupported);
    }
    std::optional<AuditToken> ownAuditToken() override { return std::nullopt; }
};

}  // namespace quorrin::es
