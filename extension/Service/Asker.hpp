#pragma once
// Ask mode: holds the authorisation messages that a user's rules refuse while that user is
// asked, one Ask queue per user. Hands questions to the long polls of the user's daemon,
// applies the answers, refuses what is not answered in time, and is the only place where a
// held message is answered and released.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/Decision/ESAskQueue.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/PlistValue.hpp"
#include "extension/Kernel/ESClient.hpp"

namespace quorrin {

class Store;

// One access held while its user is asked.
struct HeldAccess {
    es::MessagePtr message;
    std::string target;
    std::optional<std::string> destination;
    std::optional<std::string> tool;
    std::uint32_t uid = 0;  // the user whose rules refused it
    // What it does to `target`, as the question shows it and a grant covers it.
    ESOperation operation = ESOperation::write;
    // The file `target` was when the access was made (an open's file), where it is told.
    std::optional<ESFileID> file{};
};

// What an authorisation message does to its file, as Ask mode names it: an open for
// reading reads; an open for writing, a creation, a truncation, a copy or clone, and a
// change of mode, owner, flags or attributes write; an unlink removes; a rename, an
// exchange or a new link moves or adds a name.
ESOperation operationOf(const es::Message& message);

// Seconds on the monotonic clock (the time base of deadlines and Ask queues).
inline double monoSeconds(MonoTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

class Asker : public std::enable_shared_from_this<Asker> {
public:
    using Queue = ESAskQueue<HeldAccess>;
    using Arrival = Queue::Arrival;
    using PollReply = std::function<void(PlistValue::Dictionary)>;

    static constexpr double pollWindow = 20;    // seconds a long poll is held
    static constexpr double pollFreshness = 3;  // a poll seen this recently still counts

    // `pollQueue` runs the poll time-outs (the utility queue).
    Asker(Store& store, Clock clock, std::shared_ptr<Scheduler> pollQueue);

    // Set once at start-up, before any rule can select a path.
    void setClient(std::shared_ptr<es::Client> client) { client_ = std::move(client); }
    // Whether a process is gone (its end may not have been heard yet when an answer comes);
    // set once at start-up. Without it, only the ends heard (processEnded) count.
    using ProcessGone = std::function<bool(const ESProcessKey&)>;
    void setProcessGone(ProcessGone gone) { processGone_ = std::move(gone); }
    const std::shared_ptr<es::Client>& client() const { return client_; }

    // `session`: the root of the tool run of `process`, when known (see ESAskQueue::arrive).
    Arrival arrive(HeldAccess access, std::uint32_t user, const std::string& tool, const std::string& zone,
                   const std::string& program, ESProcessKey process, MonoTime deadline,
                   std::optional<ESProcessKey> session = std::nullopt);
    // Answers a held access (see answerAccess) and lets its message go.
    void respond(const HeldAccess& access, es::Answer answer);
    void tick();
    bool isHolding() const;
    void deliver(std::uint32_t user);
    void nextQuestion(std::uint32_t user, PollReply reply);
    // `refusal`: why a refusal is given (the user's, or nobody's answer). Each access the
    // question held ends with its own reason (see ESAskQueue::answer). Whether the answer
    // was applied: the question was still open, and not every access it held had ended
    // before the answer came.
    bool answer(std::int64_t id, std::uint32_t user, ESAnswer answer,
                es::AnswerReason refusal = es::AnswerReason::userRefused);
    // The reason a refusal word gives its accesses.
    static es::AnswerReason reasonOf(ESRefusal refusal);
    // The user is typing the owner's password for question `id` (handed out to `user`): it
    // stays open `holdSpan` seconds from now, and its accesses held as long, never past
    // `longestHold` seconds after it was asked. Its new closing (wall-clock seconds), or
    // nothing when it is not open.
    static constexpr double holdSpan = 30;
    static constexpr double longestHold = 180;
    std::optional<double> hold(std::int64_t id, std::uint32_t user);
    void refuseAll(std::uint32_t user, es::AnswerReason why);
    // Every user's held accesses, as the program stops.
    void refuseEveryone(es::AnswerReason why);
    void forget(std::int32_t pid);
    // `process` has ended: an answer to the accesses it still has held comes too late.
    void processEnded(const ESProcessKey& process);
    void resetGrants(std::uint32_t user);

    // For the summary and tests.
    std::size_t heldCount(std::uint32_t user) const;
    std::vector<ESQuestion> openQuestions(std::uint32_t user) const;
    std::size_t waitingPolls(std::uint32_t user) const;
    // Tests: the first question id of queues made from now on.
    void setFirstQuestionID(std::function<std::int64_t()> firstID) { firstID_ = std::move(firstID); }

private:
    bool canAskLocked(std::uint32_t user, double now) const;
    Queue& queueLocked(std::uint32_t user);
    double now() const { return monoSeconds(clock_.monoNow()); }

    Store& store_;
    Clock clock_;
    std::shared_ptr<Scheduler> pollQueue_;
    std::shared_ptr<es::Client> client_;
    std::function<std::int64_t()> firstID_;
    ProcessGone processGone_;

    mutable std::mutex lock_;
    std::map<std::uint32_t, Queue> queues_;
    std::map<std::uint32_t, std::map<std::int64_t, PollReply>> waiters_;
    std::int64_t nextWaiter_ = 0;
    std::map<std::uint32_t, double> lastAsked_;
};

}  // namespace quorrin
