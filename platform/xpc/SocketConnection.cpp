#include "platform/xpc/SocketConnection.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/core/Log.hpp"
#include "platform/xpc/CodeIdentity.hpp"
#include "platform/xpc/ServiceDirectory.hpp"

namespace quorrin::xpc {

namespace {

const Logger& log() {
    static const Logger logger("fr.quorrin.xpc", "connection");
    return logger;
}

void closeCheck(PeerCheck& check) {
    if (check.pidfd >= 0) ::close(check.pidfd);
    if (check.procfd >= 0) ::close(check.procfd);
    if (check.evidencefd >= 0) ::close(check.evidencefd);
    check.pidfd = check.procfd = check.evidencefd = -1;
}

// The connection whose reader runs on this thread, if any.
thread_local const SocketConnection* tReaderOf = nullptr;

// Sends two runs of bytes as one stream. With `wait`, waits for room until all are sent;
// without, sends what the socket takes now. The bytes sent, or nothing when the socket failed.
std::optional<std::size_t> sendParts(int fd, std::string_view first, std::string_view second, bool wait) {
    const std::size_t total = first.size() + second.size();
    std::size_t done = 0;
    while (done < total) {
        iovec io[2];
        int count = 0;
        if (done < first.size()) io[count++] = {const_cast<char*>(first.data()) + done, first.size() - done};
        const std::size_t inSecond = done > first.size() ? done - first.size() : 0;
        if (second.size() > inSecond) io[count++] = {const_cast<char*>(second.data()) + inSecond, second.size() - inSecond};
        msghdr header{};
        header.msg_iov = io;
        header.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t w = ::sendmsg(fd, &header, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return done;
            return std::nullopt;
        }
        done += static_cast<std::size_t>(w);
    }
    return done;
}

bool writeAll(int fd, std::string_view bytes) { return sendParts(fd, bytes, {}, true).has_value(); }

// A reply's bytes: encoded into `buffer`, followed (for a received value sent as it came)
// by the value's own bytes, which are not copied.
std::expected<std::string_view, std::string> encodeReplyInto(std::string& buffer, std::uint64_t callId,
                                                             const PlistValue& value) {
    if (auto ok = wire::encodeReply(buffer, callId, value); !ok) return std::unexpected(ok.error());
    return std::string_view();
}

std::expected<std::string_view, std::string> encodeReplyInto(std::string& buffer, std::uint64_t callId,
                                                             const wire::ValueView& value) {
    const auto bytes = value.encoded();
    if (auto ok = wire::encodeReplyHead(buffer, callId, bytes.size()); !ok) return std::unexpected(ok.error());
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The answer to one request: sent once, from any thread; an answer let go without being
// sent still ends the caller's call.
struct ReplyState final : ReplySender {
    std::weak_ptr<SocketConnection> connection;
    std::uint64_t callId;
    std::atomic<bool> done{false};

    ReplyState(std::weak_ptr<SocketConnection> c, std::uint64_t id) : connection(std::move(c)), callId(id) {}
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;

    bool send(const PlistValue& value) override {
        if (done.exchange(true)) return false;
        auto c = connection.lock();
        return c && c->writeReply(callId, value);
    }
    bool send(const wire::ValueView& value) override {
        if (done.exchange(true)) return false;
        auto c = connection.lock();
        return c && c->writeReply(callId, value);
    }

    ~ReplyState() override {
        if (done.load()) return;
        if (auto c = connection.lock()) c->writeFrame(wire::encodeError(callId, wire::ErrorCode::replyDropped));
    }
};

// Sockets of idle connections, watched by one thread: when one has bytes (or closes), its
// callback runs once on that thread and it is watched no more.
class IdleSockets {
public:
    static IdleSockets& shared() {
        static IdleSockets* idle = new IdleSockets;  // never destroyed: parked connections live in it
        return *idle;
    }
    // False when the socket cannot be watched (the caller then keeps reading it itself).
    bool park(int fd, std::function<void()> wake) {
        std::lock_guard lock(m_);
        if (epoll_ < 0) return false;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
        waiting_[fd] = std::move(wake);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        return true;
    }

private:
    IdleSockets() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

    void run() {
        ::pthread_setname_np(::pthread_self(), "xpc-idle");
        epoll_event events[64];
        for (;;) {
            int n = ::epoll_wait(epoll_, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                std::function<void()> wake;
                {
                    std::lock_guard lock(m_);
                    const int fd = events[i].data.fd;
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    auto it = waiting_.find(fd);
                    if (it == waiting_.end()) continue;
                    wake = std::move(it->second);
                    waiting_.erase(it);
                }
                wake();
            }
        }
    }

    std::mutex m_;
    int epoll_;
    bool started_ = false;
    std::unordered_map<int, std::function<void()>> waiting_;
};

}  // namespace

std::shared_ptr<Connection> Connection::create(const std::string& serviceName, ConnectionOptions options) {
    return std::make_shared<SocketConnection>(serviceName, std::move(options));
}

SocketConnection::SocketConnection(std::string serviceName, ConnectionOptions options)
    : serviceName_(std::move(serviceName)), options_(std::move(options)), server_(false) {}

SocketConnection::SocketConnection(std::string serviceName, ConnectionOptions options, int fd, PeerCheck check,
                                   std::function<void()> onClosed)
    : serviceName_(std::move(serviceName)), options_(std::move(options)), server_(true), fd_(fd),
      peer_(check.identity), check_(std::move(check)), onClosed_(std::move(onClosed)) {}

SocketConnection::~SocketConnection() {
    // Both threads have let go of the connection; one of them may be the thread running
    // this destructor.
    for (auto* t : {&worker_, &reader_}) {
        if (!t->joinable()) continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
    if (fd_ >= 0) ::close(fd_);
    closeCheck(check_);
    if (onClosed_) onClosed_();
}

void SocketConnection::closeSocketLocked() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (auto closed = std::move(onClosed_)) {
        onClosed_ = nullptr;
        closed();
    }
}

std::shared_ptr<SocketConnection> SocketConnection::self() {
    return std::static_pointer_cast<SocketConnection>(shared_from_this());
}

bool SocketConnection::setCodeSigningRequirement(const std::string& text) {
    auto compiled = Requirement::compile(text);
    std::unique_lock lock(m_);
    if (compiled) {
        requirement_ = std::move(*compiled);
        requirementBroken_ = false;
    } else {
        // Fail closed: a connection whose requirement did not compile accepts no peer.
        requirementBroken_ = true;
    }
    // Set after the peer was let in: it must still meet it.
    if (state_ == State::open && refusesLocked(peer_)) {
        const PeerIdentity peer = peer_;
        state_ = State::invalid;
        endReason_ = CallError::peerRefused;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        // Logged before anyone hears of it: a program may end as soon as it does.
        lock.unlock();
        logRefusal(peer);
        lock.lock();
        finishLocked(CallError::peerRefused);
    }
    return compiled.has_value();
}

void SocketConnection::logRefusal(const PeerIdentity& peer) const {
    log().error("[xpc] connexion refusée sur {} : le pair ne satisfait pas l'exigence de signature ({}, pid {})",
                {pub(serviceName_), priv(peer.executablePath), pub(peer.pid)});
}

void SocketConnection::setExportedObject(std::shared_ptr<ExportedObject> object) {
    std::lock_guard lock(m_);
    if (!finished_) exported_ = std::move(object);
}

void SocketConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(m_);
    if (!finished_) onInvalidated_ = std::move(handler);
}

void SocketConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(m_);
    if (!finished_) onInterrupted_ = std::move(handler);
}

PeerIdentity SocketConnection::peer() const {
    std::lock_guard lock(m_);
    return peer_;
}

bool SocketConnection::refusesLocked(const PeerIdentity& peer) const {
    return requirementBroken_ || (requirement_ && !requirement_->isSatisfiedBy(peer));
}

void SocketConnection::resume() {
    std::unique_lock wl(writeMutex_);
    std::unique_lock lock(m_);
    if (state_ != State::suspended) return;
    if (!server_) {
        state_ = State::connecting;
        startReaderLocked();
        ensureWorkerLocked();
        return;
    }
    if (refusesLocked(peer_)) {
        refuseLocked();
        endReason_ = CallError::peerRefused;
        const PeerIdentity peer = peer_;
        lock.unlock();
        wl.unlock();
        logRefusal(peer);  // before anyone hears of it
        lock.lock();
        finishLocked(CallError::peerRefused);
        return;
    }
    // Anything the client sent before being told it was accepted may come from before an
    // exec or from another process holding the socket: the connection is refused.
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0 || queued > 0) {
        refuseLocked();
        endReason_ = CallError::peerRefused;
        const PeerIdentity peer = peer_;
        lock.unlock();
        wl.unlock();
        log().error("[xpc] connexion refusée sur {} : le client a écrit avant d'être accepté ({}, pid {})",
                    {pub(serviceName_), priv(peer.executablePath), pub(peer.pid)});
        lock.lock();
        finishLocked(CallError::peerRefused);
        return;
    }
    std::string notice = wire::encodeError(0, wire::ErrorCode::accepted);
    if (::send(fd_, notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(notice.size()))
        ::shutdown(fd_, SHUT_RDWR);  // the reader then ends the connection
    state_ = State::open;
    startReaderLocked();
    ensureWorkerLocked();
    auto frames = std::move(outbox_);
    outbox_.clear();
    int fd = fd_;
    lock.unlock();
    flushOutbox(std::move(frames), fd);
}

void SocketConnection::invalidate() {
    std::lock_guard lock(m_);
    if (finished_) return;
    if (server_ && state_ == State::suspended) {
        // Never resumed: the listener's delegate refused it (or gave up on it).
        refuseLocked();
    } else {
        state_ = State::invalid;
        // The reader wakes up and closes the socket; the descriptor stays ours until then.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    finishLocked(CallError::connectionInvalid);
}

void SocketConnection::refuseLocked() {
    // Tells the client it was refused (so that it ends for good rather than retrying), then
    // closes. The socket is fresh and the notice tiny: the write does not block.
    state_ = State::invalid;
    if (fd_ < 0) return;
    std::string notice = wire::encodeError(0, wire::ErrorCode::refused);
    [[maybe_unused]] ssize_t n = ::send(fd_, notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd_, SHUT_RDWR);
}

void SocketConnection::send(const std::string& selector, const PlistValue::Array& arguments, Reply onReply,
                            std::function<void(CallError)> onError,
                            std::optional<std::chrono::duration<double>> timeout) {
    sendCall(selector, arguments, std::move(onReply), nullptr, std::move(onError), timeout);
}

void SocketConnection::sendExpectingView(const std::string& selector, const PlistValue::Array& arguments,
                                         ViewReply onReply, std::function<void(CallError)> onError,
                                         std::optional<std::chrono::duration<double>> timeout) {
    if (!onReply) onReply = [](const wire::ValueView&) {};
    sendCall(selector, arguments, nullptr, std::move(onReply), std::move(onError), timeout);
}

void SocketConnection::sendCall(const std::string& selector, const PlistValue::Array& arguments, Reply onReply,
                                ViewReply onView, std::function<void(CallError)> onError,
                                std::optional<std::chrono::duration<double>> timeout) {
    if (!onReply && !onView) onReply = [](const PlistValue&) {};
    if (!onError) onError = [](CallError) {};
    const std::uint64_t id = nextCallId_.fetch_add(1);
    // Encoded into the connection's reused buffer, under the write lock that guards it. The
    // reader (a reply callback that calls again) never waits for that lock: it encodes into a
    // buffer of its own and the queue writes it.
    const bool reading = tReaderOf == this;
    std::unique_lock wl(writeMutex_, std::defer_lock);
    if (!reading) wl.lock();
    std::string own;
    std::string& frame = reading ? own : sendBuffer_;
    auto encoded = wire::encodeRequest(frame, id, selector, arguments);
    std::unique_lock lock(m_);
    if (!encoded) {
        lock.unlock();
        if (wl.owns_lock()) wl.unlock();
        log().error("[xpc] message impossible à envoyer ({}) : {}", {pub(selector), pub(encoded.error())});
        lock.lock();
        postLocked([onError = std::move(onError)] { onError(CallError::invalidMessage); });
        return;
    }
    if (finished_ || state_ == State::invalid) {
        postLocked([onError = std::move(onError), reason = endReason_] { onError(reason); });
        return;
    }
    if (state_ == State::interrupted) {
        // The peer went away earlier: this message reconnects.
        state_ = State::connecting;
        startReaderLocked();
        ensureWorkerLocked();
    }
    Pending call{std::move(onReply), std::move(onView), std::move(onError), nullptr, std::nullopt};
    const bool internalTimeout = timeout && !options_.timeoutScheduler;
    if (internalTimeout) {
        auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::max(*timeout, std::chrono::duration<double>(0)));
        call.deadline = deadlines_.emplace(std::chrono::steady_clock::now() + delay, id);
    }
    pending_.emplace(id, std::move(call));
    if (internalTimeout) {
        ensureWorkerLocked();
        wake_.notify_one();
    }
    bool open = state_ == State::open && !awaitingAccept_;
    if (!open) {
        outbox_.push_back(frame);
    } else if (reading) {
        // Sent from a callback that runs on the reader: the reader must never wait on a full
        // socket (the peer may be waiting for it to read), so the queue writes it.
        postLocked([this, frame = std::move(own)] { writeFrame(frame); });
        open = false;
    }
    lock.unlock();

    if (timeout && options_.timeoutScheduler) {
        std::weak_ptr<SocketConnection> weak = self();
        auto timer = options_.timeoutScheduler->after(*timeout, [weak, id] {
            if (auto c = weak.lock()) c->expire(id);
        });
        lock.lock();
        auto it = pending_.find(id);
        if (it != pending_.end()) {
            it->second.timer = timer;
            timer = nullptr;
        }
        lock.unlock();
        if (timer) timer->cancel();
    }
    if (reading) return;
    // A failed write shows up as the end of the session on the reader's side.
    if (open) writeLocked(sendBuffer_);
    releaseLargeSendBuffer();
}

void SocketConnection::releaseLargeSendBuffer() {
    // Kept between calls (no allocation per frame) unless an exceptional frame made it big.
    if (sendBuffer_.capacity() > kKeepSendBytes) std::string().swap(sendBuffer_);
}

bool SocketConnection::writeReply(std::uint64_t callId, const PlistValue& value) { return writeReplyOf(callId, value); }

bool SocketConnection::writeReply(std::uint64_t callId, const wire::ValueView& value) {
    return writeReplyOf(callId, value);
}

std::unique_lock<std::mutex> SocketConnection::lockForWriting() {
    if (tReaderOf != this) return std::unique_lock(writeMutex_);
    return std::unique_lock(writeMutex_, std::try_to_lock);
}

template <typename Value>
bool SocketConnection::writeReplyOf(std::uint64_t callId, const Value& value) {
    auto wl = lockForWriting();
    if (!wl) {
        // Answered on the reader while another thread writes: the reader never waits for the
        // write lock, the queue writes this reply after that thread.
        std::string frame;
        if (auto rest = encodeReplyInto(frame, callId, value))
            frame.append(*rest);
        else
            frame = wire::encodeError(callId, wire::ErrorCode::unencodable);
        return writeFrame(frame);
    }
    bool sent;
    auto encoded = encodeReplyInto(sendBuffer_, callId, value);
    if (encoded) {
        sent = writeLocked(sendBuffer_, *encoded);
    } else {
        sent = writeLocked(wire::encodeError(callId, wire::ErrorCode::unencodable));
    }
    releaseLargeSendBuffer();
    wl.unlock();
    if (!encoded) log().error("[xpc] réponse impossible à envoyer : {}", {pub(encoded.error())});
    return sent;
}

bool SocketConnection::writeFrame(const std::string& frame) {
    auto wl = lockForWriting();
    if (!wl) {
        // The reader never waits for the write lock: the queue writes it after the thread
        // that holds it.
        std::lock_guard lock(m_);
        if (state_ != State::open || fd_ < 0) return false;
        postLocked([this, frame] { writeFrame(frame); });
        return true;
    }
    return writeLocked(frame);
}

bool SocketConnection::writeLocked(std::string_view first, std::string_view second) {
    int fd;
    {
        std::lock_guard lock(m_);
        if (state_ != State::open || fd_ < 0) {
            unsent_.clear();
            return false;
        }
        fd = fd_;
    }
    if (tReaderOf != this) {
        // Whatever the reader left over goes first: frames stay whole and in order.
        if (!unsent_.empty()) {
            const bool flushed = writeAll(fd, unsent_);
            unsent_.clear();
            if (unsent_.capacity() > kKeepSendBytes) std::string().swap(unsent_);
            if (!flushed) return false;
        }
        return sendParts(fd, first, second, true).has_value();
    }
    // On the reader: never wait for room. What the socket does not take now is written by the
    // queue, before any later frame.
    if (!unsent_.empty()) {
        unsent_.append(first).append(second);
        return true;
    }
    const auto sent = sendParts(fd, first, second, false);
    if (!sent) return false;
    if (*sent == first.size() + second.size()) return true;
    if (*sent < first.size()) {
        unsent_.assign(first.substr(*sent));
        unsent_.append(second);
    } else {
        unsent_.assign(second.substr(*sent - first.size()));
    }
    std::lock_guard lock(m_);
    postLocked([this] {
        std::lock_guard wl(writeMutex_);
        writeLocked({});
    });
    return true;
}

void SocketConnection::flushOutbox(std::vector<std::string> frames, int fd) {
    // Called with writeMutex_ held, m_ released.
    for (const auto& f : frames)
        if (!writeAll(fd, f)) break;
}

void SocketConnection::expire(std::uint64_t callId) {
    std::lock_guard lock(m_);
    auto call = takePendingLocked(callId);
    if (!call) return;
    postLocked([call = std::move(*call)]() mutable { call.onError(CallError::timedOut); });
}

// --- queue -------------------------------------------------------------------------------

void SocketConnection::postLocked(std::function<void()> task) {
    tasks_.push_back(std::move(task));
    ensureWorkerLocked();
    if (!running_) wake_.notify_one();
}

template <typename Task>
void SocketConnection::runOrPost(std::unique_lock<std::mutex>& lock, Task&& task) {
    // The reader runs the end of a call (its reply or error callback) itself when the queue
    // is idle: one thread hand-off less per call. Tasks still run one at a time, in the order
    // they came.
    if (running_ || !tasks_.empty()) {
        postLocked(std::function<void()>(std::forward<Task>(task)));
        return;
    }
    running_ = true;
    lock.unlock();
    {
        auto run = std::forward<Task>(task);
        run();
    }  // captured values go before the lock is taken again
    lock.lock();
    running_ = false;
    if (!tasks_.empty()) {
        ensureWorkerLocked();
        wake_.notify_one();
    }
}

void SocketConnection::ensureWorkerLocked() {
    if (workerRunning_) return;
    // A previous worker has left its loop (it cleared workerRunning_ under m_) and touches
    // nothing of ours any more.
    if (worker_.joinable()) worker_.join();
    workerRunning_ = true;
    worker_ = std::thread(workerMain, self());
}

void SocketConnection::startReaderLocked(bool resumed) {
    if (reader_.joinable()) reader_.join();  // the previous reader has finished its work
    reader_ = std::thread(readerMain, self(), resumed);
}

void SocketConnection::workerMain(std::shared_ptr<SocketConnection> self) {
    ::pthread_setname_np(::pthread_self(), "xpc-queue");
    auto& c = *self;
    std::unique_lock lock(c.m_);
    for (;;) {
        if (!c.tasks_.empty() && !c.running_) {
            auto task = std::move(c.tasks_.front());
            c.tasks_.pop_front();
            c.running_ = true;
            lock.unlock();
            task();
            task = nullptr;  // captured values go before the lock is taken again
            lock.lock();
            c.running_ = false;
            continue;
        }
        if (!c.deadlines_.empty() && c.deadlines_.begin()->first <= std::chrono::steady_clock::now()) {
            auto call = c.takePendingLocked(c.deadlines_.begin()->second);
            if (call) c.tasks_.push_back([call = std::move(*call)]() mutable { call.onError(CallError::timedOut); });
            continue;
        }
        // Tasks left here wait for the reader to finish the one it runs; it wakes us then.
        if (c.tasks_.empty() && c.deadlines_.empty()) {
            // Nothing to do: the thread ends now on a finished connection, after a while on
            // a live one (the next task starts another).
            const bool live = c.state_ == State::connecting || c.state_ == State::open;
            if (!live || c.wake_.wait_for(lock, c.options_.idleAfter) == std::cv_status::timeout) {
                if (c.tasks_.empty() && c.deadlines_.empty()) {
                    c.workerRunning_ = false;
                    return;
                }
            }
            continue;
        }
        if (c.deadlines_.empty()) {
            c.wake_.wait(lock);
        } else {
            const MonoTime next = c.deadlines_.begin()->first;  // a copy: the entry may go while we wait
            c.wake_.wait_until(lock, next);
        }
    }
}

std::optional<SocketConnection::Pending> SocketConnection::takePendingLocked(std::uint64_t callId) {
    auto it = pending_.find(callId);
    if (it == pending_.end()) return std::nullopt;
    Pending call = std::move(it->second);
    pending_.erase(it);
    if (call.deadline) deadlines_.erase(*call.deadline);
    call.deadline.reset();
    return call;
}

void SocketConnection::failAllLocked(CallError error) {
    for (auto& [id, call] : pending_) {
        tasks_.push_back([call = std::move(call), error]() mutable {
            if (call.timer) call.timer->cancel();
            call.onError(error);
        });
    }
    pending_.clear();
    deadlines_.clear();
    if (!tasks_.empty()) {
        ensureWorkerLocked();
        wake_.notify_one();
    }
}

void SocketConnection::finishLocked(CallError error) {
    if (finished_) return;
    finished_ = true;
    room_.notify_all();  // a reader waiting for room in the queue goes on to its end
    if (error == CallError::peerRefused) endReason_ = error;
    failAllLocked(error);
    outbox_.clear();
    // The invalidation handler runs once, after every pending call has ended; then the
    // connection lets go of its handlers and exported object (they often hold it).
    postLocked([invalidated = std::move(onInvalidated_), interrupted = std::move(onInterrupted_),
                exported = std::move(exported_)]() {
        if (invalidated) invalidated();
    });
    onInvalidated_ = nullptr;
    onInterrupted_ = nullptr;
    exported_ = nullptr;
}

// --- reader ------------------------------------------------------------------------------

void SocketConnection::readerMain(std::shared_ptr<SocketConnection> self, bool resumed) {
    ::pthread_setname_np(::pthread_self(), "xpc-read");
    int fd;
    if (self->server_ || resumed) {
        std::lock_guard lock(self->m_);
        fd = self->fd_;
    } else {
        fd = self->connectClient();
    }
    if (fd < 0) return;
    tReaderOf = self.get();
    struct Unmark {
        ~Unmark() { tReaderOf = nullptr; }
    } unmark;
    for (;;) {
        End how = self->readLoop(fd);
        // Parked: this thread touches nothing of the connection any more. Not parked (no
        // room to watch it): it goes on reading.
        if (how == End::idle && self->parkReader(fd)) return;
        if (how == End::idle) continue;
        self->endSession(how);
        return;
    }
}

bool SocketConnection::parkReader(int fd) {
    // The watcher holds the connection until the socket wakes it; closing it (invalidate()
    // shuts the socket down) wakes it too.
    auto again = self();
    return IdleSockets::shared().park(fd, [again] {
        std::lock_guard lock(again->m_);
        again->startReaderLocked(true);
    });
}

int SocketConnection::connectClient() {
    auto unreachable = [this](const std::string& why) {
        log().error("[xpc] service {} injoignable : {}", {pub(serviceName_), pub(why)});  // before the lock
        std::lock_guard lock(m_);
        if (state_ != State::connecting) return -1;
        state_ = State::invalid;
        finishLocked(CallError::connectionInvalid);
        return -1;
    };
    const std::string path = socketPath(serviceName_, options_);
    if (path.empty()) return unreachable("nom de service invalide");
    const std::string directory = serviceDirectory(options_);
    if (auto ok = prepareServiceDirectory(directory, options_.privileged, false); !ok) return unreachable(ok.error());

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unreachable(std::strerror(errno));
    // Our credentials go with every message we send, and the server's with its own.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        std::string why = std::strerror(errno);
        ::close(fd);
        return unreachable(why);
    }

    offerEvidence(fd);
    PeerCheck check = checkPeer(fd);
    PeerIdentity peer = check.identity;
    const int exeError = check.executableErrno;
    if (options_.privileged && peer.uid == 0 && (exeError == EACCES || exeError == EPERM)) {
        // A root service whose executable this user may not inspect. Its socket lies in a
        // folder only root can write (checked above) and belongs to root, so it was bound
        // by a root process: take the identity our own bundle records for this service.
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == 0) {
            if (auto recorded = recordedServer(serviceName_)) {
                recorded->uid = peer.uid;
                recorded->pid = peer.pid;
                peer = std::move(*recorded);
            }
        }
    }

    std::unique_lock wl(writeMutex_);
    std::unique_lock lock(m_);
    if (state_ != State::connecting) {  // invalidated meanwhile
        ::close(fd);
        closeCheck(check);
        return -1;
    }
    peer_ = peer;
    closeCheck(check_);
    check_ = std::move(check);
    if (refusesLocked(peer)) {
        ::close(fd);
        state_ = State::invalid;
        endReason_ = CallError::peerRefused;
        lock.unlock();
        wl.unlock();
        logRefusal(peer);  // before anyone hears of it: a program may end as soon as it does
        lock.lock();
        finishLocked(CallError::peerRefused);
        return -1;
    }
    fd_ = fd;
    state_ = State::open;
    awaitingAccept_ = true;  // the outbox goes when the server says it serves us
    return fd;
}

void SocketConnection::acceptedByServer() {
    // Written by the queue: the reader never waits on a full socket (see send()). The write
    // lock is held from the flag to the last frame, so later sends come after the outbox.
    std::lock_guard lock(m_);
    postLocked([this] {
        std::unique_lock wl(writeMutex_);
        std::unique_lock lock(m_);
        if (!awaitingAccept_) return;
        awaitingAccept_ = false;
        auto frames = std::move(outbox_);
        outbox_.clear();
        const int fd = fd_;
        const bool open = state_ == State::open && fd >= 0;
        lock.unlock();
        if (open) flushOutbox(std::move(frames), fd);
    });
}

std::expected<std::size_t, SocketConnection::End> SocketConnection::receive(int fd, std::uint8_t* into,
                                                                             std::size_t room) {
    for (;;) {
        iovec io{into, room};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::unexpected(End::idle);
        if (n <= 0) return std::unexpected(End::peerClosed);
        // The kernel says who sent these bytes: it must be the process that was checked (that
        // it still runs the program it was checked with is checked once its frame is whole).
        std::optional<ucred> sender;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                sender = cred;
            }
        }
        if (!sender || sender->pid != peer_.pid || sender->uid != peer_.uid) {
            log().error("[xpc] message refusé sur {} : il ne vient pas du pair vérifié (pid {}, envoyé par le pid {})",
                        {pub(serviceName_), pub(peer_.pid), pub(sender ? sender->pid : 0)});
            return std::unexpected(End::impostor);
        }
        return static_cast<std::size_t>(n);
    }
}

SocketConnection::End SocketConnection::readLoop(int fd) {
    constexpr std::size_t kInitial = 64 * 1024;
    std::vector<std::uint8_t> buffer(kInitial);
    std::size_t start = 0, end = 0;
    // An idle socket ends the wait for bytes after idleAfter: one call per read, no poll
    // before it.
    if (options_.idleAfter.count() >= 0) {
        const auto ms = options_.idleAfter.count();
        timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        if (ms == 0) limit.tv_usec = 1;  // zero would mean "never"
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    bool unchecked = false;  // bytes were read since the peer's program was last checked
    for (;;) {
        while (end - start >= wire::kFrameHeaderSize) {
            const std::size_t length = wire::frameBodyLength(buffer.data() + start);
            if (length > wire::kMaxFrameSize) {
                log().error("[xpc] trame refusée de {} : {} octets annoncés", {pub(serviceName_), pub(length)});
                return End::garbage;
            }
            const std::size_t have = end - start - wire::kFrameHeaderSize;
            wire::DecodedMessage message;
            std::expected<void, std::string> decoded = std::unexpected(std::string());
            if (have < length && length > kInitial) {
                // A large frame is read straight into the storage of the message it becomes,
                // and decoded as it comes: a malformed one ends the connection as soon as it
                // shows. The storage grows with the bytes that actually arrive, never to an
                // announced size at once.
                message = spareMessage();
                try {
                    wire::BodyDecoder decoder(message, length);
                    auto& body = decoder.storage();
                    body.resize(std::min(length, std::max({body.size(), 2 * have, kInitial})));
                    std::memcpy(body.data(), buffer.data() + start + wire::kFrameHeaderSize, have);
                    start = end = 0;
                    decoded = decoder.advance(have);
                    for (std::size_t got = have; decoded && got < length;) {
                        if (got == body.size()) body.resize(std::min(length, 2 * body.size()));
                        auto n = receive(fd, body.data() + got, body.size() - got);
                        if (!n && n.error() == End::idle) continue;  // a frame half-read waits for the rest
                        if (!n) return n.error();
                        got += *n;
                        decoded = decoder.advance(got);
                    }
                    // Whole: its sender is checked before anything is done with it.
                    if (decoded) {
                        unchecked = false;
                        if (!stillSamePeer(check_, peer_.pid)) return impostor();
                        decoded = decoder.finish();
                    }
                } catch (const std::bad_alloc&) {
                    // Memory ran out for this peer's message: this connection ends, nothing else.
                    decoded = std::unexpected(std::string("out of memory"));
                }
            } else {
                if (have < length) break;
                // Bytes that complete a frame were read since the peer's program was last
                // checked: one check now covers every byte of it (and of the frames after it
                // in the buffer).
                if (unchecked) {
                    unchecked = false;
                    if (!stillSamePeer(check_, peer_.pid)) return impostor();
                }
                message = spareMessage();
                try {
                    decoded = wire::DecodedMessage::decodeInto(
                        message, std::span<const std::uint8_t>(buffer.data() + start + wire::kFrameHeaderSize, length));
                } catch (const std::bad_alloc&) {
                    // Memory ran out for this peer's message: this connection ends, nothing else.
                    decoded = std::unexpected(std::string("out of memory"));
                }
                start += wire::kFrameHeaderSize + length;
            }
            if (!decoded) {
                log().error("[xpc] trame illisible de {} : {}", {pub(serviceName_), pub(decoded.error())});
                return End::garbage;
            }
            if (message.kind == wire::MessageKind::error && message.callId == 0) {
                if (message.error == wire::ErrorCode::refused) return End::refused;
                if (message.error == wire::ErrorCode::accepted && !server_) {
                    acceptedByServer();
                    continue;
                }
                return End::garbage;
            }
            dispatch(std::move(message));
        }
        if (start == end) {
            start = end = 0;
            if (buffer.size() > 4 * kInitial) {
                buffer.resize(kInitial);
                buffer.shrink_to_fit();
            }
        }
        if (end == buffer.size()) {
            if (start > 0) {
                std::memmove(buffer.data(), buffer.data() + start, end - start);
                end -= start;
                start = 0;
            } else {
                // Grow with the bytes that actually arrived, never to an announced size at once.
                buffer.resize(std::min(buffer.size() * 2, wire::kFrameHeaderSize + wire::kMaxFrameSize));
            }
        }
        auto n = receive(fd, buffer.data() + end, buffer.size() - end);
        if (!n && n.error() == End::idle) {
            // Nothing half-read: an idle connection lets its reader go. A frame half-read
            // waits for the rest.
            if (start == end) return End::idle;
            continue;
        }
        if (!n) return n.error();
        end += *n;
        unchecked = true;
    }
}

SocketConnection::End SocketConnection::impostor() {
    log().error("[xpc] message refusé sur {} : le pair vérifié (pid {}) a pris fin ou exécute un autre programme",
                {pub(serviceName_), pub(peer_.pid)});
    return End::impostor;
}

void SocketConnection::dispatch(wire::DecodedMessage&& message) {
    std::unique_lock lock(m_);
    switch (message.kind) {
    case wire::MessageKind::request: {
        // Like the end of a call, a request is handled by the reader itself when the queue is
        // idle. Its reply never makes the reader wait: what the socket does not take at once
        // is written by the queue (writeLocked). A peer whose requests pile up (it sends
        // faster than they are answered, or never reads the answers) is not read further
        // until they have room: its own writes wait, and nothing else.
        room_.wait(lock, [&] {
            return (queuedRequests_ < kMaxQueuedRequests && queuedRequestBytes_ < kMaxQueuedRequestBytes) ||
                   state_ != State::open;
        });
        if (state_ != State::open) return;
        const std::size_t bytes = message.capacityBytes();
        ++queuedRequests_;
        queuedRequestBytes_ += bytes;
        runOrPost(lock, [this, bytes, message = std::move(message)]() mutable {
            {
                std::lock_guard lock(m_);
                --queuedRequests_;
                queuedRequestBytes_ -= bytes;
            }
            room_.notify_one();
            handleRequest(message);
            recycle(std::move(message));
        });
        return;
    }
    case wire::MessageKind::reply: {
        auto call = takePendingLocked(message.callId);
        if (!call) return;  // ended already (time-out): a late reply is dropped
        runOrPost(lock, [this, call = std::move(*call), message = std::move(message)]() mutable {
            if (call.timer) call.timer->cancel();
            if (call.onView) call.onView(message.value());
            else call.onReply(message.value().toValue());  // a temporary: moved into the callback
            recycle(std::move(message));
        });
        return;
    }
    case wire::MessageKind::error: {
        auto call = takePendingLocked(message.callId);
        if (!call) return;
        runOrPost(lock, [call = std::move(*call)]() mutable {
            if (call.timer) call.timer->cancel();
            call.onError(CallError::invalidMessage);
        });
        return;
    }
    }
}

wire::DecodedMessage SocketConnection::spareMessage() {
    std::lock_guard lock(m_);
    if (spare_.empty()) return {};
    wire::DecodedMessage message = std::move(spare_.back());
    spare_.pop_back();
    return message;
}

void SocketConnection::recycle(wire::DecodedMessage&& message) {
    // A few messages of usual size are kept for the next frames: their storage is reused
    // instead of allocated again. An exceptionally large one is let go.
    constexpr std::size_t kKeepBytes = 2 * 1024 * 1024;
    constexpr std::size_t kKeep = 2;
    if (message.capacityBytes() > kKeepBytes) return;
    std::lock_guard lock(m_);
    if (spare_.size() < kKeep) spare_.push_back(std::move(message));
}

void SocketConnection::handleRequest(wire::DecodedMessage& message) {
    std::shared_ptr<ExportedObject> object;
    {
        std::lock_guard lock(m_);
        if (finished_) return;
        object = exported_;
    }
    if (!object) {
        writeFrame(wire::encodeError(message.callId, wire::ErrorCode::unhandled));
        return;
    }
    object->handleView(std::string(message.selector()), message.value(),
                       Reply(std::make_shared<ReplyState>(self(), message.callId)));
}

void SocketConnection::endSession(End how) {
    {
        std::lock_guard lock(m_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // releases a writer blocked on a full socket
    }
    if (how == End::refused) log().error("[xpc] connexion refusée par le service {}", {pub(serviceName_)});
    std::lock_guard wl(writeMutex_);
    std::lock_guard lock(m_);
    closeSocketLocked();
    awaitingAccept_ = false;
    if (finished_) {
        state_ = State::invalid;
        return;
    }
    if (state_ == State::invalid) {  // ended on purpose (a requirement refused the peer)
        finishLocked(endReason_);
        return;
    }
    if (how == End::refused || how == End::impostor) {
        state_ = State::invalid;
        finishLocked(CallError::peerRefused);
        return;
    }
    if (how == End::garbage || server_) {
        // Garbage ends the connection for good; so does the client of a server-side one.
        state_ = State::invalid;
        finishLocked(CallError::connectionInvalid);
        return;
    }
    state_ = State::interrupted;
    failAllLocked(CallError::connectionInterrupted);
    if (onInterrupted_) postLocked([handler = onInterrupted_] { handler(); });
}

}  // namespace quorrin::xpc
