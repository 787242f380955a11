#pragma once
// Whether Protection is interrupted. It is when the rules name folders to protect and the
// extension has not answered for outageGrace seconds (a restart of it takes well under a
// second). The interruption is journaled once, at the instant the link was lost ("Protection
// interrompue", critical), and its end once ("Protection rétablie"), with the texts of
// ProtectionInterruptionText; the log says it once each way (not at every retry). Its end is
// a link that has held for outageGrace seconds: a link lost again before that (a crash loop)
// is the same interruption, told once outageGrace seconds have passed since it began.
#include <optional>

#include "daemon/Service/ESBridgeContext.hpp"
#include "daemon/Service/ESBridgeLink.hpp"

namespace quorrin {

class ESBridgeStatus {
public:
    static constexpr double outageGrace = 10;
    // The link is watched every second, on a queue of its own (ESBridgeEnvironment::linkQueue).
    static constexpr double linkWatchInterval = 1;

    // Not linked since now.
    ESBridgeStatus(ESBridgeContext& context, const ESBridgeLink& link);

    // Since when (seconds since 1970) Protection is interrupted; nothing while it is not.
    std::optional<double> interruptedSince() const;
    // Checks the link against the rules: journals an interruption or its end (every second,
    // on the link's queue; it reads no file and waits for nothing).
    void watch();

    // The last rules built named folders to protect, or did not.
    void setProtectionWantedLocked(bool wanted) { protectionWanted_ = wanted; }
    // The link answered at `now`: a loss from then on is dated from when it happens, even
    // before the next watch sees the link. An interruption already journaled keeps its start
    // until that watch journals its end.
    void answeredLocked(double now) { linkedSince_ = now; }
    // The connection went at `now`, linked or still being tried.
    void lostLocked(bool wasLinked, double now);

private:
    // What a watch found to journal: an interruption since `since`, or its end, the link
    // back since `back`.
    struct Change {
        bool interrupted = false;
        double since = 0;
        double back = 0;
    };
    std::optional<Change> changeLocked(double now);
    void journal(const Change& change, double now);
    void noteLossLocked(double now);

    ESBridgeContext& context_;
    const ESBridgeLink& link_;
    bool protectionWanted_ = false;
    // Since when the extension has not answered (the link lost, or never had since the
    // start), and whether that was journaled as an interruption.
    std::optional<double> unlinkedSince_;
    bool interruptionJournaled_ = false;
    // Since when the current link has answered, and how many times the link went since the
    // interruption began: a link that came back only for a moment (a program that restarts
    // again and again) does not end it, and counts as interrupted once outageGrace is past.
    std::optional<double> linkedSince_;
    int losses_ = 0;
};

}  // namespace quorrin
