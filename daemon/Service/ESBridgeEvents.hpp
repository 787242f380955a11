#pragma once
// The bridge's reading of the extension's events: each poll asks for the events after the
// last sequence number seen (waiting at most pollWait), keeps the file events for
// attribution and hands the new ones to the reports. Slow replies are summed up in the log.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "daemon/Service/ESBridgeContext.hpp"
#include "daemon/Service/ESBridgeLink.hpp"
#include "daemon/Service/ESBridgeReports.hpp"
#include "Shared/EndpointSecurity/ESAttribution.hpp"
#include "Shared/EndpointSecurity/ESFileEvent.hpp"
#include "Shared/EndpointSecurity/ESSlowReplies.hpp"

namespace quorrin {

class ESBridgeEvents {
public:
    static constexpr std::size_t cacheLimit = 3000;

    ESBridgeEvents(ESBridgeContext& context, ESBridgeLink& link);

    // One poll; false when no connection can be had now.
    bool refresh();
    // A poll now, off the caller's thread (a question answered or closed: its outcome is
    // journaled at once rather than at the next tick).
    void refreshSoon();
    // The AI tool that the extension saw make such a change of `path` around `at`; blocks
    // the caller (at most 4 polls and 3 short sleeps, with a retry budget shared by all).
    std::optional<ESOrigin> origin(const std::string& path, double at, const ESAttribution::Kinds& kinds);
    // The changes of `path` around `at` that the extension made itself, as event kinds.
    ESAttribution::OwnChanges ownChanges(const std::string& path, double at);
    void reportSlowReplies();
    void connectionLostLocked(double now) { slowReplies_.connectionLost(now); }

    std::int64_t lastSequence() const;
    std::size_t cachedEventCount() const;

private:
    // One poll of the extension's events, waited for.
    bool poll();
    void handlePollReply(std::int64_t pollNumber, std::int64_t askedAfter, const PlistValue::Dictionary& reply);
    // The reply's events not seen before, now cached.
    std::vector<ESFileEvent> cacheFresh(const std::vector<ESFileEvent>& events, std::int64_t last,
                                        const std::string& instance);
    // A reply numbered anew (another instance, a sequence that fell back): the numbering is
    // read again from its start.
    bool startedOver_ = false;  // under context_.lock
    std::string instance_;      // what numbered the last reply (none said), under context_.lock
    bool spendRetry();

    ESBridgeContext& context_;
    ESBridgeLink& link_;
    ESBridgeReports reports_;
    std::deque<ESFileEvent> cache_;
    std::int64_t lastSeq_ = 0;
    std::int64_t pollCount_ = 0;
    ESSlowReplies slowReplies_;
    std::optional<MonoTime> retryWindowStart_;
    double retrySpent_ = 0;
};

}  // namespace quorrin
