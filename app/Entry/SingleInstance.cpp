/*
 * Keeps the app to one running instance by trying to reach a listener on a local socket before
 * becoming the listener. claim() first connects as a client: an answer means it sends the show
 * line and returns false. With no answer it clears the old socket name, listens, and from then on
 * turns the show lines it receives into onShowRequest calls. Those calls arrive through Qt
 * signals, so the thread needs a running event loop.
 */
#include "app/Entry/SingleInstance.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>

namespace quorrin {

namespace {
// The line break is part of the message: readLine() keeps it, so the receiver compares against the
// whole five bytes.
constexpr const char* kShow = "show\n";
constexpr int kConnectLimitMs = 1000;
}  // namespace

SingleInstance::SingleInstance(std::string socketPath, QObject* parent)
    : QObject(parent), socketPath_(socketPath.empty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::defaultSocketPath() {
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        folder = runtime;
    } else {
        folder = "/tmp/quorrin-" + std::to_string(::getuid());
        ::mkdir(folder.c_str(), 0700);
        // Only a folder of this user's, closed to others, is trusted.
        struct stat st{};
        // lstat() does not follow a symbolic link, so a link at this path fails the directory
        // test. The mask tests the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050
        // and gives an empty path, with which claim() does not listen.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
            (st.st_mode & 077) != 0)
            return {};
    }
    return folder + "/fr.quorrin.app.instance";
}

bool SingleInstance::claim() {
    // Without a trusted place the app runs on its own.
    if (socketPath_.empty()) return true;
    const QString name = QString::fromStdString(socketPath_);
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        // The limit applies separately to connecting and to writing, so a start can block here for
        // up to about two seconds.
        if (socket.waitForConnected(kConnectLimitMs)) {
            socket.write(kShow);
            socket.waitForBytesWritten(kConnectLimitMs);
            socket.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket left by an instance that ended is replaced.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) return true;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                const QByteArray line = peer->readLine(16);
                // The callback is looked up when a request arrives, so it may be set after
                // claim(); while it is empty the request is dropped.
                if (line == kShow && onShowRequest) onShowRequest();
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace quorrin
