/*
 * Carries the extension's questions to the app and the app's answers back. App polls wait in
 * appWaiters_; while one waits, pump() asks the extension for a question, handlePumpReply() queues
 * what it brings in forApp_, and handOut() pairs queued questions with waiting polls. A repeated
 * check drops questions that have closed and refuses those whose app stopped or that nobody is
 * there to take. The queues are guarded by context_.lock, while replies to the app and calls about
 * questions go out after it is released.
 */
#include "daemon/Service/ESBridgeQuestions.hpp"

#include <mutex>
#include <utility>

namespace quorrin {

ESBridgeQuestions::ESBridgeQuestions(ESBridgeContext& context, ESBridgeLink& link, ESBridgeEvents& events)
    : context_(context), link_(link), events_(events) {}

// The caller holds context_.lock. The request in flight ended with its connection, so another may
// start; the new token keeps its late reply and its watchdog from disturbing the request that
// follows.
void ESBridgeQuestions::connectionLostLocked() {
    pumping_ = false;
    pumpToken_ += 1;
}

std::size_t ESBridgeQuestions::queuedCount() const {
    std::lock_guard g(context_.lock);
    return forApp_.size();
}

// Registers the poll under a rising number, then tries the queue and the extension. handOut() and
// the timeout each take a poll out of appWaiters_ under the lock before replying, so whichever
// comes second finds nothing and the poll is answered once.
void ESBridgeQuestions::nextQuestion(QuestionReply reply) {
    std::int64_t number;
    {
        std::lock_guard g(context_.lock);
        number = ++nextAppWaiter_;
        lastCaller_ = reply.callerRuns();
        appWaiters_[number] = std::move(reply);
        lastAppAsked_ = context_.monoNow();
    }
    handOut();
    pump();
    if (!context_.env.queue) return;
    std::weak_ptr<ESBridgeQuestions> weak = context_.weak(this);
    context_.env.queue->after(Seconds(appPollTimeout), [weak, number] {
        auto self = weak.lock();
        if (!self) return;
        QuestionReply waiting;
        {
            std::lock_guard g(self->context_.lock);
            // The grace period of nobodyListensLocked() restarts here, so an app between this
            // empty reply and its next poll is not taken for absent.
            self->lastAppAsked_ = self->context_.monoNow();
            auto it = self->appWaiters_.find(number);
            if (it != self->appWaiters_.end()) {
                waiting = std::move(it->second);
                self->appWaiters_.erase(it);
            }
        }
        if (waiting) waiting(PlistValue::Dictionary{});
    });
}

void ESBridgeQuestions::handOut() {
    // A question is handed out once; a hand-over whose reply did not reach the app (the
    // poll's client is gone) does not count, and the question goes back to the head of the
    // queue for the next waiting poll. Each round uses up the polls it tried, so it ends.
    // A question is watched as handed out before its reply goes: whoever sees the app
    // holding it finds it watched already.
    for (;;) {
        std::vector<std::pair<QuestionReply, ESQuestion>> pairs;
        {
            std::lock_guard g(context_.lock);
            // Closed questions go first, so that no poll is spent on one that can no longer be
            // answered.
            std::erase_if(forApp_, [&](const ESQuestion& q) { return q.closesAt <= context_.wallNow(); });
            while (!forApp_.empty() && !appWaiters_.empty()) {
                auto oldest = appWaiters_.begin();
                const ESQuestion& question = forApp_.front();
                // A reply that cannot tell whether its caller runs gives the check nothing to
                // follow, so its question is not recorded.
                if (auto runs = oldest->second.callerRuns()) handedOut_[question.id] = Handed{runs, question.closesAt};
                pairs.emplace_back(std::move(oldest->second), question);
                appWaiters_.erase(oldest);
                forApp_.erase(forApp_.begin());
            }
            startWatchLocked();
        }
        std::vector<ESQuestion> undelivered;
        for (auto& [reply, question] : pairs) {
            if (reply(ESQuestion::pollReply(question))) continue;
            std::lock_guard g(context_.lock);
            // Refused by the watch meanwhile (its app had stopped): not queued again.
            if (reply.callerRuns() && handedOut_.erase(question.id) == 0) continue;
            undelivered.push_back(std::move(question));
        }
        if (undelivered.empty()) return;
        {
            std::lock_guard g(context_.lock);
            // Put back at the head in their order: with 7, 8 and 9 queued and two polls that both
            // fail, 7 and 8 return before 9.
            forApp_.insert(forApp_.begin(), undelivered.begin(), undelivered.end());
            startWatchLocked();
        }
        // Said once it is so: queued again.
        for (const auto& q : undelivered)
            context_.logger.notice("[es] question {} : l'appel de l'app a disparu, elle attend le suivant", {pub(q.id)});
    }
}

// A waiting poll whose process runs settles it as false. Otherwise it is true at once when no poll
// ever came or the last caller has stopped, and else only after more than nobodyListensAfter since
// a poll last came or reached its timeout.
bool ESBridgeQuestions::nobodyListensLocked() const {
    for (const auto& [number, waiter] : appWaiters_)
        if (waiter.callerRunning()) return false;
    if (!lastAppAsked_ || (lastCaller_ && !lastCaller_())) return true;
    return context_.monoNow() - *lastAppAsked_ > ESBridgeContext::span(nobodyListensAfter);
}

void ESBridgeQuestions::startWatchLocked() {
    // Scheduled under the lock: a question seen queued is already watched.
    if (watching_ || !context_.env.queue || (handedOut_.empty() && forApp_.empty())) return;
    // One timer at a time: the flag stays set until checkQuestions() runs, which arms the next one
    // only while something is queued or handed out.
    watching_ = true;
    std::weak_ptr<ESBridgeQuestions> weak = context_.weak(this);
    context_.env.queue->after(Seconds(watchInterval), [weak] {
        if (auto self = weak.lock()) self->checkQuestions();
    });
}

void ESBridgeQuestions::checkQuestions() {
    std::vector<std::int64_t> abandoned, unheard;
    bool closed = false;
    {
        std::lock_guard g(context_.lock);
        watching_ = false;
        const double now = context_.wallNow();
        // Closed entries leave before the callers are checked, so a question already past closesAt
        // is not also refused because its app has stopped.
        closed = std::erase_if(handedOut_, [&](const auto& entry) { return entry.second.closesAt <= now; }) > 0;
        for (auto it = handedOut_.begin(); it != handedOut_.end();) {
            if (it->second.callerRuns()) {
                ++it;
                continue;
            }
            abandoned.push_back(it->first);
            it = handedOut_.erase(it);
        }
        std::erase_if(forApp_, [&](const ESQuestion& q) { return q.closesAt <= now; });
        if (!forApp_.empty() && nobodyListensLocked()) {
            for (const auto& q : forApp_) unheard.push_back(q.id);
            forApp_.clear();
        }
        startWatchLocked();
    }
    // Done after the block, since refuseQuestions() takes the lock itself through currentProxy().
    refuseQuestions(abandoned, ESRefusal::appGone);
    refuseQuestions(unheard, ESRefusal::nobody);
    // A question that closed unanswered: its refusals are read at once, not at the next tick.
    if (closed) events_.refreshSoon();
}

// The ids must already be out of handedOut_ and forApp_, or a later check would refuse them again.
void ESBridgeQuestions::refuseQuestions(const std::vector<std::int64_t>& ids, ESRefusal why) {
    if (ids.empty()) return;
    const char* text = why == ESRefusal::appGone ? "l'app qui l'a reçue s'est arrêtée sans répondre"
                                                 : "personne pour répondre";
    const auto p = link_.currentProxy();
    for (std::int64_t id : ids) {
        context_.logger.notice("[es] question {} refusée : {}", {pub(id), pub(text)});
        if (!p) continue;
        Logger logger = context_.logger;
        std::weak_ptr<ESBridgeEvents> events = context_.weak(&events_);
        p->answerQuestion(id, rawValue(why), [logger, id, why, events](bool applied) {
            logger.notice({{"event", "question-answered"},
                           {"question", std::to_string(id)},
                           {"answer", rawValue(why)},
                           {"applied", applied ? "yes" : "no"}},
                          "[es] réponse « {} » à la question {} : {}",
                          {pub(rawValue(why)), pub(id), pub(applied ? "appliquée" : "trop tard")});
            if (auto e = events.lock()) e->refreshSoon();
        });
    }
}

// Does nothing unless a poll waits and no request is open. That test and the new token share one
// hold of the lock, so two callers cannot both send.
void ESBridgeQuestions::pump() {
    std::shared_ptr<QuorrinESXPCProxy> p;
    std::int64_t token;
    {
        std::lock_guard g(context_.lock);
        if (pumping_ || appWaiters_.empty()) return;
        p = link_.currentProxyLocked();
        if (!p) return;
        pumping_ = true;
        token = ++pumpToken_;
    }
    std::weak_ptr<ESBridgeQuestions> weak = context_.weak(this);
    p->nextQuestionWithReply([weak, token](PlistValue::Dictionary reply) {
        if (auto self = weak.lock()) self->handlePumpReply(token, reply);
    });
    if (!context_.env.queue) return;
    context_.env.queue->after(Seconds(pumpWatchdog), [weak, token] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard g(self->context_.lock);
            // Frees the pump only if this request is still the open one. Say request 4 hangs: its
            // watchdog lets request 5 go, and a late reply to 4 still brings its question but
            // leaves pumping_ set for 5.
            if (!self->pumping_ || self->pumpToken_ != token) return;
            self->pumping_ = false;
        }
        self->pump();
    });
}

void ESBridgeQuestions::handlePumpReply(std::int64_t token, const PlistValue::Dictionary& reply) {
    std::optional<ESQuestion> question;
    PlistValue whole(reply);
    if (const auto* q = whole.find("question"); q && q->isDictionary()) question = ESQuestion::from(*q);
    bool unheard = false;
    {
        std::lock_guard g(context_.lock);
        if (token == pumpToken_) pumping_ = false;
        if (question) {
            // Tested again on arrival, as the poll that prompted the request may have timed out or
            // lost its process since.
            unheard = nobodyListensLocked();
            if (!unheard) {
                forApp_.push_back(*question);
                startWatchLocked();
            }
        }
    }
    if (question) {
        context_.logger.notice("[es] question {} : {} → {}",
                               {pub(question->id), pub(question->tool), pub(question->path)});
        if (unheard) refuseQuestions({question->id}, ESRefusal::nobody);
    }
    // Runs even when the reply held no question: pump() then asks again as long as a poll is
    // waiting.
    handOut();
    pump();
}

void ESBridgeQuestions::answerQuestion(std::int64_t question, const std::string& answer, BooleanReply reply) {
    std::shared_ptr<QuorrinESXPCProxy> p;
    {
        std::lock_guard g(context_.lock);
        handedOut_.erase(question);  // answered: its poll's process may go
        p = link_.currentProxyLocked();
    }
    if (!p) {
        reply(false);
        return;
    }
    Logger logger = context_.logger;
    std::weak_ptr<ESBridgeEvents> events = context_.weak(&events_);
    p->answerQuestion(question, answer, [logger, answer, question, events, reply = std::move(reply)](bool applied) {
        logger.notice({{"event", "question-answered"},
                       {"question", std::to_string(question)},
                       {"answer", answer},
                       {"applied", applied ? "yes" : "no"}},
                      "[es] réponse « {} » à la question {} : {}",
                      {pub(answer), pub(question), pub(applied ? "appliquée" : "trop tard")});
        reply(applied);
        // What the answer ended is recorded by now: journaled at once.
        if (auto e = events.lock()) e->refreshSoon();
    });
}

// Replies with the closing time the extension gives. An empty dictionary stands alike for no
// connection, a failed call and an answer without closesAt.
void ESBridgeQuestions::holdQuestion(std::int64_t question, DictionaryReply reply) {
    const auto p = link_.currentProxy();
    if (!p) return reply({});
    // One reply, whichever of the answer and the failure comes first.
    auto once = std::make_shared<std::once_flag>();
    // Shared because both callbacks copy give and must reach the same reply and the same flag.
    auto shared = std::make_shared<DictionaryReply>(std::move(reply));
    auto give = [once, shared](PlistValue::Dictionary d) { std::call_once(*once, [&] { (*shared)(std::move(d)); }); };
    Logger logger = context_.logger;
    p->holdQuestion(
        question,
        [give, logger, question](PlistValue::Dictionary answer) {
            const std::optional<double> closesAt = PlistValue(std::move(answer)).numberFor("closesAt");
            logger.notice("[es] question {} tenue ouverte pendant la saisie du mot de passe : {}",
                          {pub(question), pub(closesAt ? "oui" : "non")});
            give(closesAt ? PlistValue::Dictionary{{"closesAt", PlistValue(*closesAt)}} : PlistValue::Dictionary{});
        },
        [give](QuorrinESXPCProxy::Failure) { give({}); }, Seconds(holdAnswerWait));
}

}  // namespace quorrin
