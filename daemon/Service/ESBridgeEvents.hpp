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
    enum class Polled { unlinked, read, readAgain };
    // One poll of the extension's events, waited for: `readAgain` when its reply was not one
    // of the current numbering (told a new one, or asked in an old one).
    Polled poll();
    // False when the reply is to be asked again (cacheFresh).
    bool handlePollReply(std::int64_t pollNumber, std::int64_t askedAfter, std::uint64_t numbering,
                         const PlistValue::Dictionary& reply);
    // The reply's events not seen before, now cached, in `fresh`; false when the reply was
    // asked in an earlier numbering or tells a new one, which is then read from its start.
    bool cacheFresh(const std::vector<ESFileEvent>& events, std::int64_t askedAfter, std::int64_t last,
                    const std::string& instance, std::uint64_t numbering, std::vector<ESFileEvent>& fresh);
    // How many times the numbering started over (another instance, a sequence that fell
    // back); a poll carries the count it was asked under. Under context_.lock.
    std::uint64_t numbering_ = 0;
    std::string instance_;  // what numbered the last reply (none said), under context_.lock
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
