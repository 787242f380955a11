#include "platform/xpc/CodeIdentity.hpp"

#include "platform/core/Hex.hpp"
#include "platform/core/Installation.hpp"
#include "platform/core/PlistGuard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <elf.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <dirent.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/Log.hpp"
#include "platform/core/ProcessHardening.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quorrin::xpc {

namespace {

constexpr off_t kMaxRecordSize = 1024 * 1024;
constexpr std::size_t kMaxCacheEntries = 64;
constexpr std::chrono::seconds kMaxHashingTime{10};

struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    auto operator<=>(const FileKey&) const = default;
};

FileKey keyOf(const struct stat& st) {
    return FileKey{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

struct Caches {
    std::mutex lock;
    std::map<FileKey, std::string> hashes;
    std::map<std::string, std::pair<FileKey, std::vector<RecordedIdentity>>> records;
    std::vector<std::string> trustedBundles;  // added by trustBundleRecord
};
// Never destroyed: connection threads may still be checking a peer while the program exits.
Caches& caches() {
    static Caches* c = new Caches;
    return *c;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::string readLink(const std::string& path) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

bool isHexDigest(std::string& s) {
    if (s.size() != 64) return false;
    for (char& c : s) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::string> stringItem(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* p = plist_get_string_ptr(node, &length);
    if (!p) return std::nullopt;
    return std::string(p, static_cast<std::size_t>(length));
}

std::expected<std::vector<RecordedIdentity>, std::string> parseRecord(const std::string& bytes) {
    if (!PlistGuard::safeToParse(bytes, 16)) return std::unexpected("identity record is not a property list");
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::unexpected("identity record is not a property list");
    std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::unexpected("identity record is not a dictionary");
    plist_t list = plist_dict_get_item(root, "Executables");
    if (!list || plist_get_node_type(list) != PLIST_ARRAY)
        return std::unexpected("identity record has no \"Executables\" array");
    std::vector<RecordedIdentity> out;
    uint32_t n = plist_array_get_size(list);
    for (uint32_t i = 0; i < n; ++i) {
        plist_t item = plist_array_get_item(list, i);
        if (!item || plist_get_node_type(item) != PLIST_DICT) continue;
        RecordedIdentity r;
        auto path = stringItem(item, "Path");
        auto identifier = stringItem(item, "Identifier");
        auto team = stringItem(item, "TeamIdentifier");
        auto hash = stringItem(item, "SHA256");
        if (!path || path->empty() || !identifier || identifier->empty() || !hash || !isHexDigest(*hash)) continue;
        r.path = std::filesystem::path(*path).lexically_normal().string();
        r.identifier = *identifier;
        r.teamIdentifier = team.value_or("");
        r.sha256 = *hash;
        if (plist_t services = plist_dict_get_item(item, "MachServices");
            services && plist_get_node_type(services) == PLIST_ARRAY) {
            uint32_t m = plist_array_get_size(services);
            for (uint32_t j = 0; j < m; ++j) {
                plist_t s = plist_array_get_item(services, j);
                if (!s || plist_get_node_type(s) != PLIST_STRING) continue;
                uint64_t length = 0;
                const char* p = plist_get_string_ptr(s, &length);
                if (p) r.machServices.emplace_back(p, static_cast<std::size_t>(length));
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::string> sha256OfFd(int fd) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(1 << 16);
    off_t offset = 0;
    // Besides the size cap, a bound on the time one file may cost (a slow or stalling file
    // system): past it the file has no hash.
    const auto deadline = std::chrono::steady_clock::now() + kMaxHashingTime;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
        offset += n;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::nullopt;
    return lowerHex(digest.data(), length);
}


const Logger& log() {
    static const Logger logger("fr.quorrin.xpc", "identity");
    return logger;
}

// Reads a whole record file opened without following links; `rootOwned` also asks that the
// file belongs to root and that nobody else may write it.
std::expected<std::vector<RecordedIdentity>, std::string> readRecordFile(const std::string& path, bool rootOwned) {
    // Never blocks: a FIFO in the record's place is refused by the regular-file check.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected("cannot open " + path);
    FdCloser closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(path + " is not a regular file");
    if (rootOwned && (st.st_uid != 0 || (st.st_mode & 022))) return std::unexpected(path + " is not root's alone");
    if (st.st_size > kMaxRecordSize) return std::unexpected(path + " is too large");
    FileKey key = keyOf(st);
    {
        std::lock_guard lock(caches().lock);
        auto it = caches().records.find(path);
        if (it != caches().records.end() && it->second.first == key) return it->second.second;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("cannot read " + path);
        got += static_cast<std::size_t>(n);
    }
    auto record = parseRecord(bytes);
    if (!record) return record;
    std::lock_guard lock(caches().lock);
    if (caches().records.size() >= kMaxCacheEntries) caches().records.clear();
    caches().records[path] = {key, *record};
    return record;
}

// Every folder from "/" down to `folder` belongs to root, and none can be changed by
// anyone else (a folder others may write is accepted only with the sticky bit: what root
// put in it stays root's).
bool rootOwnedFolder(const std::string& folder) {
    std::filesystem::path p = std::filesystem::path(folder).lexically_normal();
    if (!p.is_absolute()) return false;
    std::filesystem::path walked = "/";
    std::vector<std::filesystem::path> chain{walked};
    for (const auto& part : p.relative_path()) {
        if (part.empty()) continue;
        walked /= part;
        chain.push_back(walked);
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        struct stat st{};
        if (::lstat(chain[i].c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
        const bool last = i + 1 == chain.size();
        if ((st.st_mode & 022) && (last || !(st.st_mode & S_ISVTX))) return false;
    }
    return true;
}

struct TrustSnapshot {
    std::vector<TrustedExecutable> executables;
    std::vector<std::string> bundles;  // folders ("/"-terminated) whose files are ours
};

// The installation this program belongs to (the installed tree, or the build's app bundle),
// found from the kernel's view of its own executable.
std::optional<Installation> ownInstallation() {
    static const std::optional<Installation> own = [] {
        const std::string exe = readLink("/proc/self/exe");
        auto installation = Installation::containing(exe);
        // A bundle is one whose record the app bundle keeps ("<X>.app/Contents/").
        if (installation && installation->form() == Installation::Form::bundle && !enclosingBundle(exe))
            return std::optional<Installation>();
        return installation;
    }();
    return own;
}

TrustSnapshot trustSnapshot() {
    TrustSnapshot snapshot;
    std::vector<Installation> installations;
    if (auto own = ownInstallation()) installations.push_back(*own);
    {
        std::lock_guard lock(caches().lock);
        for (const auto& bundle : caches().trustedBundles) installations.push_back(Installation::bundleAt(bundle));
    }
    for (const auto& installation : installations) {
        auto record = readRecordFile(installation.identityRecord(), false);
        if (!record) continue;
        for (auto& folder : installation.codeFolders()) snapshot.bundles.push_back(std::move(folder));
        for (auto& entry : *record) {
            auto path = (std::filesystem::path(installation.root()) / entry.path).lexically_normal().string();
            snapshot.executables.push_back({std::move(path), std::move(entry)});
        }
    }
    const char* folder = std::getenv(kTrustedIdentitiesVariable);
    if (folder && *folder && rootOwnedFolder(folder)) {
        if (DIR* dir = ::opendir(folder)) {
            while (dirent* e = ::readdir(dir)) {
                std::string name = e->d_name;
                if (!name.ends_with(".plist")) continue;
                auto record = readRecordFile(std::string(folder) + "/" + name, true);
                if (!record) continue;
                for (auto& entry : *record) {
                    if (!entry.path.starts_with("/")) continue;
                    std::string path = entry.path;
                    snapshot.executables.push_back({std::move(path), std::move(entry)});
                }
            }
            ::closedir(dir);
        }
    }
    return snapshot;
}

// The whole content of an open file from its start, read at explicit offsets (a peer's
// evidence is one open file shared by every process it was handed to).
std::optional<std::string> readAll(int fd, std::size_t cap) {
    std::string out;
    char chunk[16384];
    for (;;) {
        ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        if (out.size() > cap) return std::nullopt;
    }
    return out;
}

std::optional<std::string> readWhole(int dirFd, const char* name, std::size_t cap) {
    int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FdCloser closer{fd};
    return readAll(fd, cap);
}

constexpr std::size_t kMaxEnvironment = 4 * 1024 * 1024;
constexpr std::size_t kMaxStatus = 64 * 1024;
constexpr std::size_t kMaxMaps = 16 * 1024 * 1024;
constexpr std::size_t kMaxMountTable = 4 * 1024 * 1024;

constexpr const char* kSystemLibraryFolders[] = {"/lib/",     "/lib64/",     "/lib32/",     "/libx32/",
                                                 "/usr/lib/", "/usr/lib64/", "/usr/lib32/", "/usr/libx32/"};

// Why a process may be running code that is not its own, from its environment, status and
// mappings as read (nothing where one could not be); empty when nothing says so.
std::string injectedCode(const std::optional<std::string>& environment, const std::optional<std::string>& status,
                         const std::optional<std::string>& maps, const TrustSnapshot& trust) {
    if (!environment) return "environnement illisible";
    for (std::size_t at = 0; at < environment->size();) {
        std::size_t end = environment->find('\0', at);
        if (end == std::string::npos) end = environment->size();
        std::string_view entry(environment->data() + at, end - at);
        for (std::string_view name : {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="})
            if (entry.starts_with(name) && entry.size() > name.size())
                return "variable " + std::string(name.substr(0, name.size() - 1)) + " définie";
        at = end + 1;
    }

    if (!status) return "état illisible";
    if (auto at = status->find("\nTracerPid:"); at != std::string::npos) {
        std::size_t p = at + 11;
        while (p < status->size() && (*status)[p] == '\t') ++p;
        if (p < status->size() && (*status)[p] != '0') return "processus tracé";
    }

    if (!maps || maps->empty()) return "projections illisibles";
    for (std::size_t at = 0; at < maps->size();) {
        std::size_t end = maps->find('\n', at);
        if (end == std::string::npos) end = maps->size();
        std::string_view line(maps->data() + at, end - at);
        at = end + 1;
        // address perms offset device inode [path]
        std::size_t field = 0, p = 0;
        std::string_view perms;
        while (field < 5 && p < line.size()) {
            std::size_t q = line.find(' ', p);
            if (q == std::string_view::npos) q = line.size();
            if (field == 1) perms = line.substr(p, q - p);
            ++field;
            p = q;
            while (p < line.size() && line[p] == ' ') ++p;
        }
        if (perms.size() < 3 || perms[2] != 'x' || p >= line.size()) continue;
        std::string_view path = line.substr(p);
        if (path.starts_with("[")) continue;  // [vdso], [vsyscall]: the kernel's own
        bool deleted = false;
        if (path.ends_with(" (deleted)")) {
            path.remove_suffix(10);
            deleted = true;
        }
        bool allowed = false;
        for (const char* folder : kSystemLibraryFolders) allowed = allowed || path.starts_with(folder);
        if (!allowed && !deleted) {
            for (const auto& bundle : trust.bundles) allowed = allowed || path.starts_with(bundle);
            for (const auto& e : trust.executables) allowed = allowed || path == e.path;
        }
        if (!allowed) return "code chargé hors des dossiers du système : " + std::string(path);
    }
    return {};
}

// A process of another user may not be signalled (EPERM) but is there all the same.
bool alive(int pidfd) {
    return pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

// What a hardened program hands over before its peer checks it: this marker, with the
// descriptors of its own maps, environ and auxv (ProcessHardening::Evidence) attached.
constexpr char kEvidenceMarker[8] = {'Q', 'R', 'N', '-', 'P', 'R', 'O', 'C'};
constexpr int kEvidenceFiles = 3;
constexpr const char* kEvidenceNames[kEvidenceFiles] = {"maps", "environ", "auxv"};
constexpr int kEvidenceWaitMs = 3000;

struct Evidence {
    std::array<int, kEvidenceFiles> fds{-1, -1, -1};
    Evidence() = default;
    Evidence(const Evidence&) = delete;
    Evidence& operator=(const Evidence&) = delete;
    ~Evidence() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int release(int index) { return std::exchange(fds[static_cast<std::size_t>(index)], -1); }
};

// Whether `pid` hides its /proc files from its own user: a process that is not dumpable
// has them owned by root. Such a peer, unless it is root itself, hands over its evidence.
bool hidesItsProcFiles(int procFd, uid_t uid) {
    struct stat st{};
    return uid != 0 && ::fstatat(procFd, "maps", &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == 0;
}

// The peer's evidence, read off the socket within kEvidenceWaitMs: sent by `pid`, and each
// descriptor the /proc file of `pid` it claims to be (the same file as /proc/<pid>/<name>,
// which the checker may look at but not open). Nothing when any of that fails.
std::unique_ptr<Evidence> receiveEvidence(int socketFd, int procFd, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEvidenceWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{socketFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (ready > 0) break;
        if (ready == 0 || errno != EINTR) return nullptr;
    }
    char marker[sizeof kEvidenceMarker];
    iovec io{marker, sizeof marker};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kEvidenceFiles) + CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socketFd, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    auto evidence = std::make_unique<Evidence>();
    std::optional<ucred> sender;
    int received = 0;
    for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&header) : nullptr; c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            sender = cred;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (received < kEvidenceFiles)
                    evidence->fds[static_cast<std::size_t>(received++)] = fd;
                else
                    ::close(fd);
            }
        }
    }
    if (n != static_cast<ssize_t>(sizeof marker) || std::memcmp(marker, kEvidenceMarker, sizeof marker) != 0 ||
        (header.msg_flags & MSG_CTRUNC) || received != kEvidenceFiles || !sender || sender->pid != pid)
        return nullptr;
    for (int i = 0; i < kEvidenceFiles; ++i) {
        struct stat held{}, named{};
        if (::fstat(evidence->fds[static_cast<std::size_t>(i)], &held) != 0 ||
            ::fstatat(procFd, kEvidenceNames[i], &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino)
            return nullptr;
    }
    return evidence;
}

struct Mapping {
    std::uint64_t start = 0, end = 0;
    bool executable = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

// The mapping of /proc/<pid>/maps text that holds `address`.
std::optional<Mapping> mappingAt(std::string_view maps, std::uint64_t address) {
    for (std::size_t at = 0; at < maps.size();) {
        std::size_t end = maps.find('\n', at);
        if (end == std::string_view::npos) end = maps.size();
        const std::string line(maps.substr(at, end - at));
        at = end + 1;
        unsigned long long start = 0, stop = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char perms[5] = {};
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %4s %llx %x:%x %llu %n", &start, &stop, perms, &offset, &major, &minor,
                        &inode, &consumed) < 7)
            continue;
        if (address < start || address >= stop) continue;
        Mapping m;
        m.start = start;
        m.end = stop;
        m.executable = perms[2] == 'x';
        m.device = makedev(major, minor);
        m.inode = static_cast<ino_t>(inode);
        if (consumed > 0 && static_cast<std::size_t>(consumed) < line.size()) m.path = line.substr(static_cast<std::size_t>(consumed));
        return m;
    }
    return std::nullopt;
}

// The program a process runs, as its own memory shows it: the file mapped where the kernel
// put the program's headers and entry point when it started it (its auxiliary vector,
// which the process cannot change).
std::optional<Mapping> programMapping(const std::string& auxv, std::string_view maps) {
    std::uint64_t headers = 0, entry = 0;
    for (std::size_t at = 0; at + 2 * sizeof(std::uint64_t) <= auxv.size(); at += 2 * sizeof(std::uint64_t)) {
        std::uint64_t type, value;
        std::memcpy(&type, auxv.data() + at, sizeof type);
        std::memcpy(&value, auxv.data() + at + sizeof type, sizeof value);
        if (type == AT_PHDR) headers = value;
        if (type == AT_ENTRY) entry = value;
        if (type == AT_NULL) break;
    }
    if (headers == 0 || entry == 0) return std::nullopt;
    auto program = mappingAt(maps, headers);
    auto code = mappingAt(maps, entry);
    if (!program || !code || !code->executable || program->inode == 0 || code->device != program->device ||
        code->inode != program->inode || !program->path.starts_with("/"))
        return std::nullopt;
    return code;
}

// The device and inode the kernel shows in a process's maps for the open file `fd`, read
// off a mapping of it in this process. They are the file system's own, which stat() does
// not always give: a btrfs subvolume and an overlay over several file systems report a
// device of their own (per subvolume, per layer) to stat() and the whole file system's in
// maps.
std::optional<std::pair<dev_t, ino_t>> mappedIdentity(int fd) {
    void* at = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return std::nullopt;
    auto maps = readWhole(AT_FDCWD, "/proc/self/maps", kMaxMaps);
    auto mapping = maps ? mappingAt(*maps, reinterpret_cast<std::uintptr_t>(at)) : std::nullopt;
    ::munmap(at, 1);
    if (!mapping) return std::nullopt;
    return std::pair{mapping->device, mapping->inode};
}

// Whether the process of `procFd` sees the mounts this process sees, from the same root:
// its mount table reads as ours (mount ids are the system's: the copy a namespace of its
// own makes has ids of its own). Read again when a mount changed between the two reads.
bool seesOurMounts(int procFd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto theirs = readWhole(procFd, "mountinfo", kMaxMountTable);
        auto ours = readWhole(AT_FDCWD, "/proc/self/mountinfo", kMaxMountTable);
        if (!theirs || !ours) return false;
        if (*theirs == *ours) return true;
    }
    return false;
}

// Whether `file`, opened here at the path a peer's maps show for its program, is the file
// `program` maps. Where stat() gives the device the maps show, device and inode say it.
// Where it does not (see mappedIdentity), inode numbers under the maps' device may repeat
// (one per subvolume, per layer) and the path the maps show is only the peer's: another
// mount namespace may have any file there. The file is then its mapped device and inode,
// and only for a peer that sees our mounts, whose maps show the path its file has here.
bool isMappedProgram(int file, const struct stat& st, const Mapping& program, int procFd) {
    if (st.st_dev == program.device && st.st_ino == program.inode) return true;
    // Only a regular file is mapped here: a device's driver is not asked to map anything.
    if (!S_ISREG(st.st_mode)) return false;
    const auto mapped = mappedIdentity(file);
    return mapped && mapped->first == program.device && mapped->second == program.inode && seesOurMounts(procFd);
}

PeerIdentity identifyAgainst(int fd, const std::string& path, const TrustSnapshot& trust) {
    PeerIdentity identity;
    identity.executablePath = path;
    if (path.empty() || path[0] != '/') return identity;
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    auto entry = std::find_if(trust.executables.begin(), trust.executables.end(),
                              [&](const TrustedExecutable& e) { return e.path == normal; });
    if (entry == trust.executables.end()) return identity;
    auto hash = contentHash(fd);
    if (!hash || *hash != entry->identity.sha256) return identity;
    identity.identifier = entry->identity.identifier;
    identity.teamIdentifier = entry->identity.teamIdentifier;
    identity.recorded = true;
    return identity;
}

}  // namespace

std::expected<std::vector<RecordedIdentity>, std::string> readIdentityRecord(const std::string& bundlePath) {
    return readRecordFile(Installation::bundleAt(bundlePath).identityRecord(), false);
}

std::optional<BundleLocation> enclosingBundle(const std::string& executablePath) {
    std::filesystem::path p = std::filesystem::path(executablePath).lexically_normal();
    if (!p.is_absolute()) return std::nullopt;
    for (auto dir = p.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        if (dir.filename() != "Contents") continue;
        auto bundle = dir.parent_path();
        std::string name = bundle.filename().string();
        if (name.size() > 4 && name.ends_with(".app"))
            return BundleLocation{bundle.string(), p.lexically_relative(bundle).string()};
    }
    return std::nullopt;
}

std::optional<std::string> contentHash(int fd) {
    struct stat before{};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
    if (before.st_size > kMaxHashedExecutableSize) return std::nullopt;
    FileKey key = keyOf(before);
    {
        std::lock_guard lock(caches().lock);
        auto it = caches().hashes.find(key);
        if (it != caches().hashes.end()) return it->second;
    }
    // Hashed on a thread of its own: OpenSSL's per-thread state is released when that
    // thread ends, here, rather than when a long-lived thread does.
    std::optional<std::string> hash;
    std::thread([&] { hash = sha256OfFd(fd); }).join();
    struct stat after{};
    // A file that changed while it was read has no trustworthy hash.
    if (!hash || ::fstat(fd, &after) != 0 || keyOf(after) != key) return std::nullopt;
    std::lock_guard lock(caches().lock);
    if (caches().hashes.size() >= kMaxCacheEntries) caches().hashes.clear();
    caches().hashes[key] = *hash;
    return hash;
}

void trustBundleRecord(const std::string& bundlePath) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(bundlePath, ec);
    std::string path = ec ? std::filesystem::path(bundlePath).lexically_normal().string() : resolved.string();
    std::lock_guard lock(caches().lock);
    auto& list = caches().trustedBundles;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

std::vector<TrustedExecutable> trustedExecutables() { return trustSnapshot().executables; }

PeerIdentity identifyExecutable(int fd, const std::string& path) { return identifyAgainst(fd, path, trustSnapshot()); }

void offerEvidence(int socketFd) {
    const auto* own = ProcessHardening::evidence();
    // A dumpable program's files are open to its peer; root's are open to root only, and
    // root's peers rely on their own records (see recordedServer).
    if (!own || ::geteuid() == 0 || own->maps < 0 || own->environment < 0 || own->auxiliaryVector < 0) return;
    sendEvidence(socketFd, own->maps, own->environment, own->auxiliaryVector);
}

bool sendEvidence(int socketFd, int maps, int environment, int auxiliaryVector) {
    const int fds[kEvidenceFiles] = {maps, environment, auxiliaryVector};
    iovec io{const_cast<char*>(kEvidenceMarker), sizeof kEvidenceMarker};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t n;
    do {
        n = ::sendmsg(socketFd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof kEvidenceMarker);
}

PeerCheck checkPeer(int socketFd) {
    PeerCheck check;
    struct ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0) {
        check.executableErrno = ESRCH;
        return check;
    }
    check.identity.uid = cred.uid;
    check.identity.pid = cred.pid;
    auto fail = [&](int error) {
        check.executableErrno = error;
        return std::move(check);
    };

    // A descriptor for the peer process itself, so that a pid reused after the peer exited
    // is not taken for the peer (kernels without it: best effort on the pid alone).
    length = sizeof check.pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &check.pidfd, &length) != 0) check.pidfd = -1;

    // Everything below is read through this folder, opened while the process was alive: it
    // cannot turn into another process's folder.
    std::string procPath = "/proc/" + std::to_string(cred.pid);
    int procFd = ::open(procPath.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (procFd < 0) return fail(ESRCH);
    check.procfd = procFd;  // kept for stillSamePeer
    if (!alive(check.pidfd)) return fail(ESRCH);

    // A peer that is not dumpable sent its evidence first; it is taken off the socket
    // whether or not it is needed, so that nothing reads it as a message.
    std::unique_ptr<Evidence> evidence;
    if (hidesItsProcFiles(procFd, cred.uid)) evidence = receiveEvidence(socketFd, procFd, cred.pid);

    const TrustSnapshot trust = trustSnapshot();
    PeerIdentity identity;
    std::optional<std::string> environment, status, maps;
    int exe = ::openat(procFd, "exe", O_RDONLY | O_CLOEXEC);
    if (exe < 0 && (errno == EACCES || errno == EPERM) && evidence) {
        // The kernel keeps this peer's files from us, but the peer opened them for itself
        // and handed them over: its program is the file mapped where the kernel loaded it.
        const int error = errno;
        maps = readAll(evidence->fds[0], kMaxMaps);
        auto auxv = readAll(evidence->fds[2], 64 * 1024);
        auto program = maps && auxv ? programMapping(*auxv, *maps) : std::nullopt;
        if (!program) return fail(error);
        check.executableDevice = program->device;
        check.executableInode = program->inode;
        identity.executablePath = program->path;
        if (!program->path.ends_with(" (deleted)")) {
            int file = ::open(program->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (file >= 0) {
                FdCloser fileCloser{file};
                struct stat st{};
                if (::fstat(file, &st) == 0 && isMappedProgram(file, st, *program, procFd))
                    identity = identifyAgainst(file, program->path, trust);
            }
        }
        environment = readAll(evidence->fds[1], kMaxEnvironment);
        // Kept: it shows this process's memory for as long as it runs this program.
        check.evidencefd = evidence->release(0);
    } else {
        if (exe < 0) return fail(errno);
        FdCloser exeCloser{exe};
        struct stat st{};
        if (::fstat(exe, &st) != 0) return fail(errno);
        check.executableDevice = st.st_dev;
        check.executableInode = st.st_ino;
        std::array<char, 4096> link{};
        ssize_t n = ::readlinkat(procFd, "exe", link.data(), link.size() - 1);
        if (n <= 0) return fail(ENOENT);
        std::string path(link.data(), static_cast<std::size_t>(n));
        // An executable replaced on disk since it started shows as "<path> (deleted)"; it is
        // then not the file the record lists.
        if (path.ends_with(" (deleted)")) {
            identity.executablePath = path;
        } else {
            identity = identifyAgainst(exe, path, trust);
        }
        if (identity.recorded) {
            environment = readWhole(procFd, "environ", kMaxEnvironment);
            maps = readWhole(procFd, "maps", kMaxMaps);
        }
    }
    identity.uid = check.identity.uid;
    identity.pid = check.identity.pid;
    if (identity.recorded) {
        status = readWhole(procFd, "status", kMaxStatus);
        if (std::string why = injectedCode(environment, status, maps, trust); !why.empty()) {
            // A peer that ended while it was checked has files that read as nothing: it is
            // gone, not suspect.
            if (!alive(check.pidfd)) return fail(ESRCH);
            identity.recorded = false;
            identity.refusal = why;
            log().error("[xpc] pair non reconnu ({}, pid {}) : {}",
                        {priv(identity.executablePath), pub(identity.pid), pub(why)});
        }
    }
    if (!alive(check.pidfd)) return fail(ESRCH);
    check.identity = std::move(identity);
    return check;
}

bool stillSamePeer(const PeerCheck& check, pid_t pid) {
    if (check.evidencefd >= 0) {
        // The memory the peer showed when it was checked ends with an exec (or its end): its
        // maps then read empty.
        char c;
        ssize_t n;
        do {
            n = ::pread(check.evidencefd, &c, 1, 0);
        } while (n < 0 && errno == EINTR);
        return n == 1;
    }
    struct stat st{};
    int failed;
    if (check.procfd >= 0) {
        // One call: the folder of the process that was checked answers nothing once it has
        // ended (ENOENT), so a reused pid cannot stand in for it.
        failed = ::fstatat(check.procfd, "exe", &st, 0);
    } else {
        if (!alive(check.pidfd)) return false;
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        failed = ::stat(exe.c_str(), &st);
    }
    if (failed != 0) {
        // A root process this user may not inspect stays as uninspectable as it was.
        return (errno == EACCES || errno == EPERM) &&
               (check.executableErrno == EACCES || check.executableErrno == EPERM);
    }
    return check.executableErrno == 0 && st.st_dev == check.executableDevice && st.st_ino == check.executableInode;
}

std::optional<PeerIdentity> recordedServer(const std::string& serviceName) {
    for (const auto& entry : trustedExecutables()) {
        const auto& services = entry.identity.machServices;
        if (std::find(services.begin(), services.end(), serviceName) == services.end()) continue;
        int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        FdCloser closer{fd};
        auto hash = contentHash(fd);
        if (!hash || *hash != entry.identity.sha256) continue;
        PeerIdentity identity;
        identity.executablePath = entry.path;
        identity.identifier = entry.identity.identifier;
        identity.teamIdentifier = entry.identity.teamIdentifier;
        identity.recorded = true;
        return identity;
    }
    return std::nullopt;
}

std::string borrowedCode(pid_t pid, const std::string& executable) {
    const std::string dir = "/proc/" + std::to_string(pid);
    int procFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return "processus introuvable";
    FdCloser closer{procFd};
    TrustSnapshot own;
    own.executables.push_back(TrustedExecutable{executable, {}});
    return injectedCode(readWhole(procFd, "environ", kMaxEnvironment), readWhole(procFd, "status", kMaxStatus),
                        readWhole(procFd, "maps", kMaxMaps), own);
}

}  // namespace quorrin::xpc
