#pragma once
// The information records of events of a fanotify group that reports file handles, and the
// file handles themselves: as keys (a file as its filesystem names it, whatever its path)
// and opened again. Not for use outside extension/Kernel/linux.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "extension/Kernel/linux/GroupOrder.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin::es::kernel {

// An info record of an event: a filesystem id, a file handle and, for directory records,
// the name of an entry in that directory.
struct Record {
    std::uint64_t fsid = 0;
    const file_handle* handle = nullptr;  // inside the read buffer, maybe unaligned
    std::string_view name;
    bool present() const { return handle != nullptr; }
};

#ifndef FAN_REPORT_PIDFD
#define FAN_REPORT_PIDFD 0x00000080
#endif
#ifndef FAN_EVENT_INFO_TYPE_PIDFD
#define FAN_EVENT_INFO_TYPE_PIDFD 4
#endif
#ifndef FAN_NOPIDFD
#define FAN_NOPIDFD (-1)
#endif

// The pidfd of an event's process (FAN_REPORT_PIDFD): the event's descriptor, or the kernel's
// FAN_NOPIDFD (the process had ended when the event was read) or FAN_EPIDFD; `noPidfd` for a
// group that reports none.
inline constexpr int noPidfd = -1000;

struct Parsed {
    Record directory;  // FAN_EVENT_INFO_TYPE_DFID_NAME
    Record self;       // FAN_EVENT_INFO_TYPE_FID
    Record from, to;   // FAN_EVENT_INFO_TYPE_OLD_DFID_NAME, _NEW_DFID_NAME
    int pidfd = noPidfd;  // FAN_EVENT_INFO_TYPE_PIDFD; closed by forEachEvent
};

// Whether the process an event names by its pid is known to have ended: when it had before the
// event was read, or has since (so that /proc, read meanwhile, may speak of another process that
// took its pid). To be asked after /proc was read. False where the group reports no pidfds.
inline bool endedSince(const Parsed& event) {
    if (event.pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, event.pidfd, 0, nullptr, 0) != 0 && errno == ESRCH;
    return event.pidfd == FAN_NOPIDFD;
}

// `event` points at an event of `md` (a copy of its header: names make events of any length,
// so events in the buffer are not aligned).
inline Parsed parse(const char* event, const fanotify_event_metadata& md) {
    Parsed out;
    const char* at = event + md.metadata_len;
    const char* end = event + md.event_len;
    while (at + sizeof(fanotify_event_info_header) <= end) {
        fanotify_event_info_header header;
        std::memcpy(&header, at, sizeof header);
        if (header.len < sizeof header || at + header.len > end) break;
        if (header.info_type == FAN_EVENT_INFO_TYPE_PIDFD && header.len >= sizeof header + sizeof(std::int32_t)) {
            std::int32_t pidfd = 0;
            std::memcpy(&pidfd, at + sizeof header, sizeof pidfd);
            out.pidfd = pidfd;
        }
        const std::size_t fixed = sizeof(fanotify_event_info_fid) + sizeof(file_handle);
        if (header.len >= fixed && (header.info_type == FAN_EVENT_INFO_TYPE_FID ||
                                    header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME ||
                                    header.info_type == FAN_EVENT_INFO_TYPE_DFID ||
                                    header.info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ||
                                    header.info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME)) {
            Record r;
            std::memcpy(&r.fsid, at + offsetof(fanotify_event_info_fid, fsid), sizeof r.fsid);
            const char* handle = at + offsetof(fanotify_event_info_fid, handle);
            unsigned bytes = 0;
            std::memcpy(&bytes, handle + offsetof(file_handle, handle_bytes), sizeof bytes);
            const char* afterHandle = handle + sizeof(file_handle) + bytes;
            if (afterHandle <= at + header.len) {
                r.handle = reinterpret_cast<const file_handle*>(handle);
                if (header.info_type != FAN_EVENT_INFO_TYPE_FID && header.info_type != FAN_EVENT_INFO_TYPE_DFID) {
                    const char* nameEnd = static_cast<const char*>(std::memchr(afterHandle, '\0', at + header.len - afterHandle));
                    if (nameEnd) r.name = std::string_view(afterHandle, static_cast<std::size_t>(nameEnd - afterHandle));
                }
                switch (header.info_type) {
                    case FAN_EVENT_INFO_TYPE_FID: out.self = r; break;
                    case FAN_EVENT_INFO_TYPE_DFID_NAME:
                    case FAN_EVENT_INFO_TYPE_DFID: out.directory = r; break;
                    case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME: out.from = r; break;
                    case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME: out.to = r; break;
                    default: break;
                }
            }
        }
        at += header.len;
    }
    return out;
}

// Each event of one read's worth (`bytes` bytes from `buffer`), its descriptor closed
// first, with the event and a copy of its header; events of another metadata version are
// skipped.
template <typename Visit>
void forEachEvent(const char* buffer, std::size_t bytes, Visit visit) {
    const char* at = buffer;
    std::size_t left = bytes;
    while (left >= sizeof(fanotify_event_metadata)) {
        fanotify_event_metadata md;
        std::memcpy(&md, at, sizeof md);
        if (md.event_len < sizeof md || md.event_len > left) break;
        if (md.fd >= 0) ::close(md.fd);
        if (md.vers == FANOTIFY_METADATA_VERSION) {
            visit(at, md);
            // The process's pidfd, when the group reports one, is this reader's to close.
            if (const int pidfd = parse(at, md).pidfd; pidfd >= 0) ::close(pidfd);
        }
        at += md.event_len;
        left -= md.event_len;
    }
}

// A file's key: its filesystem id, then its handle's type and bytes. The same file gives
// the same key from an event's record and from name_to_handle_at (handleKey).
inline std::string handleKey(std::uint64_t fsid, int type, const char* bytes, unsigned count) {
    std::string key(reinterpret_cast<const char*>(&fsid), sizeof fsid);
    key.append(reinterpret_cast<const char*>(&type), sizeof type);
    key.append(bytes, count);
    return key;
}

inline std::string keyOf(const Record& r) {
    unsigned bytes = 0;
    int type = 0;
    const char* h = reinterpret_cast<const char*>(r.handle);
    std::memcpy(&bytes, h + offsetof(file_handle, handle_bytes), sizeof bytes);
    std::memcpy(&type, h + offsetof(file_handle, handle_type), sizeof type);
    return handleKey(r.fsid, type, h + sizeof(file_handle), bytes);
}

// A descriptor (flags: O_PATH…) of the file of a record's handle, through a descriptor of its
// filesystem; -1 when the file is gone or cannot be opened.
inline int openHandle(int mount, const Record& r, int flags) {
    if (mount < 0 || !r.present()) return -1;
    unsigned bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(r.handle) + offsetof(file_handle, handle_bytes), sizeof bytes);
    // An aligned copy of the handle.
    std::vector<std::uint64_t> storage((sizeof(file_handle) + bytes) / sizeof(std::uint64_t) + 1);
    std::memcpy(storage.data(), r.handle, sizeof(file_handle) + bytes);
    return ::open_by_handle_at(mount, reinterpret_cast<file_handle*>(storage.data()), flags);
}

// A notification group with the first of `reports` (FAN_REPORT_… flags) the kernel takes,
// and the eventfd that wakes its reading thread; false, with `error` set, when either
// cannot be made.
inline bool openNotificationGroup(std::initializer_list<unsigned> reports, Fd& group, Fd& wake, std::string& error) {
    // An unlimited queue: a change dropped from a full one would be neither journaled nor undone.
    // Each event's process as a pidfd too, where the kernel gives one (5.15): a pid reused by
    // the time the event is read is then not taken for the process that made the change.
    for (unsigned report : reports) {
        for (unsigned pidfd : {unsigned(FAN_REPORT_PIDFD), 0u}) {
            group.reset(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE | report | pidfd,
                                        O_RDONLY | O_LARGEFILE | O_CLOEXEC));
            if (group || (errno != EINVAL && errno != EPERM)) break;
        }
        if (group || (errno != EINVAL && errno != EPERM)) break;
    }
    if (!group) {
        error = std::string("fanotify_init : ") + std::strerror(errno);
        return false;
    }
    group.reset(placeGroup(group.release(), GroupRank::notification));
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        error = std::string("eventfd : ") + std::strerror(errno);
        return false;
    }
    return true;
}

inline std::string joined(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

}  // namespace quorrin::es::kernel
