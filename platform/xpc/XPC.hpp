#pragma once
// Stand-in for XPC: Unix-domain sockets named after a Mach service name. One request,
// one reply per call; every call ends exactly once (reply, error or the caller's time-out).
// Contract only; see XPCConnection.cpp / XPCListener.cpp for the implementation.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/PlistValue.hpp"

namespace quorrin::xpc {

// Who is on the other end, from the kernel (SO_PEERCRED) and the bundle's recorded identities.
struct PeerIdentity {
    uid_t uid = 0;
    pid_t pid = 0;
    std::string executablePath;   // /proc/<pid>/exe
    std::string identifier;       // recorded signing identifier; empty when not recorded
    std::string teamIdentifier;   // recorded team; empty when not recorded
    bool recorded = false;        // the executable is one a bundle records, with a matching hash
};

// A compiled code-signing requirement. Only the form
//   identifier "<id>" and anchor apple generic and certificate leaf[subject.OU] = "<team>"
// compiles; anything else is an error.
class Requirement {
public:
    static std::expected<Requirement, std::string> compile(const std::string& text);
    bool isSatisfiedBy(const PeerIdentity& peer) const;
    const std::string& identifier() const { return identifier_; }
    const std::string& team() const { return team_; }
private:
    std::string identifier_, team_;
};

enum class CallError { connectionInvalid, connectionInterrupted, timedOut, peerRefused };

using Reply = std::function<void(PlistValue)>;

// The object that serves one connection's requests. `reply` must be called exactly once.
class ExportedObject {
public:
    virtual ~ExportedObject() = default;
    virtual void handle(const std::string& selector, const PlistValue::Array& arguments, Reply reply) = 0;
};

struct ConnectionOptions {
    bool privileged = false;  // the service lives in the root-owned runtime folder
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;
    // Client side: a connection to a named service; nothing happens before resume().
    static std::shared_ptr<Connection> create(const std::string& serviceName, ConnectionOptions options = {});

    // Sets the requirement the peer must meet; false (and nothing set) when it does not compile.
    virtual bool setCodeSigningRequirement(const std::string& text) = 0;
    virtual void setExportedObject(std::shared_ptr<ExportedObject> object) = 0;
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;
    virtual void resume() = 0;
    virtual void invalidate() = 0;

    // Sends one request; exactly one of onReply / onError runs. With a timeout the call
    // ends with CallError::timedOut when no reply came in time; a late reply is dropped.
    virtual void send(const std::string& selector, PlistValue::Array arguments, Reply onReply,
                      std::function<void(CallError)> onError,
                      std::optional<std::chrono::duration<double>> timeout = std::nullopt) = 0;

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
    virtual void invalidate() = 0;
};

// Where sockets live: $XDG_RUNTIME_DIR-like per-user folder (0700) or the root-owned one.
// QUORRIN_XPC_USER_DIR and QUORRIN_XPC_PRIVILEGED_DIR override them (tests).
std::string socketPath(const std::string& serviceName, ConnectionOptions options);

}  // namespace quorrin::xpc
