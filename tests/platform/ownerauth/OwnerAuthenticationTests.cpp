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
        // pam_matrix checks an account against its user's first line: the packaged
        // service's user has a line of its own.
        std::ofstream(QUORRIN_PAM_PASSDB) << user << ":s3cret pass:quorrin-test\n"
                                         << user << ":s3cret pass:quorrin-locked\n"
                                         << "packaged:s3cret pass:quorrin\n";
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
        // The packaged service, through the common stacks it includes.
        {"quorrin", "packaged", "s3cret pass", R::success},
        {"quorrin", "packaged", "s3cret", R::wrongPassword},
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
            return [] {};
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

TEST(OwnerAuthenticatorTest, AWithdrawnRequestClosesItsDialogSaysWhyAndIgnoresALateCheck) {
    // The dialog stays open until answered; the check runs when the test says so.
    std::function<void(std::optional<std::string>)> typed;
    int closed = 0;
    std::vector<std::function<void()>> checks;
    std::vector<std::string> told;
    PasswordOwnerAuthenticator authenticator(
        [&](const PasswordOwnerAuthenticator::Prompt&, std::function<void(std::optional<std::string>)> answer) {
            typed = std::move(answer);
            return std::function<void()>([&] { ++closed; });
        },
        [](const std::string&) { return PasswordOwnerAuthenticator::CheckResult::success; }, inline_,
        [&](std::function<void()> work) { checks.push_back(std::move(work)); },
        [&](const std::string& why) { told.push_back(why); });

    // Withdrawn while the dialog is open: it closes, the user is told, the reply is false.
    std::vector<bool> replies;
    auto withdraw = authenticator.evaluate("r", [&](bool ok) { replies.push_back(ok); });
    withdraw("La demande a expiré.");
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(told, std::vector<std::string>{"La demande a expiré."});
    EXPECT_EQ(replies, std::vector<bool>{false});
    typed("s3cret");  // typed into a dialog already gone: nothing more
    withdraw("again");
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_TRUE(checks.empty());

    // Withdrawn while the password is being checked: the right password no longer counts.
    replies.clear();
    told.clear();
    withdraw = authenticator.evaluate("r", [&](bool ok) { replies.push_back(ok); });
    typed("s3cret");
    ASSERT_EQ(checks.size(), 1u);
    withdraw("");
    EXPECT_EQ(closed, 1);  // no dialog was open
    EXPECT_TRUE(told.empty());
    checks[0]();
    EXPECT_EQ(replies, std::vector<bool>{false});

    // Settled before: withdrawing changes nothing.
    replies.clear();
    withdraw = authenticator.evaluate("r", [&](bool ok) { replies.push_back(ok); });
    typed("s3cret");
    checks[1]();
    withdraw("late");
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_TRUE(told.empty());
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
