/*
 * Keeps at most one XPC connection to the extension, opened on demand by whoever asks for a proxy
 * and dropped on the first loss or failed call reported for it. Opening installs the loss handlers
 * and sends the watched folders; the reply to that send turns an open connection into a linked
 * one. The state is guarded by context_.lock, which methods ending in Locked expect to be held. A
 * late report about an earlier connection does not close the current one.
 */
#include "daemon/Service/ESBridgeLink.hpp"

#include "Shared/Core/XPCSecurity.hpp"

namespace quorrin {

ESBridgeLink::ESBridgeLink(ESBridgeContext& context, Hooks hooks)
    : context_(context), hooks_(std::move(hooks)), startedAt_(context.monoNow()) {}

// The handlers are removed before invalidate(), so that closing on purpose is not reported back as
// a loss. connection_ stays set here; connectionLostLocked() resets it afterwards along with
// proxy_.
void ESBridgeLink::close() {
    if (!connection_) return;
    connection_->setInvalidationHandler(nullptr);
    connection_->setInterruptionHandler(nullptr);
    connection_->invalidate();
}

std::shared_ptr<QuorrinESXPCProxy> ESBridgeLink::currentProxy() {
    std::lock_guard g(context_.lock);
    return currentProxyLocked();
}

std::shared_ptr<QuorrinESXPCProxy> ESBridgeLink::currentProxyLocked() {
    if (connection_) return proxy_;
    if (retryAfter_ && context_.monoNow() < *retryAfter_) return nullptr;
    auto connection = context_.env.connect ? context_.env.connect(usePrivileged_) : nullptr;
    if (!connection) return nullptr;
    if (!XPCSecurity::apply(context_.env.requirement, connection)) return nullptr;  // retried by the next caller

    std::weak_ptr<ESBridgeLink> weak = context_.weak(this);
    // Weak, because the connection keeps this handler: a strong reference would make it own
    // itself.
    std::weak_ptr<xpc::Connection> which = connection;
    auto onLoss = [weak, which] {
        if (auto self = weak.lock()) {
            std::lock_guard g(self->context_.lock);
            // One loss is reported several times (each failed message, then the handlers):
            // only a report about the current connection counts.
            auto c = which.lock();
            if (!c || self->connection_ != c) return;
            self->connectionLostLocked();
        }
    };
    connection->setInvalidationHandler(onLoss);
    connection->setInterruptionHandler(onLoss);
    connection->resume();

    // Set while the lock is still held: a loss reported from another thread waits for it, then
    // finds the connection to compare with.
    connection_ = connection;
    linked_ = false;  // until it answers
    proxy_ = proxy(connection);
    if (hooks_.opened) hooks_.opened();
    sendWatched(proxy_, watched_, /*onConnect=*/true);
    return proxy_;
}

// The proxy's failure callback treats each kind of failure, a timeout or a bad reply included, as
// the loss of that connection.
std::shared_ptr<QuorrinESXPCProxy> ESBridgeLink::proxy(const std::shared_ptr<xpc::Connection>& connection) {
    std::weak_ptr<ESBridgeLink> weak = context_.weak(this);
    std::weak_ptr<xpc::Connection> which = connection;
    Logger logger = context_.logger;
    return std::make_shared<QuorrinESXPCProxy>(connection, [weak, which, logger](QuorrinESXPCProxy::Failure f) {
        // Both tables are indexed by the numeric value of Failure, so their order must follow the
        // enum's.
        static constexpr const char* names[] = {"connexion invalide", "connexion interrompue", "délai dépassé",
                                                "pair refusé", "message invalide", "réponse invalide"};
        static constexpr const char* keys[] = {"invalidated", "interrupted", "timed-out",
                                               "peer-refused", "bad-message", "bad-reply"};
        // The bridge gone (the daemon ends): its calls end with it, which is no news.
        auto self = weak.lock();
        if (!self) return;
        bool say = false;
        {
            std::lock_guard g(self->context_.lock);
            // Said once per loss, not at each retry while it lasts.
            say = !self->unreachableLogged_;
            self->unreachableLogged_ = true;
            auto c = which.lock();
            if (c && self->connection_ == c) self->connectionLostLocked();
        }
        if (say)
            logger.notice({{"event", "unreachable"}, {"why", keys[static_cast<int>(f)]}}, "[es] extension injoignable : {}",
                          {pub(names[static_cast<int>(f)])});
    });
}

void ESBridgeLink::setWatched(std::vector<std::string> paths) {
    std::shared_ptr<QuorrinESXPCProxy> p;
    {
        std::lock_guard g(context_.lock);
        // Stored before a proxy is asked for: if that opens a connection, its first send already
        // carries the new list.
        watched_ = paths;
        p = currentProxyLocked();
    }
    if (!p) return;
    sendWatched(p, std::move(paths), /*onConnect=*/false);
}

void ESBridgeLink::sendWatched(const std::shared_ptr<QuorrinESXPCProxy>& p, std::vector<std::string> paths,
                               bool onConnect) {
    PlistValue::Array list;
    for (const auto& path : paths) list.emplace_back(path);
    std::weak_ptr<ESBridgeLink> weak = context_.weak(this);
    Logger logger = context_.logger;
    std::size_t count = paths.size();
    std::weak_ptr<QuorrinESXPCProxy> sentOn = p;
    p->setWatchedPaths(std::move(list), [weak, sentOn, logger, count, onConnect](bool accepted) {
        if (!onConnect) {
            logger.notice("[es] dossiers transmis à l'extension : {} ({})",
                          {pub(count), pub(accepted ? "acceptés" : "refusés")});
            return;
        }
        if (auto self = weak.lock()) {
            {
                std::lock_guard g(self->context_.lock);
                // The reply of a connection lost meanwhile links nothing.
                const auto current = sentOn.lock();
                if (!current || self->proxy_ != current) return;
                // Any answer links, even one that refuses the folders. Clearing unreachableLogged_
                // lets the next loss be logged again.
                self->answeredOnce_ = true;
                self->linked_ = true;
                self->unreachableLogged_ = false;
                if (self->hooks_.answered) self->hooks_.answered(self->context_.wallNow());
            }
            self->linkMayHaveChanged();
        }
        logger.notice({{"event", "linked"}, {"folders", std::to_string(count)}, {"accepted", accepted ? "yes" : "no"}},
                      "[es] extension jointe, {} dossiers transmis ({})",
                      {pub(count), pub(accepted ? "acceptés" : "refusés")});
    });
}

void ESBridgeLink::connectionLostLocked() {
    if (connection_) {
        close();
        connection_.reset();
        proxy_.reset();
    }
    // Read before it is cleared, so that the hook can tell a lost link from an attempt that got no
    // answer.
    const bool wasLinked = linked_;
    linked_ = false;
    if (hooks_.lost) hooks_.lost(wasLinked, context_.wallNow());
    // Counted once per connection lost (see the handlers), so attempts really alternate.
    if (!answeredOnce_) usePrivileged_ = !usePrivileged_;
    // Before the first answer, a loss 119 s after creation waits 5 s and one at 120 s waits 30 s;
    // after it, the wait is 2 s at whatever age.
    const double delay = answeredOnce_ ? 2 : (context_.monoNow() - startedAt_ < ESBridgeContext::span(120) ? 5 : 30);
    retryAfter_ = context_.monoNow() + ESBridgeContext::span(delay);
    linkMayHaveChanged();  // posted: the lock is held here
}

bool ESBridgeLink::isLinked() const {
    std::lock_guard g(context_.lock);
    return linkedLocked();
}

bool ESBridgeLink::hasConnection() const {
    std::lock_guard g(context_.lock);
    return connectedLocked();
}

void ESBridgeLink::setLinkObserver(std::function<void(bool)> observer) {
    {
        std::lock_guard g(context_.lock);
        linkObserver_ = std::move(observer);
    }
    linkMayHaveChanged();
}

void ESBridgeLink::linkMayHaveChanged() {
    if (!context_.env.queue) return;
    std::weak_ptr<ESBridgeLink> weak = context_.weak(this);
    context_.env.queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::function<void(bool)> observer;
        bool now;
        {
            std::lock_guard g(self->context_.lock);
            now = self->linkedLocked();
            // An empty linkToldAs_ counts as not linked. The state is read when the task runs, so
            // a loss and a new link that both come before it cancel out. Without an observer
            // nothing is recorded, and the check posted by setLinkObserver() tells it later.
            if (self->linkToldAs_ == now || (!self->linkToldAs_ && !now) || !self->linkObserver_) return;
            self->linkToldAs_ = now;
            observer = self->linkObserver_;
        }
        // Called with the lock released, so the observer may itself call isLinked() or ask for a
        // proxy.
        observer(now);
    });
}

}  // namespace quorrin
