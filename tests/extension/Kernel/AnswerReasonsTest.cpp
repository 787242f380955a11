// The table of answer reasons: one row each, found again by its name, every answer made by
// its row, and nothing that stands for an answer without a judgement lets a process through
// by itself.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "extension/Kernel/Answer.hpp"

namespace quorrin::es {
namespace {

TEST(AnswerReasons, EachHasItsOwnNameAndTextFoundAgainByName) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < answerReasonCount; ++i) {
        const auto reason = static_cast<AnswerReason>(i);
        const auto& info = infoOf(reason);
        EXPECT_EQ(info.reason, reason);
        const std::string name = info.name;
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_EQ(answerReasonFrom(name), reason) << name;
        // Names and texts go into log templates: no placeholder may hide in them.
        EXPECT_EQ(name.find("{}"), std::string::npos);
        EXPECT_FALSE(std::string(info.text).empty()) << name;
        EXPECT_EQ(std::string(info.text).find("{}"), std::string::npos) << name;
    }
    EXPECT_EQ(answerReasonFrom("handler"), std::nullopt);
    EXPECT_EQ(answerReasonFrom(""), std::nullopt);
}

TEST(AnswerReasons, WhatAToolsRunMeetsIsLoggedAndWhatNobodyJudgedIsNeverAnAllowByItself) {
    using R = AnswerReason;
    for (const R reason : {R::deadline, R::overflow, R::internalError, R::unanswered, R::noTarget, R::unknownEvent})
        EXPECT_EQ(infoOf(reason).action, AnswerAction::unjudged) << rawValue(reason);
    for (const R reason : {R::toolProcess, R::unknownLineage, R::trustedProgram, R::toolException, R::answeredOnce,
                           R::alreadyAnswered, R::userRefused, R::deadline, R::noTarget})
        EXPECT_EQ(infoOf(reason).logging, AnswerLogging::line) << rawValue(reason);
    // Texts users and logs already know.
    EXPECT_STREQ(textOf(R::toolProcess), "processus d'un outil IA");
    EXPECT_STREQ(textOf(R::userRefused), "refusé par l'utilisateur");
    EXPECT_STREQ(textOf(R::answeredOnce), "réponse « once »");
}

// Every answer is its reason's row: the facts count only where the row says they do, and a
// reason answers an execution its own way only where its row says so.
TEST(AnswerReasons, AnAnswerIsWhatItsRowMakesOfTheFacts) {
    using R = AnswerReason;
    const AnswerFacts none{}, outside{.outsideEveryRun = true}, before{.allowedBefore = true},
        execution{.event = AnsweredEvent::execution};
    struct Case {
        R reason;
        AnswerFacts facts;
        bool allows;
    };
    const Case cases[] = {
        {R::notProtected, none, true},
        {R::toolProcess, outside, false},  // a fact the row does not read changes nothing
        {R::deadline, none, false},
        {R::deadline, outside, true},
        {R::stopping, outside, true},
        {R::sameAnswer, none, false},
        {R::sameAnswer, before, true},
        {R::askMode, outside, false},  // a question is held, never let through by itself
        // What an earlier instance left: an access is refused; an execution, which this
        // program only ever holds (the accesses of the run it starts are judged), goes on.
        {R::earlierInstance, none, false},
        {R::earlierInstance, execution, true},
        {R::execution, execution, true},
    };
    for (const auto& c : cases) {
        const Answer answer = Answer::of(c.reason, c.facts);
        EXPECT_EQ(answer.allows(), c.allows) << rawValue(c.reason);
        EXPECT_EQ(answer.reason(), c.reason);
    }
    EXPECT_FALSE(Answer().allows());
    EXPECT_EQ(Answer().reason(), R::internalError);
}

}  // namespace
}  // namespace quorrin::es
