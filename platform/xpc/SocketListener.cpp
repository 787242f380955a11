// The Unix-socket Listener. One thread accepts and never waits on a peer: it counts the
// user's open connections (over the cap, the new one is refused and closed at once) and
// queues the rest for a few checking threads, which take the users' peers in turn (so one
// user's slow peers do not hold up another's), check each peer and ask the delegate, one
// connection at a time. A refused connection is told so and closed.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Log.hpp"
#include "platform/xpc/CodeIdentity.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/SocketConnection.hpp"

namespace quorrin::xpc {

namespace {

const Logger& log() {
    static const Logger logger("fr.quorrin.xpc", "listener");
    return logger;
}

constexpr std::size_t kCheckingThreads = 4;

// Open connections per user, shared by the listener and the connections it made (which
// may outlive it).
struct ConnectionCounts {
    std::mutex m;
    std::map<uid_t, int> open;
};

class SocketListener final : public Listener, public std::enable_shared_from_this<SocketListener> {
public:
    SocketListener(std::string serviceName, ConnectionOptions options)
        : serviceName_(std::move(serviceName)), options_(std::move(options)) {}

    ~SocketListener() override {
        stopCheckers();
        for (auto* t : {&thread_}) {
            if (!t->joinable()) continue;
            if (t->get_id() == std::this_thread::get_id())
                t->detach();
            else
                t->join();
        }
        closeAll();
    }

    void setDelegate(std::function<bool(std::shared_ptr<Connection>)> shouldAccept) override {
        std::lock_guard lock(m_);
        delegate_ = std::move(shouldAccept);
    }

    bool resume() override {
        std::lock_guard lock(m_);
        if (started_ || invalidated_) return listenFd_ >= 0 && !invalidated_;
        started_ = true;
        path_ = socketPath(serviceName_, options_);
        if (path_.empty()) {
            log().error("[xpc] nom de service invalide : {}", {pub(serviceName_)});
            return false;
        }
        if (auto ok = prepareServiceDirectory(serviceDirectory(options_), options_.privileged, true); !ok) {
            log().error("[xpc] dossier des services inutilisable : {}", {pub(ok.error())});
            return false;
        }
        int fd = bindSocket();
        if (fd < 0) return false;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            ::close(fd);
            return false;
        }
        listenFd_ = fd;
        wakeRead_ = pipeFds[0];
        wakeWrite_ = pipeFds[1];
        thread_ = std::thread(acceptMain, shared_from_this());
        return true;
    }

    // Returns once the socket is closed and removed (at once when called from the delegate).
    void invalidate() override {
        {
            std::lock_guard lock(m_);
            if (invalidated_) return;
            invalidated_ = true;
            if (wakeWrite_ >= 0) {
                char c = 1;
                [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &c, 1);
            }
            delegate_ = nullptr;
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        stopCheckers();
    }

private:
    // Binds the socket, replacing a stale one (nothing answers on it); fails when another
    // listener serves the name.
    int bindSocket() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return -1;
            int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);  // inherited by accepted sockets
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                if (options_.privileged) ::chmod(path_.c_str(), 0666);  // users' daemons connect to it
                struct stat st{};
                if (::listen(fd, 128) != 0 || ::lstat(path_.c_str(), &st) != 0) {
                    ::close(fd);
                    return -1;
                }
                boundInode_ = st.st_ino;
                return fd;
            }
            int error = errno;
            ::close(fd);
            struct stat st{};
            if (error != EADDRINUSE || ::lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
                log().error("[xpc] écoute impossible sur {} : {}", {pub(path_), pub(std::strerror(error))});
                return -1;
            }
            int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (probe >= 0) ::close(probe);
            if (alive) {
                log().error("[xpc] le service {} est déjà servi", {pub(serviceName_)});
                return -1;
            }
            ::unlink(path_.c_str());
        }
        return -1;
    }

    static void acceptMain(std::shared_ptr<SocketListener> self) {
        ::pthread_setname_np(::pthread_self(), "xpc-accept");
        for (;;) {
            pollfd fds[2] = {{self->listenFd_, POLLIN, 0}, {self->wakeRead_, POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            if (!(fds[0].revents & POLLIN)) {
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
                continue;
            }
            int fd = ::accept4(self->listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors or memory: wait a little (or for invalidate()).
                    pollfd wake{self->wakeRead_, POLLIN, 0};
                    if (::poll(&wake, 1, 100) > 0) break;
                }
                continue;
            }
            self->admit(fd);
        }
        std::lock_guard lock(self->m_);
        self->closeAll();
    }

    // On the accepting thread: nothing here waits on the peer.
    void admit(int fd) {
        // Credentials of every message, not only the connector's (the connection checks them).
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        struct ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
            ::close(fd);
            return;
        }
        // Ours first, before the peer is checked and told: the peer checks us on it.
        offerEvidence(fd);
        const uid_t uid = cred.uid;
        int open;
        {
            std::lock_guard lock(counts_->m);
            open = counts_->open[uid];
            if (open < options_.maxConnectionsPerUser) ++counts_->open[uid];
        }
        if (open >= options_.maxConnectionsPerUser) {
            log().error("[xpc] connexion refusée sur {} : l'utilisateur {} a déjà {} connexions ouvertes (pid {})",
                        {pub(serviceName_), pub(uid), pub(open), pub(cred.pid)});
            std::string notice = wire::encodeError(0, wire::ErrorCode::refused);
            [[maybe_unused]] ssize_t n = ::send(fd, notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            return;
        }
        std::lock_guard lock(checkM_);
        if (stopping_) {
            release(counts_, uid);
            ::close(fd);
            return;
        }
        waiting_[uid].push_back(fd);
        if (checkers_.size() < kCheckingThreads && busyCheckers_ == checkers_.size())
            checkers_.emplace_back(checkerMain, shared_from_this());
        checkCv_.notify_one();
    }

    static void release(const std::shared_ptr<ConnectionCounts>& counts, uid_t uid) {
        std::lock_guard lock(counts->m);
        auto it = counts->open.find(uid);
        if (it != counts->open.end() && --it->second <= 0) counts->open.erase(it);
    }

    // Takes the next waiting peer, one user after another.
    static void checkerMain(std::shared_ptr<SocketListener> self) {
        ::pthread_setname_np(::pthread_self(), "xpc-check");
        auto& l = *self;
        std::unique_lock lock(l.checkM_);
        for (;;) {
            l.checkCv_.wait(lock, [&] { return l.stopping_ || !l.waiting_.empty(); });
            if (l.stopping_) return;
            auto it = l.waiting_.upper_bound(l.lastServed_);
            if (it == l.waiting_.end()) it = l.waiting_.begin();
            const uid_t uid = it->first;
            const int fd = it->second.front();
            it->second.pop_front();
            if (it->second.empty()) l.waiting_.erase(it);
            l.lastServed_ = uid;
            ++l.busyCheckers_;
            lock.unlock();
            l.serve(fd, uid);
            lock.lock();
            --l.busyCheckers_;
        }
    }

    void stopCheckers() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(checkM_);
            stopping_ = true;
            for (auto& [uid, fds] : waiting_)
                for (int fd : fds) {
                    ::close(fd);
                    release(counts_, uid);
                }
            waiting_.clear();
            threads.swap(checkers_);
            checkCv_.notify_all();
        }
        // From the delegate (a checking thread) the others may be waiting for it: they are
        // let go rather than waited for; they hold the listener until they end.
        bool fromChecker = false;
        for (auto& t : threads) fromChecker = fromChecker || t.get_id() == std::this_thread::get_id();
        for (auto& t : threads) {
            if (fromChecker)
                t.detach();
            else
                t.join();
        }
    }

    void serve(int fd, uid_t uid) {
        if (options_.beforePeerCheck) options_.beforePeerCheck();
        std::weak_ptr<ConnectionCounts> counts = counts_;
        auto onClosed = [counts, uid] {
            if (auto c = counts.lock()) release(c, uid);
        };
        auto connection =
            std::make_shared<SocketConnection>(serviceName_, options_, fd, checkPeer(fd), std::move(onClosed));
        // The delegate sees one connection at a time, as on a serial queue.
        std::lock_guard serial(delegateM_);
        std::function<bool(std::shared_ptr<Connection>)> delegate;
        {
            std::lock_guard lock(m_);
            delegate = delegate_;
        }
        bool accepted = delegate && delegate(connection);
        if (!accepted) {
            auto peer = connection->peer();
            log().notice("[xpc] connexion refusée sur {} ({}, pid {})",
                         {pub(serviceName_), priv(peer.executablePath), pub(peer.pid)});
            connection->invalidate();
        }
    }

    // With m_ held (or from the destructor).
    void closeAll() {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
            // Remove the socket only when it is still the one we bound.
            struct stat st{};
            if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == boundInode_)
                ::unlink(path_.c_str());
        }
        for (int* fd : {&wakeRead_, &wakeWrite_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    const std::string serviceName_;
    const ConnectionOptions options_;
    std::mutex m_;
    std::function<bool(std::shared_ptr<Connection>)> delegate_;
    bool started_ = false, invalidated_ = false;
    std::string path_;
    ino_t boundInode_ = 0;
    int listenFd_ = -1, wakeRead_ = -1, wakeWrite_ = -1;
    std::thread thread_;

    std::shared_ptr<ConnectionCounts> counts_ = std::make_shared<ConnectionCounts>();
    std::mutex delegateM_;
    std::mutex checkM_;
    std::condition_variable checkCv_;
    std::map<uid_t, std::deque<int>> waiting_;  // accepted sockets waiting for their check
    uid_t lastServed_ = 0;
    std::vector<std::thread> checkers_;
    std::size_t busyCheckers_ = 0;
    bool stopping_ = false;
};

}  // namespace

std::shared_ptr<Listener> Listener::create(const std::string& serviceName, ConnectionOptions options) {
    return std::make_shared<SocketListener>(serviceName, std::move(options));
}

}  // namespace quorrin::xpc
