#include "daemon/Service/DaemonFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorrin::DaemonFiles {

std::string describeErrno(int error) { return std::strerror(error); }

std::expected<void, std::string> write(const std::string& path, std::string_view bytes, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    std::string tmp = fmt::format("{}.tmp-{}-{}", path, ::getpid(), counter.fetch_add(1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected(describeErrno(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(describeErrno(e));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(describeErrno(e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(describeErrno(e));
    }
    return {};
}

ReadResult read(const std::string& path) {
    ReadResult r;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            r.status = ReadResult::Status::absent;
        } else {
            r.status = ReadResult::Status::unreadable;
            r.error = describeErrno(errno);
        }
        return r;
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        r.status = ReadResult::Status::unreadable;
        r.error = describeErrno(EISDIR);
        return r;
    }
    if (st.st_size > 0) r.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            r.status = ReadResult::Status::unreadable;
            r.error = describeErrno(errno);
            r.bytes.clear();
            ::close(fd);
            return r;
        }
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    r.status = ReadResult::Status::ok;
    return r;
}

}  // namespace quorrin::DaemonFiles
