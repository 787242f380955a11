/*
 * Talks to the service manager in both directions: descriptors kept from an earlier start come in
 * through environment variables, and messages go out as datagrams on the notification socket.
 * `store` and `remove` only compose a text and leave the sending to `notify`, which opens a socket
 * for each message. A true result means that the message was sent, not that the manager acted on
 * it.
 */
#include "extension/System/FileDescriptorStore.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace quorrin {
namespace {

// SD_LISTEN_FDS_START
constexpr int kFirstReceived = 3;
// A sanity bound only: every descriptor systemd passes must be taken, even past what this
// program keeps (a store filled by an earlier version): one left open and unread would hold
// the accesses its group heard for as long as this program runs.
constexpr int kMostReceived = 1 << 16;

template <typename T>
bool number(std::string_view text, T& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool FileDescriptorStore::available() {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    return socketName && (socketName[0] == '/' || socketName[0] == '@');
}

// A newline in a name would start another assignment in the message `store` sends, and a colon
// would split the name in two in $LISTEN_FDNAMES.
bool FileDescriptorStore::validName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

std::vector<FileDescriptorStore::Received> FileDescriptorStore::takeReceived() {
    std::vector<Received> received;
    const char* pidText = std::getenv("LISTEN_PID");
    const char* countText = std::getenv("LISTEN_FDS");
    const char* namesText = std::getenv("LISTEN_FDNAMES");
    pid_t pid = 0;
    int count = 0;
    // Variables inherited from a parent carry another process's number; descriptors 3 and up are
    // then not the manager's, and nothing is taken.
    const bool ours = pidText && countText && number(std::string_view(pidText), pid) && pid == ::getpid() &&
                      number(std::string_view(countText), count) && count > 0 && count <= kMostReceived;
    std::vector<std::string> names;
    if (ours && namesText) {
        std::string_view all(namesText);
        // `<=` keeps an empty last name: "a:" gives "a" and "", so that positions still match the
        // descriptors. The names are copied because the variable is removed just below.
        for (std::size_t at = 0; at <= all.size();) {
            const std::size_t colon = std::min(all.find(':', at), all.size());
            names.emplace_back(all.substr(at, colon - at));
            at = colon + 1;
        }
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!ours) return received;
    for (int i = 0; i < count; ++i) {
        const int fd = kFirstReceived + i;
        const int flags = ::fcntl(fd, F_GETFD);
        // A number that is not open is skipped, while `i` goes on, so the later descriptors keep
        // their own names.
        if (flags < 0) continue;
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        received.push_back(Received{i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)] : "", fd});
    }
    return received;
}

bool FileDescriptorStore::notify(std::string_view text, const std::vector<int>& fds) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName || (socketName[0] != '/' && socketName[0] != '@')) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketName);
    // Keeps room for a terminating zero in `sun_path`: with its 108 bytes on Linux, a name of 107
    // characters is the longest accepted.
    if (length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socketName, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract socket
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_name = &address;
    // The length covers only the bytes of the name. In an abstract address every counted byte is
    // part of the name, so passing the size of the whole struct would address a different socket.
    message.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Declared outside the `if` because `message` points into it until `sendmsg` returns.
    std::vector<char> control;
    if (!fds.empty()) {
        // CMSG_SPACE includes the padding after the data and sizes the buffer; CMSG_LEN, below,
        // leaves that padding out, as `cmsg_len` requires.
        control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(sock, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // `close` may overwrite `errno`, so the error of `sendmsg` is put back for the caller.
    const int error = errno;
    ::close(sock);
    errno = error;
    return sent == static_cast<ssize_t>(text.size());
}

bool FileDescriptorStore::store(const std::string& name, int fd) {
    if (fd < 0 || !validName(name)) return false;
    return notify("FDSTORE=1\nFDNAME=" + name, {fd});
}

bool FileDescriptorStore::remove(const std::string& name) {
    if (!validName(name)) return false;
    return notify("FDSTOREREMOVE=1\nFDNAME=" + name);
}

}  // namespace quorrin
