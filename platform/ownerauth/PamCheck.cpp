/*
 * Checks a password with one PAM transaction: start, authenticate, account stage, end. PAM calls
 * back into a conversation function, which hands it a fresh copy of the password for each hidden
 * prompt, and the return codes are folded into four results. The account stage runs after a
 * successful authentication, and a refusal there is not reported as a wrong password.
 */
#include "platform/ownerauth/PamCheck.hpp"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace quorrin {

namespace {

// Answers every hidden prompt with the password and every other message with nothing. The
// answers belong to PAM afterwards (it frees them).
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    // A zeroed C allocation: PAM releases it with free(), and a message left unanswered keeps a
    // null `resp`.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    const auto* password = static_cast<const std::string*>(data);
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                answers[i].resp = ::strdup(password->c_str());
                if (!answers[i].resp) {
                    // On failure PAM takes nothing over, so the answers made so far are released
                    // here: failing at i = 2 frees 0 and 1.
                    for (int j = 0; j < i; ++j) std::free(answers[j].resp);
                    std::free(answers);
                    return PAM_BUF_ERR;
                }
                break;
            case PAM_PROMPT_ECHO_ON:  // a user name or a one-time code: nothing to give
                for (int j = 0; j < i; ++j) std::free(answers[j].resp);
                std::free(answers);
                return PAM_CONV_ERR;
            default: break;  // PAM_ERROR_MSG, PAM_TEXT_INFO
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

PamCheck::Result classify(int rc) {
    switch (rc) {
        case PAM_SUCCESS: return PamCheck::Result::success;
        case PAM_AUTH_ERR:
        case PAM_USER_UNKNOWN:
        case PAM_CRED_INSUFFICIENT:
        case PAM_CONV_ERR: return PamCheck::Result::wrongPassword;
        case PAM_MAXTRIES:
        case PAM_PERM_DENIED:
        case PAM_ACCT_EXPIRED:
        case PAM_AUTHTOK_EXPIRED:
        case PAM_NEW_AUTHTOK_REQD: return PamCheck::Result::lockedOut;
        // Codes not listed above, such as PAM_AUTHINFO_UNAVAIL, count as a check that could not be
        // made.
        default: return PamCheck::Result::unavailable;
    }
}

}  // namespace

std::string PamCheck::serviceName() {
    std::error_code ec;
    // With the error-code overload a failed lookup gives false instead of throwing, and the choice
    // falls to "login".
    return std::filesystem::exists("/etc/pam.d/quorrin", ec) ? "quorrin" : "login";
}

std::string PamCheck::currentUser() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // `pw_name` points into `buffer`; returning a std::string copies it before the buffer goes. A
    // failed lookup gives an empty name, which check() turns into `unavailable`.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name;
}

PamCheck::Result PamCheck::check(const std::string& user, const std::string& password, const std::string& service) {
    if (user.empty()) return Result::unavailable;
    const std::string name = service.empty() ? serviceName() : service;
    // The conversation data is a plain void pointer, so a mutable local copy is passed. It must
    // stay alive until pam_end, and is wiped after that.
    std::string secret = password;
    const pam_conv conversation{converse, &secret};
    pam_handle_t* handle = nullptr;
    int rc = ::pam_start(name.c_str(), user.c_str(), &conversation, &handle);
    if (rc != PAM_SUCCESS) {
        if (handle) ::pam_end(handle, rc);
        return Result::unavailable;
    }
    rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    Result result = classify(rc);
    if (rc == PAM_SUCCESS) {
        // The password was right: a refusal now is the account's (locked, expired, denied).
        rc = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        result = classify(rc);
        // PAM_USER_UNKNOWN at this stage, for example, would classify as a wrong password and
        // invite another try, although the password was accepted.
        if (result == Result::wrongPassword) result = Result::lockedOut;
    }
    ::pam_end(handle, rc);
    // The copy of the password does not outlive the check.
    ::explicit_bzero(secret.data(), secret.size());
    return result;
}

}  // namespace quorrin
