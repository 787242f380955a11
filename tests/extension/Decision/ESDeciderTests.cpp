/*
 * Exercises the decision on access to a protected path, made from the users' rules and the lineage
 * of the process that asks. It covers the fallback when nothing was judged, the full decision
 * across the users concerned, and the decision without open modes, which comes back empty when the
 * handler must decide. The two builders below supply rules and process facts. Decisions that take
 * a time are made at rulesEnd - 1, just before the end given to the rules.
 */
#include <gtest/gtest.h>

#include "extension/Decision/ESDecider.hpp"
#include "tests/Shared/EndpointSecurity/ESTestSupport.hpp"

namespace quorrin {
namespace {

using test::claude;
using test::rulesEnd;

// The guarded folder is the same in each rule set, so a test can contrast it with the protected
// paths, which vary along with the mode and the exceptions.
ESDecider::Rules rules(bool ask, std::vector<std::string> paths = {"/home/a/Secrets"},
                       std::vector<ESProtectionRules::Exception> exceptions = {}) {
    return std::make_shared<const ESProtectionRules>(paths, ESProtectionRules::defaultTrusted(),
                                                     std::move(exceptions), rulesEnd, ask,
                                                     std::vector<std::string>{"/home/a/.config/q"},
                                                     std::vector<std::string>{}, std::nullopt);
}

// No tool means two different things: with known true the process is outside every run, with known
// false nobody can say yet, and that must not be taken for outside.
ESProcessFacts facts(std::optional<std::string> tool, bool known = true) {
    ESProcessFacts f{"/usr/local/bin/agent", false, std::move(tool)};
    f.lineageKnown = known;
    return f;
}

TEST(ESDecider, NothingUnjudgedIsAllowedToAToolsRunOrAnUnknownOne) {
    struct Case {
        ESLineage lineage;
        ESOutcome outcome;
    };
    // Only the last row is allowed: no tool, and that is certain. The third row has a tool but an
    // unknown lineage, and is refused for the unknown lineage rather than for the tool.
    const Case cases[] = {{{claude, true}, ESOutcome::deny},
                          {{std::nullopt, false}, ESOutcome::deny},
                          {{claude, false}, ESOutcome::deny},
                          {{std::nullopt, true}, ESOutcome::allow}};
    using R = es::AnswerReason;
    for (auto why : {R::deadline, R::overflow, R::internalError, R::unanswered, R::noTarget})
        for (const auto& c : cases) {
            // The decision depends on the lineage alone, so each of the five reasons must lead to
            // the same outcome for a given row.
            const auto d = ESDecider::unjudged(c.lineage);
            // The answer the reason's row makes of the lineage's fact.
            const auto answer = es::Answer::of(why, {.outsideEveryRun = d.allows()});
            EXPECT_EQ(answer.allows(), c.outcome == ESOutcome::allow)
                << es::rawValue(why) << " " << c.lineage.tool.value_or("-") << " " << c.lineage.known;
            EXPECT_EQ(d.reason, !c.lineage.known ? R::unknownLineage
                                : c.lineage.tool ? R::toolProcess
                                                 : R::outsideEveryRun);
        }
}

TEST(ESDecider, DecidesAcrossUsersAndSaysWhy) {
    // The two users disagree on purpose: 501 blocks and 502 would ask. A refusal by one settles
    // it, so no question is put and 501 is the user reported.
    const ESDecider::Concerned blockAndAsk{{501, rules(false)}, {502, rules(true)}};
    struct Case {
        const char* name;
        ESDecider::Concerned concerned;
        ESProcessFacts facts;
        bool writes;
        ESOutcome outcome;
        std::optional<std::uint32_t> user;
        es::AnswerReason reason;
    };
    // In the last row user 501 protects only /home/b, which does not hold the target. User 502
    // protects /home/a/Secrets and lets the tool read there until rulesEnd + 1, so the read is
    // allowed in the name of 502.
    const std::vector<Case> cases{
        {"no rule concerns it", {}, facts(claude), true, ESOutcome::allow, std::nullopt,
         es::AnswerReason::notProtected},
        {"a tool, Block mode", {{501, rules(false)}}, facts(claude), false, ESOutcome::deny, 501u,
         es::AnswerReason::toolProcess},
        {"a tool, Ask mode", {{501, rules(true)}}, facts(claude), false, ESOutcome::ask, 501u,
         es::AnswerReason::askMode},
        {"two users: refused at once", blockAndAsk, facts(claude), false, ESOutcome::deny, 501u,
         es::AnswerReason::toolProcess},
        {"a run not known yet is never asked about", {{501, rules(true)}}, facts(std::nullopt, false), false,
         ESOutcome::deny, 501u, es::AnswerReason::unknownLineage},
        {"outside every run", {{501, rules(false)}}, facts(std::nullopt), true, ESOutcome::allow, std::nullopt,
         es::AnswerReason::outsideEveryRun},
        // A permission's allow is the record of the user who gave it.
        {"a tool, a permission of the second user", {{501, rules(false, {"/home/b"})},
                                                     {502, rules(false, {"/home/a/Secrets"},
                                                                 {{claude, "/home/a/Secrets", rulesEnd + 1,
                                                                   ESGrantScope::read}})}},
         facts(claude), false, ESOutcome::allow, 502u, es::AnswerReason::toolException},
    };
    for (const auto& c : cases) {
        int calls = 0;
        // The facts are handed over as a function, so that they are fetched only if the decision
        // needs them. The counter checks that they are fetched at most once.
        const auto d = ESDecider::decide(ESDecider::Access{"/home/a/Secrets/k", std::nullopt, c.writes}, c.concerned,
                                         rulesEnd - 1, [&]() -> const ESProcessFacts& {
                                             ++calls;
                                             return c.facts;
                                         });
        EXPECT_EQ(d.outcome(), c.outcome) << c.name;
        EXPECT_EQ(d.user, c.user) << c.name;
        EXPECT_EQ(d.reason, c.reason) << c.name << ": " << es::rawValue(d.reason);
        EXPECT_LE(calls, 1) << c.name;
        // A question names the protected folder, not the file: opening /home/a/Secrets/k asks
        // about /home/a/Secrets.
        if (c.outcome == ESOutcome::ask) {
            EXPECT_EQ(d.zone, std::optional<std::string>("/home/a/Secrets")) << c.name;
        }
    }
}

TEST(ESDecider, WithoutModesDecidesOnlyWhatNoModeCouldChange) {
    const ESDecider::Concerned block{{501, rules(false)}};
    const auto tool = facts(claude);
    // An empty result is not a refusal: it means the answer depends on something this call was not
    // given, and the full decision has to follow.
    auto decide = [&](std::string_view target, const ESDecider::Concerned& concerned, bool folder) {
        return ESDecider::decideWithoutModes(
            target, concerned, rulesEnd - 1, [&]() -> const ESProcessFacts& { return tool; }, [&] { return folder; });
    };
    // Refused as a read too: refused whatever the modes.
    auto d = decide("/home/a/Secrets/k", block, false);
    // Stops the test here if nothing was decided, since the next line dereferences the result.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->outcome(), ESOutcome::deny);
    // A guarded folder refuses writes only: the modes decide, so the handler does.
    EXPECT_FALSE(decide("/home/a/.config/q/protection.json", block, false));
    // ...unless it is a folder, which is only ever read.
    d = decide("/home/a/.config/q", block, true);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->outcome(), ESOutcome::allow);
    // A question may be asked: the handler's.
    EXPECT_FALSE(decide("/home/a/Secrets/k", {{501, rules(true)}}, false));
    // An allow under a tool is logged by the handler.
    ESProcessFacts ssh{"/usr/bin/ssh", true, claude};
    ssh.executableSealed = true;
    // Captures ssh by reference, so the files added to it further down are seen by the second
    // call.
    auto decideForSsh = [&](std::string_view target) {
        return ESDecider::decideWithoutModes(
            target, block, rulesEnd - 1, [&]() -> const ESProcessFacts& { return ssh; }, [] { return false; });
    };
    EXPECT_FALSE(decideForSsh("/home/a/Secrets/.ssh/k"));
    // A trusted program whose arguments reach a file is judged once the file opened is known.
    ssh.reached.files = {ESFileID{7, 42}};
    EXPECT_FALSE(decideForSsh("/home/a/Secrets/.ssh/k"));
    // The file opened, known, decides.
    const ESDecider::Access reading{"/home/a/Secrets/.ssh/k", std::nullopt, false, ESFileID{7, 42}};
    auto sshFacts = [&]() -> const ESProcessFacts& { return ssh; };
    // File 7, 42 is among those the program's arguments reach, so its trust does not cover this
    // read and the tool's refusal stands.
    EXPECT_EQ(ESDecider::decide(reading, block, rulesEnd - 1, sshFacts).outcome(), ESOutcome::deny);
    ESDecider::Access another = reading;
    // Only the file's identity changes, the path stays the same: 7, 43 is not among the files
    // reached, so the program is trusted again.
    another.file = ESFileID{7, 43};
    EXPECT_EQ(ESDecider::decide(another, block, rulesEnd - 1, sshFacts).verdict, ESProtectionVerdict::trusted);
}

}  // namespace
}  // namespace quorrin
