#pragma once
// The Unix-socket Connection. A server checks its client before it serves it, then tells it
// so ("accepted"); a client sends nothing before that notice, so whatever arrived earlier
// is refused (it may come from before an exec). Every message carries the sender's
// credentials (SCM_CREDENTIALS): a message from another process than the checked one, or
// from the checked process after it exec'ed another program, ends the connection.
// Each connection has a reader thread (socket -> decoded
// messages) and a serial queue (handlers, replies, errors, time-outs) with a thread of its
// own; the reader runs a task itself (a request's handler, a reply or error callback) when
// the queue is idle. The reader never waits on a full socket nor for the write lock: what it
// cannot write at once is written by the queue, before any later frame. Both threads start
// with resume() and keep the connection alive until it is interrupted or invalidated; after
// `idleAfter` without work each ends: the queue's thread comes back with the next task, the
// reader when the socket has bytes again (one shared thread watches idle sockets, and holds
// the connection meanwhile), so an idle connection costs no thread. Lock order: writeMutex_ before m_; nothing calls
// out while holding either, except the socket write under writeMutex_.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/xpc/CodeIdentity.hpp"
#include "platform/xpc/XPC.hpp"
#include "platform/xpc/XPCWire.hpp"

namespace quorrin::xpc {

class SocketConnection final : public Connection {
public:
    // Client side: connects to the named service on resume().
    SocketConnection(std::string serviceName, ConnectionOptions options);
    // Server side: an accepted socket whose peer is already identified.
    // `onClosed` runs once, when the socket is closed.
    SocketConnection(std::string serviceName, ConnectionOptions options, int fd, PeerCheck check,
                     std::function<void()> onClosed = nullptr);
    ~SocketConnection() override;

    bool setCodeSigningRequirement(const std::string& text) override;
    void setExportedObject(std::shared_ptr<ExportedObject> object) override;
    void setInvalidationHandler(std::function<void()> handler) override;
    void setInterruptionHandler(std::function<void()> handler) override;
    void resume() override;
    void invalidate() override;
    void send(const std::string& selector, const PlistValue::Array& arguments, Reply onReply,
              std::function<void(CallError)> onError,
              std::optional<std::chrono::duration<double>> timeout = std::nullopt) override;
    void sendExpectingView(const std::string& selector, const PlistValue::Array& arguments, ViewReply onReply,
                           std::function<void(CallError)> onError,
                           std::optional<std::chrono::duration<double>> timeout = std::nullopt) override;
    PeerIdentity peer() const override;

    // Writes one whole frame while the connection is open; false otherwise.
    bool writeFrame(const std::string& frame);
    // Encodes and writes the reply to a call (an error frame when it cannot be encoded).
    bool writeReply(std::uint64_t callId, const PlistValue& value);
    bool writeReply(std::uint64_t callId, const wire::ValueView& value);

private:
    enum class State { suspended, connecting, open, interrupted, invalid };
    enum class End { peerClosed, garbage, refused, impostor, idle };

    struct Pending {
        Reply onReply;
        ViewReply onView;  // set instead of onReply when the caller reads the reply in place
        std::function<void(CallError)> onError;
        std::shared_ptr<Timer> timer;
        std::optional<std::multimap<MonoTime, std::uint64_t>::iterator> deadline;
    };

    std::shared_ptr<SocketConnection> self();

    static void readerMain(std::shared_ptr<SocketConnection> self, bool resumed);
    bool parkReader(int fd);
    static void workerMain(std::shared_ptr<SocketConnection> self);

    int connectClient();
    End readLoop(int fd);
    // One read from the checked peer: the bytes read, or how the session ends (End::idle:
    // nothing came within idleAfter).
    std::expected<std::size_t, End> receive(int fd, std::uint8_t* into, std::size_t room);
    End impostor();  // logs a peer that ended or runs another program
    void sendCall(const std::string& selector, const PlistValue::Array& arguments, Reply onReply, ViewReply onView,
                  std::function<void(CallError)> onError, std::optional<std::chrono::duration<double>> timeout);
    template <typename Value>
    bool writeReplyOf(std::uint64_t callId, const Value& value);
    void dispatch(wire::DecodedMessage&& message);
    void handleRequest(wire::DecodedMessage& message);
    // Messages whose storage the reader reuses (m_ taken inside).
    wire::DecodedMessage spareMessage();
    void recycle(wire::DecodedMessage&& message);
    void endSession(End how);
    void expire(std::uint64_t callId);
    bool refusesLocked(const PeerIdentity& peer) const;
    void flushOutbox(std::vector<std::string> frames, int fd);
    // The write lock; on the reader only when it is free at once (the reader never waits for it).
    std::unique_lock<std::mutex> lockForWriting();
    // Writes one frame (`first` then `second`) on the open socket; writeMutex_ held.
    bool writeLocked(std::string_view first, std::string_view second = {});
    void refuseLocked();
    void releaseLargeSendBuffer();  // writeMutex_ held
    void logRefusal(const PeerIdentity& peer) const;
    void acceptedByServer();
    void closeSocketLocked();

    // All with m_ held.
    void postLocked(std::function<void()> task);
    template <typename Task>
    void runOrPost(std::unique_lock<std::mutex>& lock, Task&& task);
    void ensureWorkerLocked();
    void startReaderLocked(bool resumed = false);
    std::optional<Pending> takePendingLocked(std::uint64_t callId);
    void failAllLocked(CallError error);
    void finishLocked(CallError error);

    const std::string serviceName_;
    const ConnectionOptions options_;
    const bool server_;

    mutable std::mutex m_;
    std::mutex writeMutex_;
    std::condition_variable wake_;
    std::condition_variable room_;  // the reader waits here while the queue holds too many requests

    State state_ = State::suspended;
    bool finished_ = false;  // invalidation delivered or queued
    CallError endReason_ = CallError::connectionInvalid;  // what later calls end with
    int fd_ = -1;
    PeerIdentity peer_;
    PeerCheck check_;          // the reader's (set before it starts, or by connectClient on it)
    std::function<void()> onClosed_;
    bool awaitingAccept_ = false;  // client: checked the server, waits for its "accepted"
    std::optional<Requirement> requirement_;
    bool requirementBroken_ = false;
    std::shared_ptr<ExportedObject> exported_;
    std::function<void()> onInvalidated_, onInterrupted_;

    std::unordered_map<std::uint64_t, Pending> pending_;
    std::multimap<MonoTime, std::uint64_t> deadlines_;
    std::vector<std::string> outbox_;  // frames sent before the socket was ready
    std::string sendBuffer_;           // guarded by writeMutex_
    std::string unsent_;               // bytes of frames the reader wrote that the socket has not taken yet (writeMutex_)
    static constexpr std::size_t kKeepSendBytes = 1024 * 1024;
    std::deque<std::function<void()>> tasks_;
    // Requests waiting in tasks_: a peer that sends them faster than they are answered is not
    // read further past these (its own writes wait, nothing else does).
    std::size_t queuedRequests_ = 0, queuedRequestBytes_ = 0;
    static constexpr std::size_t kMaxQueuedRequests = 256;
    static constexpr std::size_t kMaxQueuedRequestBytes = 64u * 1024u * 1024u;
    std::vector<wire::DecodedMessage> spare_;  // decoded messages done with, kept for reuse
    bool workerRunning_ = false;
    bool running_ = false;  // a task of the queue is running (on the worker or the reader)
    std::thread worker_, reader_;
    std::atomic<std::uint64_t> nextCallId_{1};
};

}  // namespace quorrin::xpc
