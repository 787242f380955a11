#pragma once
// systemd's file descriptor store of a service: descriptors a program hands to systemd
// (sd_notify's "FDSTORE=1", FileDescriptorStoreMax= in its unit) outlive the program and are
// given back to its next start, while the service is restarted (a crash, a kill, an
// upgrade) rather than stopped. The root program keeps its fanotify permission groups there:
// the kernel's marks live as long as their group, and the accesses they hold wait for the
// program's next start instead of passing while nobody reads them.
//
// Also the one writer of systemd's notification socket ($NOTIFY_SOCKET): readiness and
// status go through `notify`.
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

class FileDescriptorStore {
public:
    struct Received {
        std::string name;
        int fd = -1;  // owned by the caller from now on (close-on-exec)
    };
    // Whether a service manager listens ($NOTIFY_SOCKET names a socket).
    static bool available();
    // The descriptors systemd gave this program at its start ($LISTEN_PID is this process,
    // $LISTEN_FDS of them from descriptor 3, named by $LISTEN_FDNAMES), taken once: the
    // variables are removed, so that no program this one starts takes them for its own.
    static std::vector<Received> takeReceived();
    // Hands `fd` to the store under `name` (letters, digits, '-', '_', '.'; at most 255):
    // false when it could not be sent. systemd keeps a copy; this program's stays open.
    static bool store(const std::string& name, int fd);
    // The store closes its copies of the descriptors under `name`.
    static bool remove(const std::string& name);

    // One message to the service manager ("READY=1", "STATUS=…"), with `fds` passed along;
    // false when there is no manager or the message could not be sent.
    static bool notify(std::string_view text, const std::vector<int>& fds = {});
    static bool validName(std::string_view name);
};

}  // namespace quorrin
