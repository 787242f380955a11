/*
 * Maps a service name to the path of its Unix socket and checks the folder that holds it. The
 * folder comes from the environment or a default, and socketPath gives an empty string when no
 * usable path exists, which callers must test. Building a path touches no file;
 * prepareServiceDirectory does that separately.
 */
#include "platform/xpc/ServiceDirectory.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorrin::xpc {

bool isValidServiceName(const std::string& name) {
    // The two dot names pass the character test below but would name the folder itself or its
    // parent.
    if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string serviceDirectory(const ConnectionOptions& options) {
    const char* override = std::getenv(options.privileged ? "QUORRIN_XPC_PRIVILEGED_DIR" : "QUORRIN_XPC_USER_DIR");
    // An override that is set but empty counts as unset.
    if (override && *override) return override;
    if (options.privileged) return "/run/quorrin";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/quorrin";
    // Reached when XDG_RUNTIME_DIR is unset or relative; user 1000 gets /tmp/quorrin-1000.
    return "/tmp/quorrin-" + std::to_string(::geteuid());
}

std::string socketPath(const std::string& serviceName, ConnectionOptions options) {
    if (!isValidServiceName(serviceName)) return {};
    std::string path = serviceDirectory(options) + "/" + serviceName;
    // Equal length is refused too, as the terminating null needs a byte: with Linux's 108-byte
    // sun_path, 107 characters fit.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return path;
}

std::expected<void, std::string> prepareServiceDirectory(const std::string& directory, bool privileged,
                                                         bool create) {
    if (directory.empty() || directory[0] != '/') return std::unexpected("service folder is not an absolute path");
    const mode_t wanted = privileged ? 0755 : 0700;
    // A folder that already exists is no error here; it goes through the same checks as a new one.
    if (create && ::mkdir(directory.c_str(), wanted) != 0 && errno != EEXIST)
        return std::unexpected("cannot create " + directory + ": " + std::strerror(errno));
    struct stat st{};
    // lstat, unlike stat, reports a symbolic link itself rather than its target.
    if (::lstat(directory.c_str(), &st) != 0) return std::unexpected(directory + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return std::unexpected(directory + " is not a real folder");
    const uid_t me = ::geteuid();
    bool ownerOk = privileged ? (st.st_uid == 0 || st.st_uid == me) : st.st_uid == me;
    if (!ownerOk) return std::unexpected(directory + " belongs to another user");
    // Even a folder just created can differ, since mkdir applies the umask: 0755 under umask 077
    // becomes 0700.
    if ((st.st_mode & 07777) != wanted) {
        // Ours: put the mode right. Someone else's (root's folder seen by a user): only
        // refuse it when others could plant a socket in it.
        if (st.st_uid == me) {
            if (::chmod(directory.c_str(), wanted) != 0)
                return std::unexpected("cannot set the mode of " + directory + ": " + std::strerror(errno));
        } else if (st.st_mode & 022) {
            // Only the write bits of group and others count here: root's folder at 0750 passes, at
            // 0775 it is refused.
            return std::unexpected(directory + " is writable by others");
        }
    }
    return {};
}

}  // namespace quorrin::xpc
