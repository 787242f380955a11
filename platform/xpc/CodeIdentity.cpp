#include "platform/xpc/CodeIdentity.hpp"

#include "platform/core/PlistGuard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quorrin::xpc {

namespace {

constexpr off_t kMaxRecordSize = 1024 * 1024;
constexpr std::size_t kMaxCacheEntries = 64;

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
    for (;;) {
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
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

}  // namespace

std::expected<std::vector<RecordedIdentity>, std::string> readIdentityRecord(const std::string& bundlePath) {
    std::string path = bundlePath + "/" + kIdentityRecordPath;
    // Never blocks: a FIFO in the record's place is refused by the regular-file check.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected("cannot open " + path);
    FdCloser closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(path + " is not a regular file");
    if (st.st_size > kMaxRecordSize) return std::unexpected(path + " is too large");
    FileKey key = keyOf(st);
    {
        std::lock_guard lock(caches().lock);
        auto it = caches().records.find(bundlePath);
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
    caches().records[bundlePath] = {key, *record};
    return record;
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
    FileKey key = keyOf(before);
    {
        std::lock_guard lock(caches().lock);
        auto it = caches().hashes.find(key);
        if (it != caches().hashes.end()) return it->second;
    }
    // Hashed on a thread of its own: OpenSSL's per-thread state is released when that
    // thread ends, here, rather than when a connection's long-lived thread does.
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

PeerIdentity identifyExecutable(int fd, const std::string& path) {
    PeerIdentity identity;
    identity.executablePath = path;
    auto location = enclosingBundle(path);
    if (!location) return identity;
    auto record = readIdentityRecord(location->bundlePath);
    if (!record) return identity;
    auto entry = std::find_if(record->begin(), record->end(),
                              [&](const RecordedIdentity& r) { return r.path == location->relativePath; });
    if (entry == record->end()) return identity;
    auto hash = contentHash(fd);
    if (!hash || *hash != entry->sha256) return identity;
    identity.identifier = entry->identifier;
    identity.teamIdentifier = entry->teamIdentifier;
    identity.recorded = true;
    return identity;
}

PeerIdentity identifyPeer(int socketFd, int* executableErrno) {
    auto fail = [&](PeerIdentity identity, int error) {
        if (executableErrno) *executableErrno = error;
        return identity;
    };
    PeerIdentity base;
    struct ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0)
        return fail(base, ESRCH);
    base.uid = cred.uid;
    base.pid = cred.pid;

    // A descriptor for the peer process itself, so that a pid reused after the peer exited
    // is not taken for the peer (kernels without it: best effort on the pid alone).
    int pidfd = -1;
    length = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) pidfd = -1;
    FdCloser pidfdCloser{pidfd};

    std::string exeLink = "/proc/" + std::to_string(cred.pid) + "/exe";
    int exe = ::open(exeLink.c_str(), O_RDONLY | O_CLOEXEC);
    if (exe < 0) return fail(base, errno);
    FdCloser exeCloser{exe};
    std::string path = readLink(exeLink);
    if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0) return fail(base, ESRCH);
    if (path.empty()) return fail(base, ENOENT);

    PeerIdentity identity;
    // An executable replaced on disk since it started shows as "<path> (deleted)"; it is
    // then not the file the bundle records.
    if (path.ends_with(" (deleted)")) {
        identity.executablePath = path;
    } else {
        identity = identifyExecutable(exe, path);
    }
    identity.uid = base.uid;
    identity.pid = base.pid;
    return fail(identity, 0);
}

std::optional<PeerIdentity> recordedServer(const std::string& serviceName) {
    auto location = enclosingBundle(readLink("/proc/self/exe"));
    if (!location) return std::nullopt;
    auto record = readIdentityRecord(location->bundlePath);
    if (!record) return std::nullopt;
    for (const auto& entry : *record) {
        if (std::find(entry.machServices.begin(), entry.machServices.end(), serviceName) == entry.machServices.end())
            continue;
        std::string path = location->bundlePath + "/" + entry.path;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        FdCloser closer{fd};
        auto hash = contentHash(fd);
        if (!hash || *hash != entry.sha256) return std::nullopt;
        PeerIdentity identity;
        identity.executablePath = path;
        identity.identifier = entry.identifier;
        identity.teamIdentifier = entry.teamIdentifier;
        identity.recorded = true;
        return identity;
    }
    return std::nullopt;
}

}  // namespace quorrin::xpc
