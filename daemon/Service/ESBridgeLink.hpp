#pragma once
// The bridge's connection to the extension's service. One connection, reopened after a loss
// no sooner than 2 s (the extension has answered since the bridge was created), 5 s (first
// 120 s after creation) or 30 s; while the extension has never answered, each loss flips the
// privileged option. Every new connection sends the watched folders first, and is linked
// once the extension has answered them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/Service/ESBridgeContext.hpp"
#include "platform/xpc/XPC.hpp"
#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"

namespace quorrin {

class ESBridgeLink {
public:
    // What the other parts of the bridge are told, each with the lock held (so none takes it).
    struct Hooks {
        std::function<void()> opened;                          // a new connection: nothing applied on it yet
        std::function<void(double now)> answered;              // it answered: linked
        std::function<void(bool wasLinked, double now)> lost;  // it went (linked or still being tried)
    };

    ESBridgeLink(ESBridgeContext& context, Hooks hooks);
    ESBridgeLink(const ESBridgeLink&) = delete;
    ESBridgeLink& operator=(const ESBridgeLink&) = delete;
    // Closes the connection without telling anyone.
    void close();

    // The proxy of the open connection, opening one when none is and the retry delay has
    // passed; nothing otherwise.
    std::shared_ptr<QuorrinESXPCProxy> currentProxy();
    std::shared_ptr<QuorrinESXPCProxy> currentProxyLocked();
    bool linkedLocked() const { return connection_ && linked_; }
    bool connectedLocked() const { return connection_ != nullptr; }
    // Whether some connection of this bridge has answered: the program is there, even when
    // the link is lost now.
    bool answeredOnceLocked() const { return answeredOnce_; }
    bool isLinked() const;
    bool hasConnection() const;
    // Told on the queue each time isLinked() changes (not of a first "not linked").
    void setLinkObserver(std::function<void(bool linked)> observer);
    // Sends the folders now (when a connection can be had) and on every new connection.
    void setWatched(std::vector<std::string> paths);

private:
    std::shared_ptr<QuorrinESXPCProxy> proxy(const std::shared_ptr<xpc::Connection>& connection);
    void sendWatched(const std::shared_ptr<QuorrinESXPCProxy>& proxy, std::vector<std::string> paths, bool onConnect);
    void connectionLostLocked();
    // Posts, on the queue, a check of the link that tells the link observer of a change
    // (with or without the lock held).
    void linkMayHaveChanged();

    ESBridgeContext& context_;
    Hooks hooks_;
    std::shared_ptr<xpc::Connection> connection_;
    std::shared_ptr<QuorrinESXPCProxy> proxy_;
    std::vector<std::string> watched_;
    std::optional<MonoTime> retryAfter_;
    MonoTime startedAt_;
    bool usePrivileged_ = false;
    bool answeredOnce_ = false;       // some connection of this bridge has answered (the retry pace)
    bool linked_ = false;             // the current connection has answered
    bool unreachableLogged_ = false;  // "extension injoignable" said for this loss
    std::function<void(bool)> linkObserver_;
    std::optional<bool> linkToldAs_;
};

}  // namespace quorrin
