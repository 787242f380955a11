/*
 * Keeps accesses waiting while their user is asked, and answers them once a decision or a time
 * limit comes. arrive puts an access in its user's queue, nextQuestion parks a poll, and deliver
 * matches questions to parked polls. answer, tick and refuseAll take accesses out of the queues
 * and pass them to respond, which replies to the source and releases the message. lock_ guards the
 * queues, the parked polls and the time of each user's last poll. Methods collect their results
 * under it and call respond or a poll's reply only after letting it go.
 */
#include "extension/Service/Asker.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "extension/Service/Answers.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "extension/Service/Store.hpp"

namespace quorrin {

// Only an open is judged by its flags: one for both reading and writing counts as a write.
// Exchanging two files and making a link count as a rename, and any type not listed, a creation
// among them, as a write.
ESOperation operationOf(const es::Message& m) {
    using es::EventType;
    switch (m.type) {
        case EventType::authOpen:
            return (m.event.openFlags & es::openWrite) != 0 ? ESOperation::write : ESOperation::read;
        case EventType::authUnlink:
            return ESOperation::remove;
        case EventType::authRename:
        case EventType::authExchangedata:
        case EventType::authLink:
            return ESOperation::rename;
        default:
            return ESOperation::write;
    }
}

Asker::Asker(Store& store, Clock clock, std::shared_ptr<Scheduler> pollQueue)
    : store_(store), clock_(std::move(clock)), pollQueue_(std::move(pollQueue)) {}

// The caller must hold lock_. A user's queue is made on first use; methods that only look one up
// use find instead, so that asking about an unknown user creates nothing.
Asker::Queue& Asker::queueLocked(std::uint32_t user) {
    auto it = queues_.find(user);
    if (it == queues_.end()) it = queues_.emplace(user, Queue(1.5, 4, 256, 30, firstID_)).first;
    return it->second;
}

// The caller must hold lock_. A user can be asked while a poll is parked, or for less than
// pollFreshness after the last sign of one, which covers the gap between a poll's reply and the
// next poll. A user who never polled cannot be asked.
bool Asker::canAskLocked(std::uint32_t user, double now) const {
    if (auto w = waiters_.find(user); w != waiters_.end() && !w->second.empty()) return true;
    auto last = lastAsked_.find(user);
    return last != lastAsked_.end() && now - last->second < pollFreshness;
}

Asker::Arrival Asker::arrive(HeldAccess access, std::uint32_t user, const std::string& tool, const std::string& zone,
                             const std::string& program, ESProcessKey process, MonoTime deadline,
                             std::optional<ESProcessKey> session) {
    Arrival result;
    {
        std::lock_guard g(lock_);
        const double t = now();
        // These are copied out first because access is moved into the queue by the same call that
        // takes them.
        const std::string path = access.target;
        const ESOperation operation = access.operation;
        const std::optional<std::string> destination = access.destination;
        const std::optional<ESFileID> file = access.file;
        // A change told after the fact does not wait in its process: its refusal undoes it
        // even once that process has ended.
        const bool waitsInItsProcess = !(access.message && access.message->afterTheFact);
        Queue& queue = queueLocked(user);
        // The deadline is turned into seconds to be on the same monotonic scale as t; the wall
        // clock is passed beside it.
        result = queue.arrive(std::move(access), tool, zone, path, operation, program, process, monoSeconds(deadline),
                              t, clock_.wallNow(), canAskLocked(user, t), session, destination, file,
                              waitsInItsProcess);
    }
    if (result.kind == Arrival::Kind::asked) {
        const ESQuestion& q = *result.question;
        extensionLog().notice({{"event", "question-opened"},
                               {"question", std::to_string(q.id)},
                               {"tool", q.tool},
                               {"user", std::to_string(user)}},
                              "question ouverte (utilisateur {}) : {} → {} (n° {})",
                              {pub(user), pub(q.tool), priv(q.path), pub(q.id)});
        // deliver takes lock_ itself, so it is called once the block above has released it. A poll
        // already parked gets the question at once.
        deliver(user);
    }
    return result;
}

// Must be called without lock_, with an access whose message is set. Without a client, nothing is
// answered, recorded or released.
void Asker::respond(const HeldAccess& access, es::Answer answer) {
    const auto& client = client_;
    const es::Message& message = *access.message;
    if (!client) return;
    answerAccess(*client, store_, clock_.wallNow(), message, answer,
                 AnsweredAccess{access.target, access.destination, access.tool, access.uid, access.operation, true});
    // Released last, since answerAccess still reads the message for its type, its process and
    // whether the change was already made.
    client->releaseMessage(message);
}

// Expires what has run out of time in every user's queue. The closed questions serve only for the
// log; each ended access carries its own reason and gets its own answer, after the lock is
// released.
void Asker::tick() {
    std::vector<std::int64_t> closed;
    std::vector<Queue::Ended> ended;
    {
        std::lock_guard g(lock_);
        for (auto& [user, queue] : queues_) {
            auto expired = queue.expire(now());
            closed.insert(closed.end(), expired.closed.begin(), expired.closed.end());
            for (auto& e : expired.ended) ended.push_back(std::move(e));
        }
    }
    if (!closed.empty()) {
        const std::string ids = fmt::format("{}", fmt::join(closed, ","));
        extensionLog().notice({{"event", "questions-unanswered"}, {"questions", ids}},
                              "sans réponse à temps : question(s) {} refusée(s)",
                              {pub(fmt::format("{}", fmt::join(closed, ", ")))});
    }
    for (const auto& e : ended) respond(e.handle, es::Answer::of(e.reason));
}

bool Asker::isHolding() const {
    std::lock_guard g(lock_);
    for (const auto& [_, queue] : queues_)
        if (queue.heldCount() > 0) return true;
    return false;
}

// Gives each parked poll one undelivered question until either runs out. With two polls and three
// questions, two replies go out and the third question waits for the next poll; with one question
// and two polls, one poll stays parked.
void Asker::deliver(std::uint32_t user) {
    std::vector<std::pair<PollReply, ESQuestion>> pairs;
    {
        std::lock_guard g(lock_);
        auto w = waiters_.find(user);
        auto q = queues_.find(user);
        // The poll is checked before takeUndelivered, so that no question is taken with nobody to
        // receive it.
        while (w != waiters_.end() && !w->second.empty() && q != queues_.end()) {
            auto question = q->second.takeUndelivered();
            if (!question) break;
            auto first = w->second.begin();
            pairs.emplace_back(std::move(first->second), std::move(*question));
            // Once erased, this poll is no longer found by its timer in nextQuestion, so its reply
            // is called only once.
            w->second.erase(first);
        }
        // Counts as a sign of life, so that canAskLocked holds while the client deals with the
        // question and has no poll parked.
        if (!pairs.empty()) lastAsked_[user] = now();
    }
    // closesAt is a wall-clock time, so the seconds left are counted from the wall clock and not
    // from now().
    const double wall = clock_.wallNow();
    for (auto& [reply, question] : pairs) {
        extensionLog().notice({{"event", "question-asked"},
                               {"question", std::to_string(question.id)},
                               {"tool", question.tool},
                               {"user", std::to_string(user)}},
                              "question posée (utilisateur {}) : {} → {} (n° {}, {} s, {} fichier(s) listé(s), {} de plus)",
                              {pub(user), pub(question.tool), priv(question.path), pub(question.id),
                               pub(fmt::format("{:.1f}", question.closesAt - wall)), pub(question.items.size()),
                               pub(question.moreItems)});
        reply(ESQuestion::pollReply(question));
    }
}

// Parks the reply before calling deliver, so that a question already waiting is sent at once.
// Otherwise the poll stays until a question comes or pollWindow ends; without a pollQueue_ there
// is no such end.
void Asker::nextQuestion(std::uint32_t user, PollReply reply) {
    std::int64_t number = 0;
    {
        std::lock_guard g(lock_);
        lastAsked_[user] = now();
        number = ++nextWaiter_;
        waiters_[user][number] = std::move(reply);
    }
    deliver(user);
    // The timer holds only a weak reference: it does not keep this object alive, and does nothing
    // once the object is gone.
    std::weak_ptr<Asker> weak = weak_from_this();
    if (!pollQueue_) return;
    pollQueue_->after(Seconds(pollWindow), [weak, user, number] {
        auto self = weak.lock();
        if (!self) return;
        PollReply pending;
        {
            std::lock_guard g(self->lock_);
            self->lastAsked_[user] = self->now();
            auto w = self->waiters_.find(user);
            if (w != self->waiters_.end()) {
                // The number finds this very poll among the user's others; it is missing when
                // deliver has already answered it.
                if (auto it = w->second.find(number); it != w->second.end()) {
                    pending = std::move(it->second);
                    w->second.erase(it);
                }
            }
        }
        // An empty dictionary tells the client that no question came.
        if (pending) pending(PlistValue::Dictionary{});
    });
}

es::AnswerReason Asker::reasonOf(ESRefusal refusal) {
    switch (refusal) {
        case ESRefusal::byUser: return es::AnswerReason::userRefused;
        case ESRefusal::unanswered: return es::AnswerReason::noAnswerInTime;
        case ESRefusal::appClosed: return es::AnswerReason::appClosed;
        case ESRefusal::appGone: return es::AnswerReason::appGone;
        case ESRefusal::nobody: return es::AnswerReason::nobodyToAsk;
    }
    // Reached only by a value outside the enumerators, which is then treated as the user's
    // refusal.
    return es::AnswerReason::userRefused;
}

// Returns whether the answer had an effect. An open question whose accesses end as answeredTooLate
// and answeredOnce gives true; one where all end as answeredTooLate gives false; one that held
// nothing any more gives true; one no longer open gives false.
bool Asker::answer(std::int64_t id, std::uint32_t user, ESAnswer answer, es::AnswerReason refusal) {
    // The processes the question holds that are gone already, looked at outside the lock: an
    // answer to what they asked comes too late, even when their end is not heard yet.
    std::vector<ESProcessKey> gone;
    if (processGone_) {
        std::vector<ESProcessKey> held;
        {
            std::lock_guard g(lock_);
            if (auto q = queues_.find(user); q != queues_.end()) held = q->second.heldProcesses(id);
        }
        for (const auto& process : held)
            if (processGone_(process)) gone.push_back(process);
    }
    Queue::Answered answered;
    {
        std::lock_guard g(lock_);
        if (auto q = queues_.find(user); q != queues_.end()) {
            // The ended processes are told to the queue before the answer, under the same lock, so
            // that the answer is not applied to their accesses as if they still waited. The queue
            // is looked up again because the lock was released in between.
            for (const auto& process : gone) q->second.processEnded(process);
            answered = q->second.answer(id, answer, refusal, now());
        }
    }
    if (answered.late)
        extensionLog().notice("question n° {} : réponse « {} » arrivée après sa fin (utilisateur {})",
                              {pub(id), pub(rawValue(answer)), pub(user)});
    // Each access is answered with its own reason, since one question can end its accesses
    // differently.
    for (const auto& ended : answered.ended) respond(ended.handle, es::Answer::of(ended.reason));
    // Applied: the question was open and the answer reached an access it held (or it held
    // none any more), not only accesses that had ended before it came.
    return answered.open && (answered.ended.empty() ||
                             std::any_of(answered.ended.begin(), answered.ended.end(), [](const Queue::Ended& e) {
                                 return e.reason != es::AnswerReason::answeredTooLate;
                             }));
}

// Keeps a question open longer and returns its closing time on the wall clock, or nothing where
// the user has no queue or the queue does not hold the question.
std::optional<double> Asker::hold(std::int64_t id, std::uint32_t user) {
    std::optional<Queue::Holding> held;
    {
        std::lock_guard g(lock_);
        auto q = queues_.find(user);
        if (q == queues_.end()) return std::nullopt;
        const auto& client = client_;
        // Handed to the queue to push back an access's deadline at the source. It runs while lock_
        // is held, and reports failure when there is no client. The queue counts in seconds, so
        // the value is turned back into a MonoTime.
        auto extend = [&client](const HeldAccess& access, double deadline) {
            const auto until = MonoTime(std::chrono::duration_cast<MonoTime::duration>(std::chrono::duration<double>(deadline)));
            return client && client->extendDeadline(*access.message, until);
        };
        held = q->second.hold(id, now(), holdSpan, longestHold, extend);
    }
    if (!held) return std::nullopt;
    // A hold that added no time is not logged, but the closing time is still returned.
    if (held->added > 0)
        extensionLog().notice("question n° {} tenue ouverte {} s de plus (utilisateur {}) : mot de passe en saisie",
                              {pub(id), pub(fmt::format("{:.1f}", held->added)), pub(user)});
    return held->question.closesAt;
}

// Empties the user's queue under the lock, then refuses each access with the same reason once the
// lock is released.
void Asker::refuseAll(std::uint32_t user, es::AnswerReason why) {
    std::vector<HeldAccess> refuse;
    {
        std::lock_guard g(lock_);
        if (auto q = queues_.find(user); q != queues_.end()) refuse = q->second.refuseAll();
    }
    for (const auto& access : refuse) respond(access, es::Answer::of(why));
}

void Asker::refuseEveryone(es::AnswerReason why) {
    // The users are copied first because refuseAll takes lock_ for each of them.
    std::vector<std::uint32_t> users;
    {
        std::lock_guard g(lock_);
        for (const auto& [user, _] : queues_) users.push_back(user);
    }
    for (const auto user : users) refuseAll(user, why);
}

void Asker::forget(std::int32_t pid) {
    std::lock_guard g(lock_);
    // A pid is not tied to one user's queue here, so every queue is told.
    for (auto& [_, queue] : queues_) queue.forget(pid);
}

// Takes the full process key, where forget takes a bare pid. It only updates the queues: no access
// is answered from here.
void Asker::processEnded(const ESProcessKey& process) {
    std::lock_guard g(lock_);
    for (auto& [_, queue] : queues_) queue.processEnded(process);
}

void Asker::resetGrants(std::uint32_t user) {
    std::lock_guard g(lock_);
    if (auto q = queues_.find(user); q != queues_.end()) q->second.resetGrants();
}

// Like the two readers below, this gives the state at the time of the call; it may change as soon
// as the lock is released.
std::size_t Asker::heldCount(std::uint32_t user) const {
    std::lock_guard g(lock_);
    auto q = queues_.find(user);
    return q == queues_.end() ? 0 : q->second.heldCount();
}

std::vector<ESQuestion> Asker::openQuestions(std::uint32_t user) const {
    std::lock_guard g(lock_);
    auto q = queues_.find(user);
    return q == queues_.end() ? std::vector<ESQuestion>{} : q->second.openQuestions();
}

std::size_t Asker::waitingPolls(std::uint32_t user) const {
    std::lock_guard g(lock_);
    auto w = waiters_.find(user);
    return w == waiters_.end() ? 0 : w->second.size();
}

}  // namespace quorrin
