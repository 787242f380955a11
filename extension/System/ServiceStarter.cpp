/*
 * Replaces itself by another program through execv, after making sure that a fanotify group kept
 * from an earlier instance does not hold that very start. The group is found among the descriptors
 * announced in LISTEN_FDS, then the program and its ELF interpreter get ignore marks in it;
 * holdAgain takes these off. A registry folder holds notes that pair a starter with its program,
 * written by registerStart and read back by registeredStarts, so that several such programs can
 * let each other start. Files named in notes count only when they are root's and not writable by
 * group or others.
 */
#include "extension/System/ServiceStarter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extension/System/ElfFile.hpp"

namespace quorrin::servicestart {
namespace {

// The ignore mask silences the event for one file while the group's wider marks stay. Without the
// SURV_MODIFY flag the kernel would drop the mask as soon as the file is modified.
constexpr unsigned kIgnore = FAN_MARK_IGNORED_MASK | FAN_MARK_IGNORED_SURV_MODIFY;

// The whole text must be a number from 0 up: "12" gives 12, while "12a", "-1", an empty text and
// null give nothing. errno is cleared first because strtol tells an overflow through it.
std::optional<long> decimal(const char* text) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0) return std::nullopt;
    return value;
}

// The ELF interpreter of the file at `path` (nothing for a static program).
std::optional<std::string> interpreterAt(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto interpreter = elf::interpreterOf(fd);
    ::close(fd);
    return interpreter;
}

// The path is followed to its end, so a /proc/self/fd name marks the file that the descriptor
// refers to.
bool mark(int group, unsigned how, const char* path) {
    return ::fanotify_mark(group, how | kIgnore, FAN_OPEN_EXEC_PERM, AT_FDCWD, path) == 0;
}

// A file a note may name: root's, regular, written by no one else. Its descriptor (O_PATH),
// or -1.
int ownFile(const std::string& path, struct stat& st) {
    if (path.empty() || path[0] != '/') return -1;
    // With O_PATH, O_NOFOLLOW opens a symbolic link itself rather than failing; the S_ISREG test
    // below is what refuses it.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        // Set after close, and distinct from the ENOENT that open leaves for a missing file:
        // registeredStarts deletes a note on ENOENT only.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The registry folder, root's and written by no one else (made so when `make`), or -1.
int openRegistry(const char* registry, bool make) {
    // The results of mkdir are not looked at: a folder that exists already is fine, and the open
    // and ownership test below decide. Only the last parent is made, not a whole chain.
    if (make) {
        std::string parent(registry);
        if (const auto slash = parent.rfind('/'); slash != std::string::npos && slash > 0) {
            parent.resize(slash);
            ::mkdir(parent.c_str(), 0755);
        }
        ::mkdir(registry, 0700);
    }
    const int fd = ::open(registry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Device 2049 and inode 131 give "2049-131". The name follows the file, not its path, so a starter
// replaced by another file no longer matches its old note.
std::string noteName(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

std::string throughProc(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// LISTEN_PID must be this process, since the variables may have been inherited from another one.
// Passed descriptors start at 3 in the order of the names: if the second name has the prefix, the
// result is 4.
int keptExecutions(const char* listenPid, const char* listenFds, const char* names, pid_t self) {
    const auto pid = decimal(listenPid);
    const auto count = decimal(listenFds);
    if (!pid || *pid != self || !count || *count <= 0 || *count > 4096 || !names) return -1;
    std::string_view list(names);
    for (long i = 0; i < *count; ++i) {
        const auto colon = list.find(':');
        const std::string_view name = list.substr(0, colon);
        if (name.starts_with(kExecutionsGroupPrefix)) return static_cast<int>(3 + i);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return -1;
}

// Executing a dynamic program opens its interpreter for execution too, so marking the program
// alone would leave the start held there. False leaves errno for the caller's message.
bool letThrough(int group, const std::string& program) {
    if (!mark(group, FAN_MARK_ADD, program.c_str())) return false;
    const auto interpreter = interpreterAt(program.c_str());
    return !interpreter || mark(group, FAN_MARK_ADD, interpreter->c_str());
}

// Undoes letThrough for the running program and the noted ones. Failures are ignored, as a file
// that had no mark, or an interpreter shared by two programs, has nothing left to remove.
void holdAgain(int group, const char* registry) {
    mark(group, FAN_MARK_REMOVE, "/proc/self/exe");
    if (auto interpreter = interpreterAt("/proc/self/exe")) mark(group, FAN_MARK_REMOVE, interpreter->c_str());
    if (!registry) return;
    for (const auto& start : registeredStarts(registry)) {
        mark(group, FAN_MARK_REMOVE, start.program.c_str());
        if (auto interpreter = interpreterAt(start.program.c_str())) mark(group, FAN_MARK_REMOVE, interpreter->c_str());
    }
}

bool registerStart(const std::string& starter, const std::string& program, const char* registry) {
    struct stat st {}, programStat {};
    const int starterFd = ownFile(starter, st);
    if (starterFd < 0) return false;
    ::close(starterFd);
    const int programFd = ownFile(program, programStat);
    if (programFd < 0) return false;
    ::close(programFd);
    const int folder = openRegistry(registry, true);
    if (folder < 0) return false;
    // Registering the same starter file again replaces its note instead of adding one.
    const std::string name = noteName(st);
    const std::string text = starter + "\n" + program + "\n";
    // The leading dot makes registeredStarts skip a note still being written, and the pid keeps
    // two processes off the same temporary file.
    const std::string temporary = "." + name + "." + std::to_string(::getpid());
    bool ok = false;
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = ::close(fd) == 0 && ok;
        // Renamed only once wholly written and closed, so a reader finds the old note or the new
        // one, never half of one.
        ok = ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
        if (!ok) ::unlinkat(folder, temporary.c_str(), 0);
    }
    const int error = errno;
    ::close(folder);
    errno = error;
    return ok;
}

std::vector<RegisteredStart> registeredStarts(const char* registry) {
    std::vector<RegisteredStart> out;
    const int folder = openRegistry(registry, false);
    if (folder < 0) return out;
    // closedir closes the descriptor it was given, while `folder` is still needed for openat and
    // unlinkat.
    const int listing = ::dup(folder);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) ::close(listing);
        ::close(folder);
        return out;
    }
    // At most this many notes are read: one per program installed or built on the machine.
    constexpr std::size_t most = 64;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || out.size() >= most) continue;
        // O_NONBLOCK keeps a FIFO in the folder from blocking the open; the regular file test then
        // discards it.
        const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat noteStat {};
        char buffer[8192];
        ssize_t n = -1;
        if (::fstat(fd, &noteStat) == 0 && S_ISREG(noteStat.st_mode) && noteStat.st_uid == 0 &&
            noteStat.st_size < static_cast<off_t>(sizeof buffer))
            n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n <= 0) continue;
        const std::string text(buffer, static_cast<std::size_t>(n));
        const auto first = text.find('\n');
        const auto second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
        // Exactly two lines, each ended: "/a\n/b\n" has its second line end at 5 and a size of 6,
        // so it passes. A cut or longer note is skipped.
        if (second == std::string::npos || second + 1 != text.size()) continue;
        RegisteredStart start{text.substr(0, first), text.substr(first + 1, second - first - 1)};
        struct stat st {};
        const int starterFd = ownFile(start.starter, st);
        if (starterFd < 0) {
            // Its starter gone (a build removed, a test's copy): the note goes too.
            if (errno == ENOENT) ::unlinkat(folder, entry->d_name, 0);
            continue;
        }
        ::close(starterFd);
        if (noteName(st) != entry->d_name) {
            ::unlinkat(folder, entry->d_name, 0);  // another file under that name since
            continue;
        }
        struct stat programStat {};
        const int programFd = ownFile(start.program, programStat);
        // A missing program does not remove the note, unlike a missing starter.
        if (programFd < 0) continue;
        ::close(programFd);
        out.push_back(std::move(start));
    }
    ::closedir(dir);
    ::close(folder);
    return out;
}

std::size_t letStartersThrough(int group, const char* registry) {
    std::size_t marked = 0;
    for (const auto& start : registeredStarts(registry)) {
        struct stat st {};
        const int fd = ownFile(start.starter, st);
        if (fd < 0) continue;
        // Marked through the descriptor just checked, so a file swapped in at that path meanwhile
        // is not the one let through.
        if (mark(group, FAN_MARK_ADD, throughProc(fd).c_str())) ++marked;
        ::close(fd);
    }
    return marked;
}

bool systemdStartsThroughExecutor() {
    return ::access("/usr/lib/systemd/systemd-executor", F_OK) == 0 ||
           ::access("/lib/systemd/systemd-executor", F_OK) == 0;
}

// Returns only on failure: 64 for bad usage, 127 when the program is not found and 126 for another
// error, as shells do. Since execv keeps the pid, LISTEN_PID still matches in the program started.
int run(int argc, char** argv) {
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage : %s /chemin/du/programme [argument…]\n", argc > 0 ? argv[0] : "starter");
        return 64;
    }
    const int group = keptExecutions(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"),
                                     std::getenv("LISTEN_FDNAMES"), ::getpid());
    // The other programs noted on this machine, through this group too: the kept groups of
    // those down as well hold this program's start, and theirs waits in this one.
    if (group >= 0)
        for (const auto& start : registeredStarts())
            if (start.program != argv[1]) letThrough(group, start.program);
    if (group >= 0 && !letThrough(group, argv[1])) {
        // Rather every execution unheld until the program runs than the program waiting
        // on itself: the group's marks go.
        std::fprintf(stderr, "exécutions retenues par l'instance précédente laissées passer (%s) : %s\n", argv[1],
                     std::strerror(errno));
        ::fanotify_mark(group, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
        ::fanotify_mark(group, FAN_MARK_FLUSH | FAN_MARK_MOUNT, 0, AT_FDCWD, nullptr);  // a container's
    }
    char self[PATH_MAX];
    // readlink adds no terminator, hence the byte held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        ::setenv(kStarterVariable, self, 1);
    }
    ::execv(argv[1], argv + 1);
    const int error = errno;
    std::fprintf(stderr, "%s : %s\n", argv[1], std::strerror(error));
    return error == ENOENT ? 127 : 126;
}

}  // namespace quorrin::servicestart
