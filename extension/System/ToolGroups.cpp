/*
 * Keeps each tool run as one control group, a folder named after the run, and finds a process's
 * run by reading its cgroup file under /proc. ToolGroups::live mounts the named hierarchy on a
 * folder of this process's, picks the root or an instance's folder in it and hands both to
 * CgroupToolGroups, which then owns the mount until release. Making, filling, listing and removing
 * groups go through that mount; finding a run does not. ToolGroups::removeAll uses a short-lived
 * mount of its own. InMemoryToolGroups keeps the same relations in two maps under one lock.
 */
#include "extension/System/ToolGroups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace quorrin {
namespace {

// Nothing only when the file cannot be opened (a link as its last part is refused); a read that
// fails later just ends the text there. The limit is tested before each read, so the text may pass
// it by less than one buffer.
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
    // Turns "\040" into a space: 0, then 0*8+4 = 4, then 4*8+0 = 32. A backslash without three
    // octal digits after it is copied as it stands.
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

// The whole text must be one number that fits T: "12x" and an overflowing value are refused. The
// first character is tested because from_chars would take a minus sign for a signed type.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads errno when called, so it must come before any clean-up call that could change it.
std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + " : " + std::strerror(errno);
}

// Root's, and writable by root only.
bool rootOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

// In "36 25 0:31 / /mnt/x rw - cgroup cgroup rw,name=fr.quorrin.tools" the root is "/" and the
// mount point "/mnt/x". The number of optional fields before " - " varies, so each side of it is
// parsed by itself. The first line that matches is the answer.
std::optional<CgroupToolGroups::Mount> CgroupToolGroups::findHierarchy(const std::string& mountinfo) {
    std::istringstream in(mountinfo);
    const std::string wanted = std::string("name=") + hierarchyName;
    for (std::string line; std::getline(in, line);) {
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream after(line.substr(separator + 3));
        std::string type, source, options;
        if (!(after >> type >> source >> options) || type != "cgroup") continue;
        bool named = false;
        std::istringstream list(options);
        // Options are compared whole, so a hierarchy whose name merely begins with ours does not
        // match.
        for (std::string option; std::getline(list, option, ',');) named = named || option == wanted;
        if (!named) continue;
        std::istringstream before(line.substr(0, separator));
        std::string id, parent, device, root, point;
        if (!(before >> id >> parent >> device >> root >> point)) continue;
        return Mount{unescaped(point), unescaped(root)};
    }
    return std::nullopt;
}

// The inverse of parseGroupName: pid 42 with version 7 gives "run-42-7". Both must change
// together, or groups left by an earlier start are no longer recognised.
std::string CgroupToolGroups::groupName(ToolRunId run) {
    return "run-" + std::to_string(run.pid) + "-" + std::to_string(run.version);
}

std::optional<ToolRunId> CgroupToolGroups::parseGroupName(const std::string& name) {
    if (name.rfind("run-", 0) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(4);
    // The first dash ends the pid; a further one falls into the version, which parseNumber then
    // refuses, as in "run-42-7-1".
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    ToolRunId run;
    if (!parseNumber(rest.substr(0, dash), run.pid) || run.pid <= 0) return std::nullopt;
    if (!parseNumber(rest.substr(dash + 1), run.version)) return std::nullopt;
    return run;
}

// With `cgroupPath` "/instance-ab", the line "5:name=fr.quorrin.tools:/instance-ab/run-42-7" gives
// pid 42, version 7. The hierarchy's line settles the answer: a path outside `cgroupPath` means no
// run, and later lines are not read.
std::optional<ToolRunId> CgroupToolGroups::parseMembership(const std::string& cgroupText,
                                                           const std::string& cgroupPath) {
    std::istringstream in(cgroupText);
    const std::string controllers = std::string("name=") + hierarchyName;
    // The closing slash keeps "/instance-ab" from matching "/instance-abc".
    const std::string prefix = cgroupPath + "/";
    for (std::string line; std::getline(in, line);) {
        // "<hierarchy id>:<controllers>:<path>"
        const auto first = line.find(':');
        if (first == std::string::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string::npos || line.compare(first + 1, second - first - 1, controllers) != 0) continue;
        const std::string path = line.substr(second + 1);
        if (path.rfind(prefix, 0) != 0) return std::nullopt;
        const std::string inside = path.substr(prefix.size());
        // Only the first folder below the prefix counts, so a process in a group nested inside a
        // run's group still belongs to that run.
        return parseGroupName(inside.substr(0, inside.find('/')));
    }
    return std::nullopt;
}

// Mounts nothing itself. When it fails no object exists to release `mounted`, so the caller must
// unmount it.
std::expected<std::shared_ptr<CgroupToolGroups>, std::string> CgroupToolGroups::open(const std::string& hierarchy,
                                                                                     const std::string& hierarchyRoot,
                                                                                     std::string procRoot,
                                                                                     std::string mounted) {
    struct stat st{};
    // A user who may write a process list of the hierarchy could move a process out.
    for (const char* file : {"cgroup.procs", "tasks"}) {
        const std::string path = hierarchy + "/" + file;
        if (::lstat(path.c_str(), &st) != 0) {
            // "tasks" may be missing; "cgroup.procs" may not, since join writes to it.
            if (errno == ENOENT && std::string_view(file) == "tasks") continue;
            return std::unexpected(errnoText("lecture de", path));
        }
        if (!rootOnly(st) && ::chmod(path.c_str(), 0644) != 0) return std::unexpected(path + " n'est pas réservé à root");
    }
    // The root becomes empty so that parseMembership's prefix is "/" and not "//".
    std::string cgroupPath = hierarchyRoot == "/" ? "" : hierarchyRoot;
    return std::shared_ptr<CgroupToolGroups>(
        new CgroupToolGroups(hierarchy, std::move(cgroupPath), std::move(procRoot), std::move(mounted)));
}

CgroupToolGroups::~CgroupToolGroups() { release(); }

// An empty `mounted_` means there is nothing to undo, either because the object was given no mount
// or because an earlier release did the work. The lock orders releases among themselves; join and
// remove do not take it.
void CgroupToolGroups::release() {
    std::lock_guard guard(releaseLock_);
    if (mounted_.empty()) return;
    // Groups that still hold processes refuse removal and outlive the mount. Their instance's
    // folder then stays too, since its rmdir fails.
    for (const ToolRunId& run : runs()) remove(run);
    // An instance's folder goes with its last group.
    if (folder_ != mounted_) ::rmdir(folder_.c_str());
    ::umount2(mounted_.c_str(), MNT_DETACH);
    ::rmdir(mounted_.c_str());
    // Makes the destructor's release do nothing after an explicit one.
    mounted_.clear();
}

// Writing a pid to the group's cgroup.procs moves the process with its threads. A group that
// already exists is simply used, so joining twice does no harm.
bool CgroupToolGroups::join(ToolRunId run, pid_t process) {
    // The kernel reads 0 in cgroup.procs as the writer itself, so a zero pid would move this
    // program into the run's group.
    if (process <= 0) return false;
    const std::string group = folder_ + "/" + groupName(run);
    const std::string text = std::to_string(process);
    // Twice: an empty group may be removed (by a sweep) between its making and the write.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::mkdir(group.c_str(), 0755) != 0 && errno != EEXIST) return false;
        const int fd = ::open((group + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // Kept before close, which may change errno.
        const int error = errno;
        ::close(fd);
        if (written) return true;
        // The process is gone, so a second try could not help. The group just made stays, empty,
        // until remove or release takes it.
        if (error == ESRCH) return false;
    }
    return false;
}

// A process that is gone has no file to open and gives nothing. So does one in another instance's
// group, whose path does not start with `cgroupPath_`.
std::optional<ToolRunId> CgroupToolGroups::runOf(pid_t process) const {
    if (process <= 0) return std::nullopt;
    auto text = readSmallFile(procRoot_ + "/" + std::to_string(process) + "/cgroup", 64 * 1024);
    if (!text) return std::nullopt;
    return parseMembership(*text, cgroupPath_);
}

// The kernel refuses to remove a group that holds processes, so rmdir is itself the test for
// emptiness and no process can slip in between a check and the removal. A group already gone
// counts as removed.
bool CgroupToolGroups::remove(ToolRunId run) {
    const std::string group = folder_ + "/" + groupName(run);
    return ::rmdir(group.c_str()) == 0 || errno == ENOENT;
}

// Names that parseGroupName refuses, such as the kernel's own files and the instances' folders,
// are passed over. A folder that cannot be opened gives an empty list.
std::vector<ToolRunId> CgroupToolGroups::runs() const {
    std::vector<ToolRunId> found;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir))
        if (auto run = parseGroupName(entry->d_name)) found.push_back(*run);
    ::closedir(dir);
    return found;
}

namespace {

// The root-only folder that holds this program's mount points, made when missing.
std::expected<void, std::string> mountFolderReady() {
    const std::string folder = CgroupToolGroups::mountFolder;
    // The folder may exist already, made by someone else, hence the checks of its kind, owner and
    // mode below.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errnoText("création de", folder));
    struct stat st{};
    // lstat looks at a link itself, so a link to a folder fails the test for a folder.
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errnoText("lecture de", folder));
    if (!S_ISDIR(st.st_mode) || !rootOnly(st)) return std::unexpected(folder + " n'est pas un dossier réservé à root");
    return {};
}

// Mount points of processes that are gone (a program killed outright): their mounts go.
void removeStaleMountPoints() {
    const std::string folder = CgroupToolGroups::mountFolder;
    const std::string prefix = "tool-groups-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Gathered first and removed after closedir, so the folder does not change while it is being
    // listed.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) != 0) continue;
        // "tool-groups-<pid>", or "tool-groups-<pid>-<n>" for a process's further mounts.
        pid_t pid = 0;
        std::string_view rest = std::string_view(name).substr(prefix.size());
        // Both "812" and "812-3" give "812".
        rest = rest.substr(0, rest.find('-'));
        if (!parseNumber(rest, pid) || pid <= 0) continue;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means gone;
        // another error, such as a refused permission, leaves the mount in place. This process's
        // own mounts may be in use by another object.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        stale.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const auto& point : stale) {
        ::umount2(point.c_str(), MNT_DETACH);
        ::rmdir(point.c_str());
    }
}

// Mounts the hierarchy at a fresh folder of this process's; its path, or why not.
std::expected<std::string, std::string> mountHierarchy() {
    if (auto ready = mountFolderReady(); !ready) return std::unexpected(ready.error());
    removeStaleMountPoints();
    // A folder of this process's not in use yet (one process may hold several instances'
    // groups: a test).
    const std::string base = std::string(CgroupToolGroups::mountFolder) + "/tool-groups-" + std::to_string(::getpid());
    // Process 812 tries "tool-groups-812", then "tool-groups-812-1" and so on up to "-64". A mkdir
    // that succeeds claims the name, so two threads cannot take the same one.
    std::string point;
    for (int n = 0; point.empty(); ++n) {
        const std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
        if (::mkdir(candidate.c_str(), 0700) == 0) point = candidate;
        else if (errno != EEXIST || n >= 64) return std::unexpected(errnoText("création de", candidate));
    }
    // "none" asks for no controller: the hierarchy records membership and limits nothing.
    const std::string options = std::string("none,name=") + CgroupToolGroups::hierarchyName;
    // Named hierarchies are shared: a second mount of the same name is the same hierarchy.
    if (::mount("cgroup", point.c_str(), "cgroup", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) != 0) {
        // Built before rmdir, which may change errno.
        const std::string why = errnoText("montage de la hiérarchie cgroup " + options + " sur", point);
        ::rmdir(point.c_str());
        return std::unexpected(why);
    }
    return point;
}

}  // namespace

// Needs at least one digit, in lower-case hexadecimal. A name that passes holds no slash or dot,
// so joined to the mount point it stays one folder directly below it.
bool CgroupToolGroups::isInstanceName(const std::string& name) {
    constexpr std::string_view prefix = "instance-";
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// The path's text is hashed as given, so the same folder written with a closing slash gets another
// name. The result has the form isInstanceName accepts.
std::string ToolGroups::instanceOf(const std::string& stateFolder) {
    if (stateFolder.empty()) return {};
    // FNV-1a: a stable name of a folder's path, not a secret.
    std::uint64_t hash = 1469598103934665603ull;
    // Unsigned, so that bytes above 127 are not sign-extended before the xor; the multiplication
    // wraps modulo 2^64.
    for (const unsigned char c : stateFolder) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Sixteen digits, padded with zeros, and the closing null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("instance-") + text;
}

// Until open succeeds no object owns the mount, so each failure after mountHierarchy unmounts it
// and removes its folder here.
std::expected<std::shared_ptr<ToolGroups>, std::string> ToolGroups::live(const std::string& instance) {
    if (!instance.empty() && !CgroupToolGroups::isInstanceName(instance))
        return std::unexpected("nom d'instance invalide : " + instance);
    auto mounted = mountHierarchy();
    if (!mounted) return std::unexpected(mounted.error());
    // The same folder has two names: below the mount point, for making groups, and "/instance-…"
    // in the hierarchy, as /proc shows it, for finding runs.
    const std::string folder = instance.empty() ? *mounted : *mounted + "/" + instance;
    if (!instance.empty() && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        const std::string why = errnoText("création de", folder);
        ::umount2(mounted->c_str(), MNT_DETACH);
        ::rmdir(mounted->c_str());
        return std::unexpected(why);
    }
    auto opened = CgroupToolGroups::open(folder, instance.empty() ? "/" : "/" + instance, "/proc", *mounted);
    if (!opened) {
        ::umount2(mounted->c_str(), MNT_DETACH);
        ::rmdir(mounted->c_str());
        return std::unexpected(opened.error());
    }
    return std::shared_ptr<ToolGroups>(*opened);
}

// Works in order: list the groups, move their processes out, remove the groups, then the
// instances' folders, which cannot go while groups remain in them.
std::expected<std::size_t, std::string> ToolGroups::removeAll() {
    auto mounted = mountHierarchy();
    if (!mounted) return std::unexpected(mounted.error());
    std::size_t left = 0;
    // The groups at the root, and those of every instance's folder (the folders after them).
    std::vector<std::string> groups, instances;
    // `top` is true for the root alone, so instances are looked for one level deep.
    const auto list = [&](const std::string& folder, bool top) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (CgroupToolGroups::parseGroupName(name)) groups.push_back(folder + "/" + name);
            else if (top && CgroupToolGroups::isInstanceName(name)) instances.push_back(folder + "/" + name);
        }
        ::closedir(dir);
    };
    list(*mounted, true);
    for (const auto& instance : std::vector<std::string>(instances)) list(instance, false);
    for (const auto& group : groups) {
        // Its processes back at the root, where membership means nothing.
        if (auto members = readSmallFile(group + "/cgroup.procs", 16 * 1024 * 1024)) {
            std::istringstream in(*members);
            const int rootProcs = ::open((*mounted + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
            for (std::string pid; std::getline(in, pid);) {
                if (rootProcs < 0 || pid.empty()) continue;
                // The kernel takes one pid per write. The result can be ignored: a process that
                // has ended needs no move, and one that stays makes the rmdir below fail, which is
                // counted.
                [[maybe_unused]] const auto written = ::write(rootProcs, pid.data(), pid.size());
            }
            if (rootProcs >= 0) ::close(rootProcs);
        }
        if (::rmdir(group.c_str()) != 0 && errno != ENOENT) ++left;
    }
    for (const auto& instance : instances)
        if (::rmdir(instance.c_str()) != 0 && errno != ENOENT) ++left;
    ::umount2(mounted->c_str(), MNT_DETACH);
    ::rmdir(mounted->c_str());
    return left;
}

// A process is in one run at a time: joining again replaces its run. Each call is counted, and the
// pid is not checked.
bool InMemoryToolGroups::join(ToolRunId run, pid_t process) {
    std::lock_guard guard(lock_);
    ++joins_;
    // Only the keys of `groups_` carry meaning. They let a group exist with no members, as an
    // empty control group does.
    groups_.try_emplace(run, 0);
    member_[process] = run;
    return true;
}

std::optional<ToolRunId> InMemoryToolGroups::runOf(pid_t process) const {
    std::lock_guard guard(lock_);
    // Misses are counted as well.
    ++lookups_;
    auto it = member_.find(process);
    if (it == member_.end()) return std::nullopt;
    return it->second;
}

// True for a run that never had a group, as in CgroupToolGroups::remove.
bool InMemoryToolGroups::remove(ToolRunId run) {
    std::lock_guard guard(lock_);
    for (const auto& [pid, in] : member_)
        if (in == run) return false;
    groups_.erase(run);
    return true;
}

std::vector<ToolRunId> InMemoryToolGroups::runs() const {
    std::lock_guard guard(lock_);
    std::vector<ToolRunId> found;
    // The map's order: by pid, then by version.
    for (const auto& [run, unused] : groups_) found.push_back(run);
    return found;
}

void InMemoryToolGroups::inherit(pid_t parent, pid_t child) {
    std::lock_guard guard(lock_);
    // A parent in no run leaves the child's entry as it was. Inserting into a map keeps `it`
    // valid.
    if (auto it = member_.find(parent); it != member_.end()) member_[child] = it->second;
}

// The run's group stays, perhaps empty, until remove.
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
