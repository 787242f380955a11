#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>

#include "platform/ownerauth/OwnerAuthentication.hpp"
#include "platform/ownerauth/PamCheck.hpp"

namespace quorrin {
namespace {

// Runs only under pam_wrapper (the ctest entry sets it up), against the test's services.
class PamTest : public ::testing::Test {
protected:
    std::string user = PamCheck::currentUser();
    void SetUp() override {
        if (!std::getenv("PAM_WRAPPER")) GTEST_SKIP() << "needs pam_wrapper";
        ASSERT_FALSE(user.empty());
        std::ofstream(QUORRIN_PAM_PASSDB) << user << ":s3cret pass:quorrin-test\n"
                                         << user << ":s3cret pass:quorrin-locked\n";
    }
};

TEST_F(PamTest, TheStackDecides) {
    using R = PamCheck::Result;
    struct Row {
        const char* service;
        std::string user;
        std::string password;
        R result;
    };
    const Row rows[] = {
        {"quorrin-test", user, "s3cret pass", R::success},
        {"quorrin-test", user, "s3cret", R::wrongPassword},
        {"quorrin-test", user, "", R::wrongPassword},
        {"quorrin-test", "nobody-here", "s3cret pass", R::wrongPassword},
        {"quorrin-locked", user, "s3cret pass", R::lockedOut},
        {"quorrin-test", "", "s3cret pass", R::unavailable},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PamCheck::check(row.user, row.password, row.service), row.result) << row.service << " " << row.password;
}

// The dialog is scripted: each prompt takes the next answer (nothing: cancel).
struct Dialog {
    std::deque<std::optional<std::string>> answers;
    std::vector<PasswordOwnerAuthenticator::Prompt> prompts;
    PasswordOwnerAuthenticator::Ask ask() {
        return [this](const PasswordOwnerAuthenticator::Prompt& p, std::function<void(std::optional<std::string>)> answer) {
            prompts.push_back(p);
            std::optional<std::string> next;  // past the script: cancel
            if (!answers.empty()) {
                next = answers.front();
                answers.pop_front();
            }
            answer(next);
        };
    }
};

PasswordOwnerAuthenticator::Check serviceCheck(const std::string& service) {
    using C = PasswordOwnerAuthenticator::CheckResult;
    return [service](const std::string& password) {
        switch (PamCheck::check(PamCheck::currentUser(), password, service)) {
            case PamCheck::Result::success: return C::success;
            case PamCheck::Result::wrongPassword: return C::wrongPassword;
            case PamCheck::Result::lockedOut: return C::lockedOut;
            default: return C::unavailable;
        }
    };
}

const auto inline_ = [](std::function<void()> work) { work(); };

TEST_F(PamTest, TheDialogAsksAgainAfterAWrongPasswordUpToThreeTimes) {
    struct Row {
        const char* service;
        std::vector<std::optional<std::string>> answers;
        bool granted;
        std::size_t prompts;
    };
    const Row rows[] = {
        {"quorrin-test", {"s3cret pass"}, true, 1},
        {"quorrin-test", {"wrong", "s3cret pass"}, true, 2},
        {"quorrin-test", {std::nullopt}, false, 1},               // cancelled
        {"quorrin-test", {"wrong", std::nullopt}, false, 2},      // cancelled after a wrong one
        {"quorrin-test", {"a", "b", "c"}, false, 3},              // three wrong: refused
        {"quorrin-locked", {"s3cret pass"}, false, 1},            // the stack locks the account out
    };
    for (const auto& row : rows) {
        Dialog dialog;
        dialog.answers.assign(row.answers.begin(), row.answers.end());
        PasswordOwnerAuthenticator authenticator(dialog.ask(), serviceCheck(row.service), inline_, inline_);
        std::optional<bool> reply;
        authenticator.evaluate("Autoriser toujours", [&](bool ok) { reply = ok; });
        ASSERT_TRUE(reply) << row.answers.size();
        EXPECT_EQ(*reply, row.granted) << row.answers.size();
        ASSERT_EQ(dialog.prompts.size(), row.prompts);
        EXPECT_EQ(dialog.prompts[0], (PasswordOwnerAuthenticator::Prompt{"Autoriser toujours", std::nullopt, 1}));
        if (row.prompts > 1) {
            EXPECT_EQ(dialog.prompts[1].problem, std::optional<std::string>(PasswordOwnerAuthenticator::wrongPasswordText));
        }
    }
}

TEST(OwnerAuthenticatorTest, LiveRefusesUntilInstalled) {
    std::optional<bool> reply;
    OwnerAuthenticator::installLive(nullptr);
    OwnerAuthenticator::live().evaluate("r", [&](bool ok) { reply = ok; });
    EXPECT_EQ(reply, false);
    InMemoryOwnerAuthenticator memory;
    OwnerAuthenticator::installLive(&memory);
    OwnerAuthenticator::live().evaluate("r", [&](bool ok) { reply = ok; });
    EXPECT_TRUE(memory.answer(true));
    EXPECT_EQ(reply, true);
    OwnerAuthenticator::installLive(nullptr);
}

}  // namespace
}  // namespace quorrin
