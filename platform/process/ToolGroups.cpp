/*
 * Ties processes to tool runs, using the kernel's cgroup v2 folders as the record: a run is a
 * folder named after its pid and version, and a process belongs to the run whose folder its /proc
 * cgroup text names. A forked child starts in its parent's cgroup, so it is found under the same
 * run without another join. live() finds the mount, open() checks and prepares the parent folder,
 * and the other calls then work on the file system directly. The in-memory variant gives its
 * answers from two maps under a lock, where inherit() and leave() do what the kernel does at fork
 * and exit.
 */
#include "platform/process/ToolGroups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

namespace quorrin {
namespace {

// Reads in chunks up to end of file, because files under /proc do not tell their size beforehand.
// The limit is tested before a read and not after it, so the text may pass it by up to 4095 bytes:
// with 65536, at most 65535 + 4096 = 69631.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Mount points in mountinfo escape space, tab, newline and backslash as \ooo.
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\') {
            int value = 0;
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                if (i + k >= field.size() || field[i + k] < '0' || field[i + k] > '7') {
                    octal = false;
                    break;
                }
                value = value * 8 + (field[i + k] - '0');
            }
            // "\040" gives 0, then 4, then 4 * 8 + 0 = 32, a space; the three digits are skipped
            // here and the backslash by the loop's own step. A backslash without three octal
            // digits after it stays as it is.
            if (octal) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

template <typename T>
bool parseNumber(std::string_view text, T& value) {
    // The first character must be a digit because from_chars would take a minus sign for a signed
    // type. The end check below refuses trailing text such as "12x", and a number too large for T
    // comes back as an error.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + " : " + std::strerror(errno);
}

// Root's, and writable by root only.
bool rootOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

std::optional<CgroupToolGroups::Mount> CgroupToolGroups::findHierarchy(const std::string& mountinfo) {
    std::istringstream in(mountinfo);
    for (std::string line; std::getline(in, line);) {
        // The number of optional fields before " - " varies, so the type is read from after the
        // separator and the mount point by its place before it. For "30 23 0:26 / /sys/fs/cgroup
        // rw - cgroup2 cgroup2 rw" the root is "/" and the point "/sys/fs/cgroup".
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream after(line.substr(separator + 3));
        std::string type;
        after >> type;
        if (type != "cgroup2") continue;
        std::istringstream before(line.substr(0, separator));
        std::string id, parent, device, root, point;
        if (!(before >> id >> parent >> device >> root >> point)) continue;
        return Mount{unescaped(point), unescaped(root)};
    }
    return std::nullopt;
}

// Run 412 at version 7 is "run-412-7". parseGroupName() must stay the exact inverse, since runs()
// and runOf() know a run by this name alone.
std::string CgroupToolGroups::groupName(ToolRunId run) {
    return "run-" + std::to_string(run.pid) + "-" + std::to_string(run.version);
}

std::optional<ToolRunId> CgroupToolGroups::parseGroupName(const std::string& name) {
    if (name.rfind("run-", 0) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(4);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    ToolRunId run;
    if (!parseNumber(rest.substr(0, dash), run.pid) || run.pid <= 0) return std::nullopt;
    // The version must reach the end of the name, so "run-412-7-1" is no run.
    if (!parseNumber(rest.substr(dash + 1), run.version)) return std::nullopt;
    return run;
}

std::optional<ToolRunId> CgroupToolGroups::parseMembership(const std::string& cgroupText,
                                                           const std::string& cgroupPath) {
    std::istringstream in(cgroupText);
    // The closing slash keeps a sibling folder whose name merely begins with ours from matching.
    const std::string prefix = cgroupPath + "/";
    for (std::string line; std::getline(in, line);) {
        // The line beginning "0::" is the cgroup v2 one; on a mixed system the v1 hierarchies have
        // lines of their own.
        if (line.rfind("0::", 0) != 0) continue;
        const std::string path = line.substr(3);
        if (path.rfind(prefix, 0) != 0) return std::nullopt;
        const std::string inside = path.substr(prefix.size());
        // Cut at the next slash, so a process in a group nested below the run's, such as
        // "run-412-7/sub", still counts as part of run 412, version 7.
        return parseGroupName(inside.substr(0, inside.find('/')));
    }
    return std::nullopt;
}

std::expected<std::shared_ptr<CgroupToolGroups>, std::string> CgroupToolGroups::open(const std::string& hierarchy,
                                                                                     const std::string& hierarchyRoot,
                                                                                     std::string procRoot) {
    struct stat st{};
    // A user who may write the hierarchy's own process list could move a process out.
    const std::string procs = hierarchy + "/cgroup.procs";
    if (::stat(procs.c_str(), &st) != 0) return std::unexpected(errnoText("lecture de", procs));
    if (!rootOnly(st)) return std::unexpected(procs + " n'est pas réservé à root");
    const std::string folder = hierarchy + "/" + folderName;
    // A folder left by an earlier start is taken over, with the groups in it. That is why its type
    // and owner are checked next, with lstat so that a symbolic link is seen as a link.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errnoText("création de", folder));
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errnoText("lecture de", folder));
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0) return std::unexpected(folder + " n'est pas un dossier de root");
    // The umask may have taken bits from mkdir's mode, and an existing folder may have any mode.
    if ((st.st_mode & 07777) != 0755 && ::chmod(folder.c_str(), 0755) != 0)
        return std::unexpected(errnoText("droits de", folder));
    for (const char* file : {"cgroup.procs", "cgroup.threads"}) {
        const std::string path = folder + "/" + file;
        if (::lstat(path.c_str(), &st) == 0 && !rootOnly(st) && ::chmod(path.c_str(), 0644) != 0)
            return std::unexpected(errnoText("droits de", path));
    }
    // This must read as /proc/<pid>/cgroup writes it, from the hierarchy's root and not from the
    // mount point. A root of "/" becomes empty to avoid a double slash; a root of "/a" gives "/a/"
    // and the folder's name.
    std::string cgroupPath = hierarchyRoot == "/" ? "" : hierarchyRoot;
    cgroupPath += std::string("/") + folderName;
    return std::shared_ptr<CgroupToolGroups>(new CgroupToolGroups(folder, cgroupPath, std::move(procRoot)));
}

bool CgroupToolGroups::join(ToolRunId run, pid_t process) {
    if (process <= 0) return false;
    const std::string group = folder_ + "/" + groupName(run);
    const std::string text = std::to_string(process);
    // Twice: an empty group may be removed (by a sweep) between its making and the write.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // An existing group is the usual case from the second process of a run on.
        if (::mkdir(group.c_str(), 0755) != 0 && errno != EEXIST) return false;
        const int fd = ::open((group + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // The kernel takes one pid per write to cgroup.procs and moves that whole process, so a
        // short write counts as failure.
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // Saved before close(), which may set errno itself.
        const int error = errno;
        ::close(fd);
        if (written) return true;
        // The process is gone, so a second attempt could not succeed.
        if (error == ESRCH) return false;
    }
    return false;
}

std::optional<ToolRunId> CgroupToolGroups::runOf(pid_t process) const {
    if (process <= 0) return std::nullopt;
    auto text = readSmallFile(procRoot_ + "/" + std::to_string(process) + "/cgroup", 64 * 1024);
    if (!text) return std::nullopt;
    return parseMembership(*text, cgroupPath_);
}

bool CgroupToolGroups::remove(ToolRunId run) {
    const std::string group = folder_ + "/" + groupName(run);
    // The kernel refuses to remove a cgroup that still holds live processes, so false can mean
    // that the run goes on. A group that is already gone counts as removed.
    return ::rmdir(group.c_str()) == 0 || errno == ENOENT;
}

std::vector<ToolRunId> CgroupToolGroups::runs() const {
    std::vector<ToolRunId> found;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir))
        if (auto run = parseGroupName(entry->d_name)) found.push_back(*run);
    ::closedir(dir);
    return found;
}

std::expected<std::shared_ptr<ToolGroups>, std::string> ToolGroups::live() {
    auto mountinfo = readSmallFile("/proc/self/mountinfo", 4 * 1024 * 1024);
    if (!mountinfo) return std::unexpected(std::string("/proc/self/mountinfo illisible"));
    auto mount = CgroupToolGroups::findHierarchy(*mountinfo);
    if (!mount) return std::unexpected(std::string("aucune hiérarchie cgroup v2 montée"));
    auto opened = CgroupToolGroups::open(mount->point, mount->root);
    if (!opened) return std::unexpected(opened.error());
    return std::shared_ptr<ToolGroups>(*opened);
}

bool InMemoryToolGroups::join(ToolRunId run, pid_t process) {
    std::lock_guard guard(lock_);
    ++joins_;
    groups_.try_emplace(run, 0);
    // A process is in one group at a time, so joining another run moves it; the group it leaves
    // stays listed until remove().
    member_[process] = run;
    return true;
}

std::optional<ToolRunId> InMemoryToolGroups::runOf(pid_t process) const {
    std::lock_guard guard(lock_);
    ++lookups_;
    auto it = member_.find(process);
    if (it == member_.end()) return std::nullopt;
    return it->second;
}

bool InMemoryToolGroups::remove(ToolRunId run) {
    std::lock_guard guard(lock_);
    // Refuses while a member is left, as rmdir does on a populated cgroup; an unknown run gives
    // true.
    for (const auto& [pid, in] : member_)
        if (in == run) return false;
    groups_.erase(run);
    return true;
}

std::vector<ToolRunId> InMemoryToolGroups::runs() const {
    std::lock_guard guard(lock_);
    std::vector<ToolRunId> found;
    for (const auto& [run, unused] : groups_) found.push_back(run);
    return found;
}

void InMemoryToolGroups::inherit(pid_t parent, pid_t child) {
    std::lock_guard guard(lock_);
    // The child gets its own copy of the membership, so a later join() or leave() of the parent
    // does not touch it.
    if (auto it = member_.find(parent); it != member_.end()) member_[child] = it->second;
}

void InMemoryToolGroups::leave(pid_t process) {
    std::lock_guard guard(lock_);
    member_.erase(process);
}

bool InMemoryToolGroups::exists(ToolRunId run) const {
    std::lock_guard guard(lock_);
    return groups_.contains(run);
}

std::size_t InMemoryToolGroups::joinCount() const {
    std::lock_guard guard(lock_);
    return joins_;
}

std::size_t InMemoryToolGroups::lookupCount() const {
    std::lock_guard guard(lock_);
    return lookups_;
}

}  // namespace quorrin
