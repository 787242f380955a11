// The table of answer reasons: one row each, found again by its name, and nothing that
// stands for an answer without a judgement lets a process through by itself.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/es/Answer.hpp"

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

}  // namespace
}  // namespace quorrin::es
