#pragma once
// The account password check of the local user through PAM: one authentication and one
// account check against a PAM service ("quorrin", installed by the set-up, else "login").
// pam_unix checks the caller's own password without root. Blocking: call it off the main
// thread.
#include <string>

namespace quorrin {

struct PamCheck {
    enum class Result {
        success,
        wrongPassword,  // the password was not the account's
        lockedOut,      // the stack refuses further attempts or the account (too many failures, expired)
        unavailable,    // no usable PAM service or module
    };

    // `service` empty: serviceName().
    static Result check(const std::string& user, const std::string& password, const std::string& service = {});
    // "quorrin" when /etc/pam.d/quorrin exists, else "login".
    static std::string serviceName();
    // The current user's login name (from the password database), or empty.
    static std::string currentUser();
};

}  // namespace quorrin
