#include "daemon/Service/DaemonFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorrin::DaemonFiles {

std::string describeErrno(int error) { return std::strerror(error); }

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
