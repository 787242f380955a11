/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, after
 * making missing parent folders. Each step runs only if those before it succeeded.
 */
#include "platform/core/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace quorrin {

bool AtomicFile::writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than offered; the rest goes out on the next turn.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {
bool makeFolders(const std::filesystem::path& folder) {
    if (folder.empty()) return true;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    if (!makeFolders(folder.parent_path())) return false;
    // EEXIST can mean that another process just made the folder, or that a plain file has the
    // name, hence the second look.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return std::filesystem::is_directory(folder, ec);
    return false;
}
}  // namespace

bool AtomicFile::write(const std::string& path, std::string_view bytes, mode_t mode) {
    namespace fs = std::filesystem;
    if (path.empty()) return false;
    fs::path target(path);
    fs::path folder = target.parent_path();
    if (!makeFolders(folder)) return false;

    // Staying in the target's folder keeps the rename within one file system: "/a/b.json" gives
    // "/a/.b.json.XXXXXX".
    std::string tmpl = (folder.empty() ? fs::path(".") : folder).string() + "/." + target.filename().string() + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // fchmod sets the exact mode regardless of the umask. The fsync must come before the rename,
    // or a crash could leave the new name on incomplete data.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(name.data(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(name.data());
        // unlink may have changed errno, so the first error is put back.
        errno = error;
        return false;
    }
    int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);  // best effort: the rename is done either way
        ::close(dfd);
    }
    return true;
}

}  // namespace quorrin
