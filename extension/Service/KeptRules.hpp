#pragma once
// Each user's Protection rules as last installed, kept in a folder only root may write, so
// that the program protects from its first moment when it starts again (a crash, a kill,
// an upgrade, a boot) instead of waiting for the user's daemon to speak. The rules are kept
// in their wire form, one property list per user; they are read back with the checks the
// daemon's own go through (the wire decoder, the limits), and only from files that are this
// program's own (root's, written by nobody else, no link).
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

class KeptRules {
public:
    // Empty: nothing is kept (tests that do not ask for it).
    explicit KeptRules(std::string folder = {}) : folder_(std::move(folder)) {}
    // $QUORRIN_ES_STATE_DIR/rules, or the program's state folder under /var/lib.
    static std::string liveFolder();

    const std::string& folder() const { return folder_; }
    // Keeps the user's rules (their wire form). False when they could not be written (the
    // reason in errno); the rules in force are not concerned.
    bool keep(std::uint32_t user, const PlistValue::Dictionary& rules);
    // The user protects nothing any more.
    void forget(std::uint32_t user);

    struct Kept {
        std::uint32_t user = 0;
        PlistValue::Dictionary rules;
    };
    // Every user's kept rules. A file that is not this program's own, or does not read, is
    // left out with the reason in `problems`.
    std::vector<Kept> all(std::vector<std::string>* problems = nullptr) const;

    static std::string fileName(std::uint32_t user) { return "user-" + std::to_string(user) + ".plist"; }

private:
    std::string folder_;
    std::mutex lock_;
    std::map<std::uint32_t, std::string> written_;  // what was last written for each user
};

}  // namespace quorrin
