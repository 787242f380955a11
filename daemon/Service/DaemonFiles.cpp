#include "daemon/Service/DaemonFiles.hpp"

#include <cstring>

#include "platform/core/SafeFile.hpp"

namespace quorrin::DaemonFiles {

std::string describeErrno(int error) { return std::strerror(error); }

ReadResult read(const std::string& path, std::size_t maxBytes) {
    // Our own files in a folder the user (and so any tool of the user) can write: never
    // blocked on a FIFO, never through a final link, never more than the cap.
    auto file = SafeFile::read(path, SafeFile::Options{maxBytes, false});
    ReadResult r;
    switch (file.status) {
        case SafeFile::Status::ok:
            r.status = ReadResult::Status::ok;
            r.bytes = std::move(file.bytes);
            break;
        case SafeFile::Status::absent: r.status = ReadResult::Status::absent; break;
        case SafeFile::Status::refused:
        case SafeFile::Status::unreadable:
            r.status = ReadResult::Status::unreadable;
            r.error = std::move(file.reason);
            break;
    }
    return r;
}

}  // namespace quorrin::DaemonFiles
