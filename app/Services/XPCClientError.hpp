#pragma once
// Failures of one XPC exchange with the daemon.
#include <string>

namespace quorrin {

struct XPCClientError {
    enum class Case { proxyError, noReply, timeout };

    Case kind = Case::noReply;
    std::string message;  // proxyError only

    static XPCClientError proxyError(std::string message) { return {Case::proxyError, std::move(message)}; }
    static XPCClientError noReply() { return {Case::noReply, {}}; }
    static XPCClientError timeout() { return {Case::timeout, {}}; }

    // True exactly for the time-out.
    static bool isTimeout(const XPCClientError& error) { return error.kind == Case::timeout; }

    // The French text, through the current language's table; a proxy error's message is
    // inserted as a value.
    std::string description() const;

    bool operator==(const XPCClientError&) const = default;
};

}  // namespace quorrin
