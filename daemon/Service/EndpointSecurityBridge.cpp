/*
 * Joins the parts of the bridge and drives them; nearly every public method only hands its call to
 * one part. One timer ticks through the rules, the events and the questions, and a second one
 * watches the link. Link changes travel the other way, through hooks that tell the status, the
 * rules, the questions and the events. The parts share the lock in context_; the question about a
 * process, asked here directly, takes it only to copy the proxy.
 */
#include "daemon/Service/EndpointSecurityBridge.hpp"

#include <mutex>

#include "daemon/Service/DaemonPaths.hpp"
#include "daemon/Service/OneShot.hpp"

namespace quorrin {

EndpointSecurityBridge& EndpointSecurityBridge::shared() {
    // Lives until the process ends.
    static auto* instance = new std::shared_ptr<EndpointSecurityBridge>(create(Environment::live()));
    return **instance;
}

std::shared_ptr<EndpointSecurityBridge> EndpointSecurityBridge::create(Environment env) {
    std::shared_ptr<EndpointSecurityBridge> bridge(new EndpointSecurityBridge(std::move(env)));
    // Both steps need a shared_ptr that already holds the bridge: inside the constructor
    // weak_from_this() is still empty, and timers built on it would find nothing to lock at each
    // tick.
    bridge->context_.owner = bridge;
    bridge->startTimer();
    return bridge;
}

// The hooks capture this and reach members built after link_, so none may run before the
// constructor ends. They call the parts' Locked methods, which expect context_.lock to be held
// already.
EndpointSecurityBridge::EndpointSecurityBridge(Environment env)
    : context_(std::move(env)),
      link_(context_,
            ESBridgeLink::Hooks{
                .opened = [this] { rules_.connectionOpenedLocked(); },
                .answered = [this](double now) { status_.answeredLocked(now); },
                .lost =
                    [this](bool wasLinked, double now) {
                        status_.lostLocked(wasLinked, now);
                        rules_.connectionLostLocked();
                        questions_.connectionLostLocked();
                        events_.connectionLostLocked(now);
                    },
            }),
      status_(context_, link_),
      rules_(context_, link_, status_),
      events_(context_, link_),
      questions_(context_, link_, events_) {}

// A running timer callback holds a strong reference, so this cannot start in the middle of one; if
// that reference is the last, it runs on the timer's queue as the callback ends.
EndpointSecurityBridge::~EndpointSecurityBridge() {
    if (keepAlive_) keepAlive_->cancel();
    if (linkWatch_) linkWatch_->cancel();
    link_.close();
}

// Without a queue neither timer starts, even if linkQueue is set, and the caller has to call
// tick() and watchInterruption() itself. With one, ticks are due 2, 7, 12 seconds after creation,
// and so on.
void EndpointSecurityBridge::startTimer() {
    if (!context_.env.queue) return;
    // Weak, so that the timers do not keep the bridge alive: a strong capture would form a cycle
    // through keepAlive_.
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    keepAlive_ = context_.env.queue->every(Seconds(tickInterval), Seconds(firstTick), [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    const auto& watchOn = context_.env.linkQueue ? context_.env.linkQueue : context_.env.queue;
    linkWatch_ = watchOn->every(Seconds(linkWatchInterval), Seconds(linkWatchInterval), [weak] {
        if (auto self = weak.lock()) self->watchInterruption();
    });
}

void EndpointSecurityBridge::tick() {
    rules_.renew();
    // A false here (no connection to be had) does not end the tick: the steps below still run, and
    // the next tick polls again.
    events_.refresh();
    // An app poll that waited while the extension could not be reached (the daemon starting,
    // the extension restarted) goes to it as soon as the link is back, not at the app's next
    // poll: until then a tool's access has nobody to ask and is refused.
    questions_.pump();
    events_.reportSlowReplies();
}

// --- link and events ---

void EndpointSecurityBridge::setWatched(const std::vector<std::string>& paths) {
    std::vector<std::string> resolved;
    resolved.reserve(paths.size());
    for (const auto& p : paths) resolved.push_back(DaemonPaths::resolvingSymlinks(p));
    link_.setWatched(std::move(resolved));
}

std::optional<ESOrigin> EndpointSecurityBridge::origin(const std::string& path, double at,
                                                       const ESAttribution::Kinds& kinds) {
    return events_.origin(path, at, kinds);
}

ESAttribution::OwnChanges EndpointSecurityBridge::ownChanges(const std::string& path, double at) {
    return events_.ownChanges(path, at);
}

bool EndpointSecurityBridge::isLinked() const { return link_.isLinked(); }
void EndpointSecurityBridge::setLinkObserver(std::function<void(bool)> observer) {
    link_.setLinkObserver(std::move(observer));
}
bool EndpointSecurityBridge::hasConnection() const { return link_.hasConnection(); }
bool EndpointSecurityBridge::refresh() { return events_.refresh(); }
std::int64_t EndpointSecurityBridge::lastSequence() const { return events_.lastSequence(); }
std::size_t EndpointSecurityBridge::cachedEventCount() const { return events_.cachedEventCount(); }

// --- Protection interrupted ---

std::optional<double> EndpointSecurityBridge::interruptedSince() const { return status_.interruptedSince(); }
void EndpointSecurityBridge::watchInterruption() { status_.watch(); }

// --- Protection rules ---

std::optional<std::string> EndpointSecurityBridge::zoneFolder(const std::string& path, const std::string& home) {
    return ESBridgeRules::zoneFolder(path, home);
}
void EndpointSecurityBridge::setBlockZones(const std::vector<std::string>& paths) { rules_.setBlockZones(paths); }
void EndpointSecurityBridge::setZonesDigest(const std::string& digest) { rules_.setZonesDigest(digest); }
// The step a tick starts with, run now rather than up to 5 s later.
void EndpointSecurityBridge::protectionSettingsChanged() { rules_.renew(); }
void EndpointSecurityBridge::renewProtection() { rules_.renew(); }
std::optional<std::pair<bool, std::int64_t>> EndpointSecurityBridge::protectionApplied() const {
    return rules_.applied();
}

// --- Protection questions ---

void EndpointSecurityBridge::nextQuestion(QuestionReply reply) { questions_.nextQuestion(std::move(reply)); }
void EndpointSecurityBridge::answerQuestion(std::int64_t question, const std::string& answer, BooleanReply reply) {
    questions_.answerQuestion(question, answer, std::move(reply));
}
void EndpointSecurityBridge::holdQuestion(std::int64_t question, DictionaryReply reply) {
    questions_.holdQuestion(question, std::move(reply));
}
std::size_t EndpointSecurityBridge::queuedQuestionCount() const { return questions_.queuedCount(); }

// --- the extension's tool tracker ---

std::optional<EndpointSecurityBridge::TrackedTool> EndpointSecurityBridge::toolOfProcess(pid_t pid,
                                                                                        std::uint64_t version,
                                                                                        Seconds limit) {
    std::shared_ptr<QuorrinESXPCProxy> p;
    bool linked = false;
    {
        // The proxy and the linked state are read under one lock so that they describe the same
        // moment. The lock is released before the call and the wait, or the other parts would be
        // stuck for up to limit.
        std::lock_guard g(context_.lock);
        p = link_.currentProxyLocked();
        linked = link_.linkedLocked();
    }
    if (!p) return std::nullopt;
    struct Outcome {
        std::mutex lock;
        std::optional<TrackedTool> answer;
    };
    // Shared with the handlers rather than kept on this stack: a reply may come after the wait has
    // given up and this function has returned.
    auto outcome = std::make_shared<Outcome>();
    auto signal = std::make_shared<OneShot>();
    p->toolOfProcess(
        pid, static_cast<std::int64_t>(version),
        [outcome, signal](PlistValue::Dictionary reply) {
            {
                std::lock_guard g(outcome->lock);
                // A reply without a "tool" text still counts as an answer: tool is empty and
                // answered keeps its default, true.
                outcome->answer = TrackedTool{PlistValue(std::move(reply)).stringFor("tool")};
            }
            signal->set();
        },
        [signal](QuorrinESXPCProxy::Failure) { signal->set(); }, limit);
    // A failed call sets the signal with no answer stored, so it ends the wait early and gives the
    // same result as a time-out. The return value is not needed: a reply that lands just after the
    // limit is still picked up below.
    signal->waitFor(limit);
    std::lock_guard g(outcome->lock);
    // Unanswered over a link that holds: the process's run is not known. With no link (a
    // connection still being tried), nothing is.
    if (!outcome->answer) return linked ? std::optional<TrackedTool>(TrackedTool{std::nullopt, false}) : std::nullopt;
    return outcome->answer;
}

}  // namespace quorrin
