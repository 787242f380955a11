#pragma once
// Stand-in for XPC: Unix-domain sockets named after a Mach service name. One request,
// one reply per call; every call ends exactly once (reply, error or the caller's time-out).
// Implementation: SocketConnection.cpp, SocketListener.cpp; wire form: XPCWire.hpp; peer
// identities: CodeIdentity.hpp.
#include <sys/types.h>

#include <chrono>
#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/core/Clock.hpp"
#include "platform/core/PlistValue.hpp"
#include "platform/xpc/XPCWire.hpp"

namespace quorrin::xpc {

// Who is on the other end, from the kernel (SO_PEERCRED, the peer's pidfd, /proc/<pid>/exe)
// and the identities that this program trusts (its own bundle's record or a root-owned one,
// never a record beside the peer: CodeIdentity.hpp). A root service whose executable a user
// may not inspect is identified, on a privileged connection only, by the identity that the
// client's own trusted record gives that service (its socket lies in a root-only folder).
struct PeerIdentity {
    uid_t uid = 0;
    pid_t pid = 0;
    std::string executablePath;   // /proc/<pid>/exe
    std::string identifier;       // recorded signing identifier; empty when not recorded
    std::string teamIdentifier;   // recorded team; empty when not recorded
    bool recorded = false;        // the executable is one a trusted record lists, with a matching hash
    std::string refusal;          // why a recorded executable was not taken as such (injected code…)
};

// A compiled code-signing requirement. Only the form
//   identifier "<id>" and anchor apple generic and certificate leaf[subject.OU] = "<team>"
// compiles (words are separated by any run of blanks; inside the quotes a backslash takes
// the next character literally); anything else is an error. A peer meets it when its
// executable is recorded by its bundle with a matching content hash, and the recorded
// identifier and team are exactly these.
class Requirement {
public:
    static std::expected<Requirement, std::string> compile(const std::string& text);
    bool isSatisfiedBy(const PeerIdentity& peer) const;
    const std::string& identifier() const { return identifier_; }
    const std::string& team() const { return team_; }
private:
    std::string identifier_, team_;
};

enum class CallError {
    connectionInvalid,      // the connection ended for good (or never reached the service)
    connectionInterrupted,  // the peer went away while the call was out; the connection may be used again
    timedOut,               // no reply within the caller's time-out; a late reply is dropped
    peerRefused,            // the peer does not meet the connection's requirement
    invalidMessage,         // the message could not be sent (too large, too deep) or the peer could not answer it
};
const char* rawValue(CallError error);

// What a connection answers a call through: one object serves both forms of a reply. Each
// send says whether the reply reached the caller's socket: false when the caller is gone
// (its connection closed) or the reply was already sent.
class ReplySender {
public:
    virtual ~ReplySender() = default;
    virtual bool send(const PlistValue& value) = 0;
    virtual bool send(const wire::ValueView& value) = 0;
};

// The answer to one request. It takes a value to send; a value received in a message (a
// ValueView) is sent as its bytes came, without being rebuilt. A call says whether the
// value was delivered: by a sender, whether it reached the caller; by a callback, what the
// callback answers (a callback that answers nothing counts as delivered).
class Reply {
public:
    Reply() = default;
    Reply(std::nullptr_t) {}
    // A callback that takes the value (by value, by reference or as an rvalue).
    template <typename F>
        requires(!std::same_as<std::decay_t<F>, Reply> && std::is_invocable_v<F&, PlistValue &&>)
    Reply(F f) {
        if constexpr (std::is_same_v<std::invoke_result_t<F&, PlistValue&&>, bool>) {
            byValue_ = std::move(f);
        } else {
            byValue_ = [f = std::move(f)](PlistValue&& value) mutable {
                f(std::move(value));
                return true;
            };
        }
    }
    // A sender: it reads the value where it is, and can send a received value as it came.
    explicit Reply(std::shared_ptr<ReplySender> sender) : sender_(std::move(sender)) {}

    bool operator()(const PlistValue& value) const {
        if (sender_) return sender_->send(value);
        return byValue_ && byValue_(PlistValue(value));
    }
    bool operator()(PlistValue&& value) const {
        if (sender_) return sender_->send(value);
        return byValue_ && byValue_(std::move(value));
    }
    bool operator()(const wire::ValueView& value) const {
        if (sender_) return sender_->send(value);
        return (*this)(value.toValue());
    }
    explicit operator bool() const { return sender_ || byValue_; }

private:
    std::shared_ptr<ReplySender> sender_;
    std::function<bool(PlistValue&&)> byValue_;
};

// A reply read where it arrived: the view is valid during the call only.
using ViewReply = std::function<void(const wire::ValueView&)>;

// The object that serves one connection's requests, called on the connection's serial queue.
// `reply` may be called later and from any thread; only its first call counts. A reply that
// is destroyed without being called ends the caller's call with CallError::invalidMessage.
class ExportedObject {
public:
    virtual ~ExportedObject() = default;
    virtual void handle(const std::string& selector, const PlistValue::Array& arguments, Reply reply) = 0;
    // The arguments as received (an array). By default they are built in full for handle();
    // an object that reads them in place overrides this.
    virtual void handleView(const std::string& selector, const wire::ValueView& arguments, Reply reply);
};

struct ConnectionOptions {
    bool privileged = false;  // the service lives in the root-owned runtime folder
    // Arms reply time-outs (tests pass a manual scheduler); by default the connection's own
    // queue keeps them on the monotonic clock.
    std::shared_ptr<Scheduler> timeoutScheduler = nullptr;
    // A connection with nothing to do for this long gives up its threads; one shared thread
    // watches its socket and gives them back when bytes come.
    std::chrono::milliseconds idleAfter{2000};
    // Listeners: open connections one user may hold at once; further ones are refused.
    int maxConnectionsPerUser = 64;
    // Listeners (tests): runs on the checking thread just before a new peer is checked.
    std::function<void()> beforePeerCheck = nullptr;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;
    // Client side: a connection to a named service; nothing happens before resume().
    static std::shared_ptr<Connection> create(const std::string& serviceName, ConnectionOptions options = {});

    // Sets the requirement the peer must meet, checked when the connection is established
    // (set it before resume()). False when the text does not compile; the connection then
    // refuses every peer until a text that compiles is set.
    virtual bool setCodeSigningRequirement(const std::string& text) = 0;
    virtual void setExportedObject(std::shared_ptr<ExportedObject> object) = 0;
    // Handlers run on the connection's queue. Interruption: the peer went away and this
    // client connection may be used again (the next send reconnects). Invalidation: the
    // connection ended for good (invalidate(), refused peer, unreachable service, garbage
    // from the peer, or the client of a server-side connection went away); it runs once and
    // then the connection lets go of its handlers and exported object.
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;
    virtual void resume() = 0;
    virtual void invalidate() = 0;

    // Sends one request; exactly one of onReply / onError runs. With a timeout the call
    // ends with CallError::timedOut when no reply came in time; a late reply is dropped.
    virtual void send(const std::string& selector, const PlistValue::Array& arguments, Reply onReply,
                      std::function<void(CallError)> onError,
                      std::optional<std::chrono::duration<double>> timeout = std::nullopt) = 0;

    // The same, with the reply read in place instead of built (the view lives during the
    // callback only). By default the reply is built and encoded again for the callback.
    virtual void sendExpectingView(const std::string& selector, const PlistValue::Array& arguments, ViewReply onReply,
                                   std::function<void(CallError)> onError,
                                   std::optional<std::chrono::duration<double>> timeout = std::nullopt);

    // Known once the connection is established (server side: before the delegate is asked).
    virtual PeerIdentity peer() const = 0;
};

class Listener {
public:
    virtual ~Listener() = default;
    static std::shared_ptr<Listener> create(const std::string& serviceName, ConnectionOptions options = {});
    // Called on the listener's queue for each new connection, before it is resumed; the
    // delegate sets requirement, exported object and handlers, resumes it and returns true,
    // or returns false to refuse it.
    virtual void setDelegate(std::function<bool(std::shared_ptr<Connection>)> shouldAccept) = 0;
    virtual bool resume() = 0;  // false when the socket could not be bound
    // Stops accepting and removes the socket; accepted connections go on.
    virtual void invalidate() = 0;
};

// Where sockets live: the per-user folder ($XDG_RUNTIME_DIR/quorrin, else /tmp/quorrin-<uid>;
// mode 0700, owned by the user) or the root-owned one (/run/quorrin, 0755).
// QUORRIN_XPC_USER_DIR and QUORRIN_XPC_PRIVILEGED_DIR override them (tests). Empty when the
// service name is not a plain file name ([A-Za-z0-9._-], not "." or "..") or the path would
// not fit in a socket address.
std::string socketPath(const std::string& serviceName, ConnectionOptions options);

}  // namespace quorrin::xpc
