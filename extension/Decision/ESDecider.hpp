#pragma once
// The one place where an access that Protection concerns is decided — allow, deny or ask —
// with the reason its log line gives. It is pure: the facts of the acting process come from
// the enrichers, which never wait and say when they do not know, and the rules from the
// users the access concerns.
//
// The answers given without a judgement are written here too: at the deadline, past the
// bound of waiting accesses, on an internal error, and when a handler left an access
// unanswered. Nothing that a process of an AI tool's run asks is allowed by default, nor
// anything asked by a process whose run is not known yet: only a process known to be
// outside every tool's run is let through unjudged, as the rules would let it through.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shared/EndpointSecurity/ESProtectionRules.hpp"
#include "extension/Kernel/Answer.hpp"

namespace quorrin {

enum class ESOutcome { allow, deny, ask };
const char* rawValue(ESOutcome outcome);

// Why a lineage is not known when the process events reported before the access or change
// were not handled yet: the one reason that waiting for them may settle.
inline constexpr std::string_view kProcessEventsBehind = "process-events-behind";

// The run a process belongs to, as far as it is known now.
struct ESLineage {
    std::optional<std::string> tool;
    bool known = true;  // false: the process's run cannot be told yet
    // Why it cannot (known false), as the log names it.
    std::string_view unknownBecause = {};
    bool operator==(const ESLineage& other) const { return tool == other.tool && known == other.known; }
};

// A decision is its reason: allowed, refused or asked as the reason's row says (es::Answer).
struct ESDecision {
    ESProtectionVerdict verdict = ESProtectionVerdict::refused;
    std::optional<std::uint32_t> user;  // whose rules decided
    std::optional<std::string> zone;    // the zone a question names (ask)
    es::AnswerReason reason = es::AnswerReason::refusedByRules;  // its name and text in the log line
    // The answer the kernel and the journal get: the reason's own (es::Answer::of), the one
    // mapping from a reason to allowed or refused.
    es::Answer answer() const { return es::Answer::of(reason); }
    ESOutcome outcome() const;
    bool allows() const { return answer().allows(); }
};

struct ESDecider {
    using Rules = std::shared_ptr<const ESProtectionRules>;
    // The users an access concerns, with their rules, in the order they are looked at.
    using Concerned = std::vector<std::pair<std::uint32_t, Rules>>;

    struct Access {
        std::string_view target;
        std::optional<std::string_view> destination;
        bool writes = true;
        // The file opened, where the event tells it.
        std::optional<ESFileID> file = std::nullopt;
        // What a write does (a removal, a rename…), as a permission's scope covers it.
        std::optional<ESOperation> operation = std::nullopt;
    };

    // The decision for one access whose modes are known. `facts` (returning
    // const ESProcessFacts&) is called only when a rule needs the process.
    template <typename FactsSource>
    static ESDecision decide(const Access& access, const Concerned& concerned, double now, FactsSource&& facts) {
        ESProtectionVerdict verdict = ESProtectionVerdict::outside;
        const std::pair<std::uint32_t, Rules>* deciding = nullptr;
        // The user whose permission lets it through: the access is that user's record.
        const std::pair<std::uint32_t, Rules>* granting = nullptr;
        const ESProcessFacts* seen = nullptr;
        auto factsOnce = [&]() -> const ESProcessFacts& {
            if (!seen) seen = &facts();
            return *seen;
        };
        for (const auto& entry : concerned) {
            const auto v = entry.second->decide(access.target, access.destination, access.writes, access.file, now,
                                                 factsOnce, access.operation);
            if (refuses(v)) {
                verdict = v;
                deciding = &entry;
                break;
            }
            if (verdict == ESProtectionVerdict::outside) {
                verdict = v;
                if (v == ESProtectionVerdict::exception) granting = &entry;
            }
        }
        return conclude(access, concerned, verdict, deciding ? deciding : granting, seen);
    }

    // The decision for an open whose modes are not read (the event source's reading
    // thread): nothing when the modes matter, a question may be asked, an allow under an
    // AI tool is to be logged by the handler, or the trust of the process hangs on the file
    // opened. `isFolder` is asked only when a refusal as a write would be lifted for a
    // folder, which is only ever opened to be read.
    template <typename FactsSource, typename FolderTest>
    static std::optional<ESDecision> decideWithoutModes(std::string_view target, const Concerned& concerned,
                                                        double now, FactsSource&& facts, FolderTest&& isFolder) {
        const std::pair<std::uint32_t, Rules>* deciding = nullptr;
        bool knownRead = false;
        for (bool settled = false; !settled;) {
            settled = true;
            deciding = nullptr;
            for (const auto& entry : concerned) {
                const auto v = entry.second->decide(target, std::nullopt, !knownRead, now, facts);
                if (refuses(v)) {
                    deciding = &entry;
                    break;
                }
                if (v == ESProtectionVerdict::trusted || v == ESProtectionVerdict::exception) return std::nullopt;
            }
            if (deciding && !knownRead && isFolder()) {
                knownRead = true;
                settled = false;
            }
        }
        if (!deciding)
            return ESDecision{ESProtectionVerdict::noTool, std::nullopt, std::nullopt, es::AnswerReason::notConcerned};
        // A program trusted or not by the file it opens: judged once that file is known.
        if (ESProtectionRules::trustHangsOnTheFile(facts())) return std::nullopt;
        if (deciding->second->ask()) return std::nullopt;
        // Refused as a write: refused whatever the modes only when refused as a read too.
        if (!knownRead && !refuses(deciding->second->decide(target, std::nullopt, false, now, facts)))
            return std::nullopt;
        return ESDecision{ESProtectionVerdict::refused, deciding->first, std::nullopt, refusalReason(facts())};
    }

    // What an access that gets no judgement meets, by its process's lineage alone: allowed
    // only outside every tool's run; the decision's reason says what the lineage made it.
    static ESDecision unjudged(const ESLineage& lineage);

    // Why a refusal concerns the process with these facts.
    static es::AnswerReason refusalReason(const ESProcessFacts& facts);

private:
    static ESDecision conclude(const Access& access, const Concerned& concerned, ESProtectionVerdict verdict,
                               const std::pair<std::uint32_t, Rules>* deciding, const ESProcessFacts* facts);
};

}  // namespace quorrin
