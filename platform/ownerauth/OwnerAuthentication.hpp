#pragma once
// Stand-in for local authentication of the device owner (biometrics, a paired watch or the
// account password). This system offers none: the live backend answers every request with
// a refusal. Tests use InMemoryOwnerAuthenticator.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorrin {

class OwnerAuthenticator {
public:
    // true when the owner authenticated; false on any failure, cancellation included.
    using Reply = std::function<void(bool)>;
    virtual ~OwnerAuthenticator() = default;
    // Asks the owner, showing `reason`; `reply` runs once, on the main thread.
    virtual void evaluate(const std::string& reason, Reply reply) = 0;

    // The live backend: unavailable here, so every request is refused.
    static OwnerAuthenticator& live();
};

class UnavailableOwnerAuthenticator final : public OwnerAuthenticator {
public:
    void evaluate(const std::string& reason, Reply reply) override;
};

// Tests: requests wait until answered.
class InMemoryOwnerAuthenticator final : public OwnerAuthenticator {
public:
    void evaluate(const std::string& reason, Reply reply) override {
        reasons.push_back(reason);
        pending.push_back(std::move(reply));
    }
    // Answers the oldest waiting request; false when none waits.
    bool answer(bool ok) {
        if (pending.empty()) return false;
        auto reply = std::move(pending.front());
        pending.erase(pending.begin());
        reply(ok);
        return true;
    }
    std::vector<std::string> reasons;
    std::vector<Reply> pending;
};

}  // namespace quorrin
