/*
 * Pairs each reply with the end of its caller's wait, in whichever order the two come, and counts
 * the late and missing ones. The first event leaves its id in `answered_` or `overdue_`, and the
 * second removes it. Calls to take move old overdue ids to `givenUp_` and produce the summary, so
 * it must be called regularly.
 */
#include "Shared/EndpointSecurity/ESSlowReplies.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorrin {

void ESSlowReplies::countLate(double delay, double at) {
    if (!since_) since_ = at;
    ++late_;
    slowest_ = std::max(slowest_, delay);
}

void ESSlowReplies::answered(std::int64_t id, double at) {
    if (auto it = overdue_.find(id); it != overdue_.end()) {
        double sent = it->second;
        overdue_.erase(it);
        countLate(at - sent, at);
    } else if (givenUp_.erase(id) > 0) {
        // Already counted as unanswered.
    } else {
        answered_[id] = at;
        // The map is ordered by id, so the smallest id is the one dropped.
        if (answered_.size() > answeredLimit) answered_.erase(answered_.begin());
    }
}

void ESSlowReplies::waitEnded(std::int64_t id, double sent, bool timedOut, double at) {
    // The reply came first; it counts as late only if the wait still ended by time-out.
    if (answered_.erase(id) > 0) {
        if (timedOut) countLate(at - sent, at);
    } else if (timedOut) {
        // A request sent before the connection was lost is not held against the extension.
        if (lostAt_ && sent <= *lostAt_) return;
        overdue_[id] = sent;
    }
}

void ESSlowReplies::connectionLost(double at) {
    lostAt_ = at;
    std::erase_if(overdue_, [at](const auto& entry) { return entry.second <= at; });
}

std::optional<ESSlowReplies::Summary> ESSlowReplies::take(double at, double timeout) {
    for (auto it = overdue_.begin(); it != overdue_.end();) {
        if (at - it->second >= givenUpAfter) {
            // The id is remembered so that a very late reply is not counted again or kept as a
            // fresh answer.
            givenUp_[it->first] = at;
            if (!since_) since_ = at;
            ++unanswered_;
            it = overdue_.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(givenUp_, [at](const auto& entry) { return !(at - entry.second < 600); });
    std::erase_if(answered_, [at](const auto& entry) { return !(at - entry.second < answeredKept); });

    // The period starts at the first counted event: with `since_` at 100, a call at 159 gives
    // nothing and one at 160 reports.
    if (!since_ || at - *since_ < window) return std::nullopt;

    // {fmt} writes a point as decimal separator whatever the locale.
    std::string latePart = fmt::format("{} réponse(s) après plus de {:.2f} s, la plus lente en {:.2f} s", late_,
                                       timeout, slowest_);
    Summary summary;
    if (unanswered_ < 1) {
        summary.text = "réponses lentes de l'extension depuis 1 min : " + latePart + " (toutes reçues et prises en compte)";
        summary.isError = false;
    } else {
        summary.text = fmt::format("l'extension n'a pas répondu : {} demande(s) sans réponse après {} s", unanswered_,
                                   static_cast<long long>(givenUpAfter));
        if (late_ >= 1) summary.text += " ; et " + latePart;
        summary.isError = true;
    }
    since_.reset();
    late_ = 0;
    slowest_ = 0;
    unanswered_ = 0;
    return summary;
}

}  // namespace quorrin
