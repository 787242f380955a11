#include "daemon/Service/ESBridgeStatus.hpp"

#include <cstdint>
#include <ctime>
#include <string>

#include "Shared/Core/ProtectionInterruptionText.hpp"

namespace quorrin {

ESBridgeStatus::ESBridgeStatus(ESBridgeContext& context, const ESBridgeLink& link)
    : context_(context), link_(link), unlinkedSince_(context.wallNow()) {}

std::optional<double> ESBridgeStatus::interruptedSince() const {
    std::lock_guard g(context_.lock);
    if (!interruptionJournaled_) return std::nullopt;
    return unlinkedSince_;
}

void ESBridgeStatus::lostLocked(bool wasLinked, double now) {
    // A loss after a link that held starts anew (the watch that saw it hold ended the last);
    // one after a link back for a moment continues the interruption it was in.
    if (wasLinked || linkedSince_) noteLossLocked(now);
    if (!unlinkedSince_) noteLossLocked(now);
}

void ESBridgeStatus::noteLossLocked(double now) {
    // A link that held ended what came before, even if no watch has said so yet.
    const bool held = linkedSince_ && now - *linkedSince_ >= outageGrace;
    linkedSince_.reset();
    if (held && !interruptionJournaled_) unlinkedSince_.reset();
    if (!unlinkedSince_) {
        unlinkedSince_ = now;
        losses_ = 0;
    }
    ++losses_;
}

void ESBridgeStatus::watch() {
    const double now = context_.wallNow();
    std::optional<Change> change;
    {
        std::lock_guard g(context_.lock);
        change = changeLocked(now);
    }
    if (change) journal(*change, now);
}

std::optional<ESBridgeStatus::Change> ESBridgeStatus::changeLocked(double now) {
    // A connection still being tried is no link: the loss is dated from when the last one
    // that answered went.
    const bool linked = link_.linkedLocked();
    if (linked && !linkedSince_) linkedSince_ = now;
    const bool held = linked && now - *linkedSince_ >= outageGrace;
    if (held || (linked && !unlinkedSince_)) {
        std::optional<Change> ended;
        if (interruptionJournaled_) ended = Change{false, unlinkedSince_.value_or(now), *linkedSince_};
        interruptionJournaled_ = false;
        unlinkedSince_.reset();
        losses_ = 0;
        return ended;
    }
    if (!linked && !unlinkedSince_) noteLossLocked(now);
    // Back for a moment only after more than one loss: still interrupted; after one loss (a
    // restart), told only if the link does not come back in time.
    const bool down = !linked || losses_ >= 2;
    if (!protectionWanted_ || !down || interruptionJournaled_ || now - *unlinkedSince_ < outageGrace)
        return std::nullopt;
    interruptionJournaled_ = true;
    return Change{true, *unlinkedSince_, 0};
}

void ESBridgeStatus::journal(const Change& change, double now) {
    ActivityEventRecord record;
    // An interruption is dated from when it began, not from when it was noticed.
    record.timestamp = change.interrupted ? change.since : now;
    record.appName = "Quorrin";
    record.appIconSymbol = "exclamationmark.shield";
    record.kindRaw = "Exécution process";
    record.target = "Protection";
    record.details = std::string(change.interrupted ? ProtectionInterruptionText::interrupted
                                                    : ProtectionInterruptionText::restored);
    record.severityRaw = change.interrupted ? "critical" : "info";
    if (context_.env.add) context_.env.add(record);
    if (change.interrupted) {
        const std::time_t at = static_cast<std::time_t>(change.since);
        std::tm local{};
        char shown[32] = "?";
        if (::localtime_r(&at, &local)) std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &local);
        context_.logger.error("[es] Protection interrompue depuis {} : le programme Endpoint Security ne répond pas, "
                              "rien n'est bloqué",
                              {pub(std::string(shown))});
    } else {
        context_.logger.notice(logEvent("protection-restored"), "[es] Protection rétablie après {} s d'interruption",
                               {pub(static_cast<std::int64_t>(change.back - change.since))});
    }
}

}  // namespace quorrin
