#pragma once
// Local authentication of the device owner. On Linux: the account password, asked in a
// dialog the app provides and checked through PAM (PasswordOwnerAuthenticator). Until the
// app installs it, and wherever no dialog can be shown, the live backend refuses every
// request. Tests use InMemoryOwnerAuthenticator.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorrin {

class OwnerAuthenticator {
public:
    // true when the owner authenticated; false on any failure, cancellation included.
    using Reply = std::function<void(bool)>;
    // Ends a request the owner has not settled yet, from the main thread: whatever it shows
    // closes, `why` (when not empty) is told to the user, and the reply runs with false at
    // once; a check under way is then ignored. Does nothing once the request has ended.
    using Withdraw = std::function<void(const std::string& why)>;
    virtual ~OwnerAuthenticator() = default;
    // Asks the owner, showing `reason`; `reply` runs once, on the main thread.
    virtual Withdraw evaluate(const std::string& reason, Reply reply) = 0;

    // The live backend: the one the app installed, else a refusal.
    static OwnerAuthenticator& live();
    // Installs what live() forwards to (not owned; nullptr: refuse again).
    static void installLive(OwnerAuthenticator* authenticator);
};

// The account password: asked through `ask`, checked through `check` off the main thread;
// a wrong password is asked again, up to three attempts per request; a cancelled dialog,
// a stack that locks the account out or an unusable PAM answer false.
class PasswordOwnerAuthenticator final : public OwnerAuthenticator {
public:
    enum class CheckResult { success, wrongPassword, lockedOut, unavailable };
    struct Prompt {
        std::string reason;
        std::optional<std::string> problem;  // the previous attempt's failure, in French
        int attempt = 1;
        bool operator==(const Prompt&) const = default;
    };
    // Shows the dialog; `answer` receives the password, or nothing when the user cancelled.
    // Returns what closes that dialog unanswered.
    using Ask = std::function<std::function<void()>(const Prompt&, std::function<void(std::optional<std::string>)> answer)>;
    using Check = std::function<CheckResult(const std::string& password)>;
    // Runs work on the main thread, and off it.
    using Post = std::function<void(std::function<void()>)>;
    // Tells the user why a request ended without them (a withdrawal's text).
    using Tell = std::function<void(const std::string& why)>;

    static constexpr int maxAttempts = 3;
    static constexpr const char* wrongPasswordText = "Mot de passe incorrect. Réessayez.";

    PasswordOwnerAuthenticator(Ask ask, Check check, Post toMain, Post background, Tell tell = {});
    Withdraw evaluate(const std::string& reason, Reply reply) override;

    // The check of the current user's password through PAM (PamCheck).
    static Check pamCheck();

private:
    struct Request;
    void attempt(std::shared_ptr<Request> request);
    static void finish(Request& request, bool ok);

    Ask ask_;
    Check check_;
    Post toMain_;
    Post background_;
    Tell tell_;
};

class UnavailableOwnerAuthenticator final : public OwnerAuthenticator {
public:
    Withdraw evaluate(const std::string& reason, Reply reply) override;
};

// Tests: requests wait until answered or withdrawn.
class InMemoryOwnerAuthenticator final : public OwnerAuthenticator {
public:
    Withdraw evaluate(const std::string& reason, Reply reply) override {
        reasons.push_back(reason);
        auto entry = std::make_shared<Reply>(std::move(reply));
        pending.push_back(entry);
        return [this, weak = std::weak_ptr<Reply>(entry)](const std::string& why) {
            auto found = weak.lock();
            if (!found) return;
            std::erase(pending, found);
            withdrawn.push_back(why);
            (*found)(false);
        };
    }
    // Answers the oldest waiting request; false when none waits.
    bool answer(bool ok) {
        if (pending.empty()) return false;
        auto reply = std::move(pending.front());
        pending.erase(pending.begin());
        (*reply)(ok);
        return true;
    }
    std::vector<std::string> reasons;
    std::vector<std::shared_ptr<Reply>> pending;
    // The texts of the withdrawn requests, in order.
    std::vector<std::string> withdrawn;
};

}  // namespace quorrin
