#include "daemon/Service/ESBridgeEvents.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "daemon/Service/OneShot.hpp"

namespace quorrin {

ESBridgeEvents::ESBridgeEvents(ESBridgeContext& context, ESBridgeLink& link)
    : context_(context), link_(link), reports_(context) {}

bool ESBridgeEvents::refresh() {
    // Once more when the numbering started over, or started over while this poll was on its
    // way: its reply was asked after a number of another numbering.
    for (int round = 0; round < 2; ++round) {
        const auto polled = poll();
        if (polled == Polled::unlinked) return false;
        if (polled == Polled::read) break;
    }
    return true;
}

ESBridgeEvents::Polled ESBridgeEvents::poll() {
    const auto p = link_.currentProxy();
    if (!p) return Polled::unlinked;
    std::int64_t number, after;
    std::uint64_t numbering;
    {
        std::lock_guard g(context_.lock);
        number = ++pollCount_;
        after = lastSeq_;
        numbering = numbering_;
    }
    double sent = context_.wallNow();
    auto signal = std::make_shared<OneShot>();
    auto again = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<ESBridgeEvents> weak = context_.weak(this);
    p->fileEventsAfter(after, [weak, number, after, numbering, signal, again](PlistValue::Dictionary reply) {
        if (auto self = weak.lock()) again->store(!self->handlePollReply(number, after, numbering, reply));
        signal->set();
    });
    bool timedOut = !signal->waitFor(context_.env.pollWait);
    std::lock_guard g(context_.lock);
    slowReplies_.waitEnded(number, sent, timedOut, context_.wallNow());
    return again->load() ? Polled::readAgain : Polled::read;
}

void ESBridgeEvents::refreshSoon() {
    if (!context_.env.queue) return;
    std::weak_ptr<ESBridgeEvents> weak = context_.weak(this);
    context_.env.queue->async([weak] {
        if (auto self = weak.lock()) self->refresh();
    });
}

bool ESBridgeEvents::handlePollReply(std::int64_t number, std::int64_t askedAfter, std::uint64_t numbering,
                                     const PlistValue::Dictionary& reply) {
    {
        std::lock_guard g(context_.lock);
        slowReplies_.answered(number, context_.wallNow());
    }
    PlistValue whole(reply);
    std::vector<ESFileEvent> events;
    if (const auto* list = whole.arrayFor("events")) {
        for (const auto& item : *list)
            if (auto e = ESFileEvent::from(item)) events.push_back(std::move(*e));
    }
    const std::int64_t last = whole.int64For("last").value_or(askedAfter);
    if (const auto lost = whole.int64For("lost"); lost && *lost > 0) reports_.reportLost(*lost);
    std::vector<ESFileEvent> fresh;
    const bool read = cacheFresh(events, askedAfter, last, whole.stringFor("instance").value_or(""), numbering, fresh);
    reports_.report(fresh);
    return read;
}

bool ESBridgeEvents::cacheFresh(const std::vector<ESFileEvent>& events, std::int64_t askedAfter, std::int64_t last,
                                const std::string& instance, std::uint64_t numbering, std::vector<ESFileEvent>& fresh) {
    std::lock_guard g(context_.lock);
    // Asked before the numbering started over (another poll's reply told of it first): the
    // number it was asked after belongs to the old numbering, so its `last` would pass over
    // the new numbering's first events, and an old instance's reply would start it over
    // again (its events told twice). It is left; the caller reads again.
    if (numbering != numbering_) return false;
    // Numbered anew (another instance of the extension, or a sequence that fell back below
    // the number asked after): the reply was asked after a number of the old numbering,
    // which means nothing in the new one. The new numbering is read again from its start
    // (refresh), none of its events passed over. The events cached stay: their times still
    // explain the changes made around the restart (a refusal the old instance put back,
    // looked at once the new one answers). A reply that only ends before what another reply
    // told since (the two on their way at once) is no fall: it holds nothing new, and moves
    // nothing back.
    const bool otherInstance = !instance.empty() && !instance_.empty() && instance != instance_;
    if (!instance.empty()) instance_ = instance;
    if (otherInstance || last < askedAfter) {
        lastSeq_ = 0;
        ++numbering_;
        return false;
    }
    for (const auto& e : events)
        if (e.seq > lastSeq_) fresh.push_back(e);
    cache_.insert(cache_.end(), fresh.begin(), fresh.end());
    while (cache_.size() > cacheLimit) cache_.pop_front();
    lastSeq_ = std::max(lastSeq_, last);
    return true;
}

bool ESBridgeEvents::spendRetry() {
    std::lock_guard g(context_.lock);
    auto now = context_.monoNow();
    if (!retryWindowStart_ || now - *retryWindowStart_ >= ESBridgeContext::span(1)) {
        retryWindowStart_ = now;
        retrySpent_ = 0.15;
        return true;
    }
    if (retrySpent_ + 0.15 > 0.6 + 1e-9) return false;
    retrySpent_ += 0.15;
    return true;
}

std::optional<ESOrigin> ESBridgeEvents::origin(const std::string& path, double at, const ESAttribution::Kinds& kinds) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
            if (!spendRetry()) return std::nullopt;
            if (context_.env.sleep) context_.env.sleep(Seconds(0.15));
        }
        if (!refresh()) return std::nullopt;
        std::deque<ESFileEvent> copy;
        {
            std::lock_guard g(context_.lock);
            std::copy_if(cache_.begin(), cache_.end(), std::back_inserter(copy),
                         [](const ESFileEvent& e) { return !e.byEndpointSecurity; });
        }
        // The event of the change itself; an event whose process could not be named (an
        // executable no longer readable, an entry found in a folder before it was watched)
        // names nothing, and a tool's event on a folder that holds the path, or on something
        // inside the changed folder, may explain it instead. Nothing is ever nameless.
        if (auto match = ESAttribution::match(path, at, kinds, copy)) {
            ESOrigin found = ESAttribution::origin(*match, ESBridgeReports::catalogName);
            if (!found.appName.empty()) return found;
        }
        if (auto match = ESAttribution::matchThroughFolder(path, at, copy)) {
            ESOrigin found = ESAttribution::origin(*match, ESBridgeReports::catalogName);
            if (!found.appName.empty()) return found;
        }
    }
    return std::nullopt;
}

ESAttribution::OwnChanges ESBridgeEvents::ownChanges(const std::string& path, double at) {
    ESAttribution::OwnChanges changes;
    if (!refresh()) {
        // Not asked where the program was linked once and is not now (it starts again);
        // where it never answered, there is nothing of it to wait for.
        std::lock_guard g(context_.lock);
        changes.asked = !link_.answeredOnceLocked();
        return changes;
    }
    std::lock_guard g(context_.lock);
    // Within the bounds an event explains a change in (ESAttribution::match). The program's
    // own event explains only the names it changed: the link it keeps of a protected file is
    // made elsewhere and changes no name of the folder. What someone else's event explains
    // too (the tool's rename that the program's own undid) stays that one's: the caller
    // weighs the two.
    for (const auto& e : cache_) {
        if (e.time > at + 2 || at - e.time > 5) continue;
        if (e.byEndpointSecurity) {
            if (e.namesChanged(path)) changes.own.insert(e.kind);
        } else if (e.kind == ESFileEvent::Kind::allowed) {
            // A change the user let the tool make: its record is the user's answer, told as such.
            if (e.refusal && e.touches(path)) {
                const std::string& op = e.refusal->operation;
                if (op == "remove") changes.allowed.insert(ESFileEvent::Kind::unlink);
                else if (op == "rename") changes.allowed.insert(ESFileEvent::Kind::rename);
                else if (op == "create") changes.allowed.insert(ESFileEvent::Kind::create);
                else if (op == "write") changes.allowed.insert(ESFileEvent::Kind::write);
            }
        } else if (e.kind == ESFileEvent::Kind::blocked) {
            // A change refused after it was made, and put back: it did not stay.
            if (e.refusal && e.refusal->undone && e.touches(path)) {
                const std::string& op = e.refusal->operation;
                if (op == "remove") changes.undone.insert(ESFileEvent::Kind::unlink);
                else if (op == "rename") changes.undone.insert(ESFileEvent::Kind::rename);
                else if (op == "create") changes.undone.insert(ESFileEvent::Kind::create);
            }
        } else if (e.touches(path)) {
            changes.others.insert(e.kind);
        }
    }
    return changes;
}

void ESBridgeEvents::reportSlowReplies() {
    std::optional<ESSlowReplies::Summary> summary;
    {
        std::lock_guard g(context_.lock);
        summary = slowReplies_.take(context_.wallNow(), context_.env.pollWait.count());
    }
    if (!summary) return;
    if (summary->isError)
        context_.logger.error("[es] {}", {pub(summary->text)});
    else
        context_.logger.notice("[es] {}", {pub(summary->text)});
}

std::int64_t ESBridgeEvents::lastSequence() const {
    std::lock_guard g(context_.lock);
    return lastSeq_;
}

std::size_t ESBridgeEvents::cachedEventCount() const {
    std::lock_guard g(context_.lock);
    return cache_.size();
}

}  // namespace quorrin
