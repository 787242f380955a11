#pragma once
// The XPC side of the extension: the listener's delegate, which accepts only the daemon
// (by its code-signing requirement) when it does not run under an AI tool, counts each
// user's connections and refuses a user's held accesses when the last one closes; and the
// service object of each connection, bound to the peer's effective user id.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"
#include "platform/xpc/XPC.hpp"

namespace quorrin {

class Extension;

class ListenerDelegate : public std::enable_shared_from_this<ListenerDelegate> {
public:
    explicit ListenerDelegate(std::weak_ptr<Extension> ext) : ext_(std::move(ext)) {}

    bool shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection);
    int connectionCount(std::uint32_t user) const;

private:
    void connectionEnded(std::uint32_t user);

    std::weak_ptr<Extension> ext_;
    mutable std::mutex lock_;
    std::map<std::uint32_t, int> connections_;
};

class Service final : public QuorrinESXPCProtocol {
public:
    // The most folders one user may have watched.
    static constexpr std::size_t maxWatchedFolders = 256;

    Service(std::weak_ptr<Extension> ext, std::uint32_t uid) : ext_(std::move(ext)), uid_(uid) {}
    std::uint32_t uid() const { return uid_; }

    void setWatchedPaths(PlistValue::Array paths, BooleanReply reply) override;
    void fileEventsAfter(std::int64_t after, DictionaryReply reply) override;
    void setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply) override;
    void nextQuestionWithReply(DictionaryReply reply) override;
    void answerQuestion(std::int64_t question, std::string answer, BooleanReply reply) override;
    void toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply) override;
    void holdQuestion(std::int64_t question, DictionaryReply reply) override;

private:
    std::weak_ptr<Extension> ext_;
    const std::uint32_t uid_;
};

}  // namespace quorrin
