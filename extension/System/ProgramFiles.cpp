/*
 * Tells which known program a file is, starting from a descriptor, a process or a path. The
 * constructor turns paths into entries holding a file key, a build id and content samples, and
 * `learnHeld` adds more later. Lookups end in `describe`, which tries the remembered answers, then
 * the installed programs' inodes, and only then reads the file; `describePath` comes before it to
 * settle what it can without opening the file for reading. `known_`, `seen_` and `fuse_` are
 * shared under `lock_`, which is let go around the file reads made for a lookup.
 */
#include "extension/System/ProgramFiles.hpp"

#include "extension/System/ElfFile.hpp"
#include "extension/System/Provenance.hpp"

#include <elf.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

namespace quorrin {
namespace {

#ifndef FUSE_SUPER_MAGIC
constexpr long FUSE_SUPER_MAGIC = 0x65735546;
#endif

// Files seen, at most; past that the record starts anew.
constexpr std::size_t seenLimit = 8192;
// The blocks of a known program's content that are compared, and their size.
constexpr std::size_t sampleCount = 48;
constexpr std::size_t sampleSize = 4096;

using elf::readAt;
using elf::segmentsOf;

// Two characters a byte, high half first: 0xaf gives "af".
std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Opening this path opens the very file `fd` holds, even if its name has since been given to
// another file.
std::string throughProc(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Owns a descriptor and closes it on leaving scope; a negative one stands for none and is not
// closed. Copies are forbidden because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

// Mixes in all five fields that Key's equality compares, one after the other, so that two states
// of one inode usually land in different buckets.
std::size_t ProgramFiles::KeyHash::operator()(const Key& k) const {
    std::size_t h = std::hash<std::uint64_t>()(k.inode);
    for (std::uint64_t v : {static_cast<std::uint64_t>(k.device), static_cast<std::uint64_t>(k.size),
                            static_cast<std::uint64_t>(k.modified), static_cast<std::uint64_t>(k.changed)})
        h = h * 1099511628211ull ^ std::hash<std::uint64_t>()(v);
    return h;
}

// Both times become one count of nanoseconds: 2 s and 5 ns give 2000000005. A write or a change of
// attributes moves the change time, so the file gets a new key and an earlier answer in `seen_` no
// longer applies to it.
ProgramFiles::Key ProgramFiles::keyOf(const struct stat& st) {
    return Key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec,
               st.st_ctim.tv_sec * 1'000'000'000ll + st.st_ctim.tv_nsec};
}

// Walks the notes of each PT_NOTE segment until one is a GNU build id. A segment that is too large
// or cannot be read is passed over, not taken as a failure of the file.
std::optional<std::string> ProgramFiles::buildID(int fd) {
    auto segments = segmentsOf(fd);
    if (!segments) return std::nullopt;
    for (const auto& s : *segments) {
        if (s.type != PT_NOTE || s.size > 16384) continue;
        std::vector<unsigned char> notes(s.size);
        if (!readAt(fd, notes.data(), notes.size(), static_cast<off_t>(s.offset))) continue;
        // namesz, descsz, type; the name and the description each padded to 4 bytes.
        for (std::size_t at = 0; at + 12 <= notes.size();) {
            std::uint32_t nameSize, descSize, type;
            std::memcpy(&nameSize, &notes[at], 4);
            std::memcpy(&descSize, &notes[at + 4], 4);
            std::memcpy(&type, &notes[at + 8], 4);
            const std::size_t name = at + 12;
            // Sizes are rounded up to a multiple of 4: with a name of 4 bytes and a description of
            // 20, a note at 0 has its name at 12, its description at 16 and the next note at 36.
            const std::size_t desc = name + ((static_cast<std::size_t>(nameSize) + 3) & ~std::size_t{3});
            const std::size_t next = desc + ((static_cast<std::size_t>(descSize) + 3) & ~std::size_t{3});
            // The sizes come from the file, so they are checked before anything is read at the
            // offsets made from them; `desc < name` catches a sum that wrapped. A bad note ends
            // this segment only, as where the next one starts is then unknown.
            if (nameSize > notes.size() || descSize > notes.size() || next > notes.size() || desc < name) break;
            // The 4 bytes are "GNU" and its terminating zero, which is compared too.
            if (type == NT_GNU_BUILD_ID && nameSize == 4 && std::memcmp(&notes[name], "GNU", 4) == 0 && descSize > 0)
                return hex(&notes[desc], descSize);
            at = next;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ProgramFiles::interpreterOf(int fd) { return elf::interpreterOf(fd); }

namespace {

// True only when the digest was made and fills the 32 bytes, so a failed one is never compared.
bool digestOfBlock(const char* bytes, std::size_t size, std::array<unsigned char, 32>& out) {
    unsigned int length = 0;
    return EVP_Digest(bytes, size, out.data(), &length, EVP_sha256(), nullptr) == 1 && length == out.size();
}

// Whether every byte of the block is the same (zeros of padding): such a block says nothing of
// which file it is in.
bool uniform(const char* bytes, std::size_t size) {
    return size == 0 || std::all_of(bytes, bytes + size, [&](char c) { return c == bytes[0]; });
}

// A candidate is compared with a known program only within these sizes.
bool sizeNear(off_t size, off_t known) { return size >= known - known / 8 && size <= 2 * known + (1 << 20); }

}  // namespace

// Gives the digests `sameContent` compares later. A failed read or digest gives no samples at all
// instead of a partial set, and an entry without samples matches no content.
std::vector<ProgramFiles::Sample> ProgramFiles::samplesOf(int fd, off_t size) {
    std::vector<Sample> out;
    if (size <= 0) return out;
    // Rounded up so that a short last block counts: 10000 bytes make 3 blocks, the last of 1808
    // bytes.
    const std::uint64_t blocks = (static_cast<std::uint64_t>(size) + sampleSize - 1) / sampleSize;
    std::vector<std::uint64_t> chosen;
    // A program of at most 48 blocks is sampled whole; drawing is for larger ones.
    if (blocks <= sampleCount) {
        for (std::uint64_t b = 0; b < blocks; ++b) chosen.push_back(b);
    } else {
        std::random_device device;
        std::mt19937_64 draw((static_cast<std::uint64_t>(device()) << 32) ^ device());
        std::uniform_int_distribution<std::uint64_t> block(0, blocks - 1);
        // The set drops repeated draws and hands the blocks over in rising order of offset.
        std::set<std::uint64_t> drawn;
        // Distinct blocks, in a bounded number of draws.
        for (std::size_t tries = 0; drawn.size() < sampleCount && tries < 16 * sampleCount; ++tries)
            drawn.insert(block(draw));
        chosen.assign(drawn.begin(), drawn.end());
    }
    std::vector<char> bytes(sampleSize);
    for (std::uint64_t b : chosen) {
        Sample sample;
        sample.at = static_cast<off_t>(b * sampleSize);
        sample.length = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(sampleSize), size - sample.at));
        if (!readAt(fd, bytes.data(), sample.length, sample.at)) return {};
        // Left out here, so an entry may hold fewer than `sampleCount` samples; `sameContent`
        // works from the number really kept.
        if (uniform(bytes.data(), sample.length)) continue;
        if (!digestOfBlock(bytes.data(), sample.length, sample.digest)) return {};
        out.push_back(sample);
    }
    return out;
}

// Looks in the candidate for the known program's blocks at their original offsets. The size is
// tested first, so a file far from it costs no read: for a known program of 8 MiB, sizes from 7 to
// 17 MiB go on.
bool ProgramFiles::sameContent(int fd, off_t size, const Entry& known) {
    const std::size_t count = known.samples.size();
    if (count == 0 || !sizeNear(size, known.key.size)) return false;
    // Three quarters, rounded up: 36 of 48 samples, 4 of 5, 1 of 1.
    const std::size_t needed = (3 * count + 3) / 4;
    std::size_t same = 0, other = 0;
    std::vector<char> bytes(sampleSize);
    std::array<unsigned char, 32> digest{};
    for (const Sample& sample : known.samples) {
        // A block that would pass the candidate's end, or that cannot be read, counts as
        // different.
        const bool matches = sample.at + static_cast<off_t>(sample.length) <= size &&
                             readAt(fd, bytes.data(), sample.length, sample.at) &&
                             digestOfBlock(bytes.data(), sample.length, digest) && digest == sample.digest;
        // Stops as soon as the outcome is settled: with 48 samples, at the 36th match or at the
        // 13th difference, since 35 left could not reach 36.
        if (matches ? ++same >= needed : ++other > count - needed) break;
    }
    return same >= needed;
}

// Status, build id and samples all come from the one descriptor. An entry may end up with neither
// build id nor samples; it can then be matched by its inode alone.
std::optional<ProgramFiles::Entry> ProgramFiles::entryOf(int fd, const std::string& name, bool loader) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Entry e;
    e.name = name;
    e.loader = loader;
    e.key = keyOf(st);
    e.buildID = buildID(fd);
    e.samples = samplesOf(fd, st.st_size);
    return e;
}

// The caller holds `lock_`, except the constructor, whose object no other thread has yet. A file
// already there under the same name is not added again; under another name it gets its own entry.
void ProgramFiles::addLocked(Entry entry) {
    for (const auto& k : known_)
        if (k.key == entry.key && k.name == entry.name) return;
    if (entry.learned) {
        // Only learned entries count toward the limit and only they are dropped. New entries go at
        // the end, so the first learned one found is the oldest: with 64 there, the next pushes
        // that one out.
        const auto learned = std::count_if(known_.begin(), known_.end(), [](const Entry& k) { return k.learned; });
        if (static_cast<std::size_t>(learned) >= learnedLimit)
            known_.erase(std::find_if(known_.begin(), known_.end(), [](const Entry& k) { return k.learned; }));
    }
    // What was found of files since may change with it.
    seen_.clear();
    known_.push_back(std::move(entry));
}

ProgramFiles::ProgramFiles(const std::vector<Known>& known, std::string procRoot) : procRoot_(std::move(procRoot)) {
    for (const auto& k : known) {
        // O_NONBLOCK keeps a FIFO at this path from blocking the start; `entryOf` then turns it
        // down as no regular file.
        Fd fd(::open(k.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd) continue;
        if (auto e = entryOf(fd.get(), k.name, k.loader)) addLocked(std::move(*e));
    }
}

// Only lists candidate paths, without checking that they exist: the constructor leaves out those
// it cannot open. The order counts, since `describe` gives the first entry whose inode matches.
std::vector<ProgramFiles::Known> ProgramFiles::installed(const std::vector<std::string_view>& interpreters,
                                                        std::string_view searchPath) {
    std::vector<Known> out;
    std::set<std::string> folders;
    // `<=` lets the last part be handled even when empty; `at` then moves past the end and the
    // loop stops. "/a:/b" gives parts at 0 and 3, then `at` is 6.
    for (std::size_t at = 0; at <= searchPath.size();) {
        auto end = searchPath.find(':', at);
        if (end == std::string_view::npos) end = searchPath.size();
        const std::string folder(searchPath.substr(at, end - at));
        at = end + 1;
        // Relative folders would depend on this program's own working folder. A folder listed
        // twice is taken at its first place.
        if (folder.empty() || folder.front() != '/' || !folders.insert(folder).second) continue;
        for (auto name : interpreters) out.push_back(Known{std::string(name), folder + "/" + std::string(name), false});
    }
    // The dynamic loader: the interpreter the system's shell names, and its usual places.
    std::vector<std::string> loaders{"/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
                                     "/lib/ld-linux-aarch64.so.1", "/lib/aarch64-linux-gnu/ld-linux-aarch64.so.1",
                                     "/lib/ld-linux.so.2", "/lib/i386-linux-gnu/ld-linux.so.2"};
    for (const char* shell : {"/bin/sh", "/usr/bin/env"}) {
        Fd fd(::open(shell, O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        if (auto interpreter = interpreterOf(fd.get())) loaders.push_back(*interpreter);
    }
    // The same loader reached by several of these paths has one key and one name, so `addLocked`
    // keeps it once.
    for (auto& path : loaders) out.push_back(Known{"ld.so", std::move(path), true});
    return out;
}

std::shared_ptr<ProgramFiles> ProgramFiles::live(const std::vector<std::string_view>& interpreters) {
    std::string searchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    // The PATH folders go first and so take precedence; the usual ones are still searched when
    // PATH is unset or lacks them.
    if (const char* path = std::getenv("PATH")) searchPath = std::string(path) + ":" + searchPath;
    return std::make_shared<ProgramFiles>(installed(interpreters, searchPath));
}

// Goes from cheapest to dearest: the remembered answer, the inode of an installed program, then
// build ids and samples. `fd` must be readable and `st` must be its status, as the answer is kept
// under the key made from `st`.
ProgramFile ProgramFiles::describe(int fd, const struct stat& st) const {
    const Key key = keyOf(st);
    std::vector<const Entry*> sameSize;
    {
        std::unique_lock g(lock_);
        if (auto it = seen_.find(key); it != seen_.end()) {
            // Who wrote it is read again: a mark kept in root's record (a filesystem without
            // the attribute) changes nothing the key holds.
            ProgramFile found = it->second;
            // The provenance read touches the file and may take time, so other lookups are not
            // made to wait for it.
            g.unlock();
            found.madeBy = provenance_ ? provenance_->of(fd) : std::nullopt;
            return found;
        }
        for (const auto& k : known_) {
            if (!k.learned && k.key.device == key.device && k.key.inode == key.inode)
                return seen_[key] = ProgramFile{k.name, k.loader, false};
        }
    }
    // Read without the lock: the known programs only ever grow, and are copied for that.
    std::vector<Entry> known;
    {
        std::lock_guard g(lock_);
        known = known_;
    }
    ProgramFile found;
    const auto madeBy = provenance_ ? provenance_->of(fd) : std::nullopt;
    const auto id = buildID(fd);
    for (const auto& k : known) {
        if (k.learned && st.st_uid == 0) continue;
        const bool sameBuild = id && k.buildID && *id == *k.buildID;
        // Samples are read only when the build id did not settle the matter.
        const bool content = !sameBuild && sameContent(fd, st.st_size, k);
        if (sameBuild || content) {
            // A build match alone keeps looking, so a later entry can replace it: a tool's program
            // bundled with bun first matches bun's build, then its own learned samples, and ends
            // up with the tool's name.
            found = ProgramFile{k.name, k.loader, false};
            // A loader's copy is a loader whatever else it matches; a tool's program (learned)
            // is told before the interpreter whose build it may share.
            if (k.loader || content) break;
        }
    }
    // Set after the loop because each match replaces `found` whole.
    found.madeBy = madeBy;
    std::lock_guard g(lock_);
    if (seen_.size() >= seenLimit) seen_.clear();
    seen_[key] = found;
    return found;
}

// Three outcomes: `unread` when there is no status to be had, an empty answer for what is no
// regular file, and otherwise what `describe` finds.
ProgramFile ProgramFiles::ofDescriptor(int fd) const {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return ProgramFile{std::nullopt, false, true};
    if (!S_ISREG(st.st_mode)) return ProgramFile{};
    return describe(fd, st);
}

ProgramFile ProgramFiles::describePath(const std::string& path) const {
    // Found without opening it for reading (no open of a FIFO, no server asked to open it).
    Fd at(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0) return ProgramFile{std::nullopt, false, true};
    if (!S_ISREG(st.st_mode)) return ProgramFile{};
    {
        // An installed program is recognised by inode alone, before the filesystem is asked about
        // or the file opened for reading.
        std::lock_guard g(lock_);
        for (const auto& k : known_)
            if (!k.learned && k.key.device == st.st_dev && k.key.inode == st.st_ino)
                return ProgramFile{k.name, k.loader, false};
    }
    bool fuse = false;
    {
        std::unique_lock g(lock_);
        auto it = fuse_.find(st.st_dev);
        if (it == fuse_.end()) {
            // `fstatfs` may block, so it runs without the lock. Two threads may both ask about a
            // new device; each then stores its answer.
            g.unlock();
            struct statfs fs {};
            // A failed call counts as FUSE, so the file is reported unread instead of being
            // opened.
            fuse = ::fstatfs(at.get(), &fs) != 0 || fs.f_type == static_cast<decltype(fs.f_type)>(FUSE_SUPER_MAGIC);
            g.lock();
            fuse_[st.st_dev] = fuse;
        } else {
            fuse = it->second;
        }
    }
    if (fuse) return ProgramFile{std::nullopt, false, true};
    // Opened through the held descriptor, not by `path` again, which may name another file by now.
    Fd fd(::open(throughProc(at.get()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat again {};
    if (!fd || ::fstat(fd.get(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)
        return ProgramFile{std::nullopt, false, true};
    // The newer status is passed on: size and times may have moved since the first one, and the
    // key must fit the file about to be read.
    return describe(fd.get(), again);
}

// The kernel's `exe` link leads to the running file even when its name has been deleted or
// replaced.
ProgramFile ProgramFiles::ofProcess(pid_t pid) const {
    if (pid <= 0) return ProgramFile{std::nullopt, false, true};
    return describePath(procRoot_ + "/" + std::to_string(pid) + "/exe");
}

// A path with a zero byte is refused because `c_str()` would cut it there and name another file.
// For process 42, "/usr/bin/node" gives "/proc/42/root/usr/bin/node" and "a.js" gives
// "/proc/42/cwd/a.js".
std::string ProgramFiles::throughProcess(pid_t pid, std::string_view path) const {
    if (pid <= 0 || path.empty() || path.find('\0') != std::string_view::npos) return {};
    return procRoot_ + "/" + std::to_string(pid) + (path.front() == '/' ? "/root" : "/cwd/") + std::string(path);
}

ProgramFile ProgramFiles::atPath(pid_t pid, std::string_view path) const {
    const std::string through = throughProcess(pid, path);
    if (through.empty()) return ProgramFile{std::nullopt, false, true};
    return describePath(through);
}

// Takes no lock, and `describe` reads the pointer without one: call it before other threads look
// files up.
void ProgramFiles::useProvenance(std::shared_ptr<const Provenance> provenance) { provenance_ = std::move(provenance); }

// `realpath` writes up to PATH_MAX bytes, its ending zero included, hence the buffer's size.
std::string ProgramFiles::resolvedPath(pid_t pid, std::string_view path) const {
    const std::string through = throughProcess(pid, path);
    char real[PATH_MAX];
    if (through.empty() || !::realpath(through.c_str(), real)) return {};
    return real;
}

std::optional<std::pair<dev_t, ino_t>> ProgramFiles::fileAt(pid_t pid, std::string_view path) const {
    const std::string through = throughProcess(pid, path);
    struct stat st {};
    if (through.empty() || ::stat(through.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// O_PATH needs no right to read the file, and the descriptor keeps the file reachable once the
// process is gone.
int ProgramFiles::holdProgram(pid_t pid) const {
    if (pid <= 0) return -1;
    return ::open((procRoot_ + "/" + std::to_string(pid) + "/exe").c_str(), O_PATH | O_CLOEXEC);
}

// `learnHeld` does not close what it is given, so `at` does; a -1 is passed on and refused there.
void ProgramFiles::learn(pid_t pid, const std::string& name) {
    Fd at(holdProgram(pid));
    learnHeld(at.get(), name);
}

// Ignores what it cannot learn, without telling the caller. `held` stays the caller's to close.
void ProgramFiles::learnHeld(int held, const std::string& name) {
    struct stat st {};
    if (held < 0 || ::fstat(held, &st) != 0 || !S_ISREG(st.st_mode)) return;
    {
        std::lock_guard g(lock_);
        // Spares the reads when nothing changed since; a file rewritten in place has a new key and
        // is learned again.
        for (const auto& k : known_)
            if (k.key == keyOf(st) && k.name == name) return;
        if (auto it = fuse_.find(st.st_dev); it != fuse_.end() && it->second) return;
    }
    const int flags = ::fcntl(held, F_GETFL);
    // O_PATH must be tested apart: such a descriptor shows the same access mode as O_RDONLY, yet
    // reads through it fail.
    const bool readable = flags >= 0 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_WRONLY;
    const Fd reopened(readable ? -1 : ::open(throughProc(held).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!readable && !reopened) return;
    auto entry = entryOf(readable ? held : reopened.get(), name, false);
    // The entry must describe the file that was held, not another one reached by opening again.
    if (!entry || entry->key.device != st.st_dev || entry->key.inode != st.st_ino) return;
    // A tool's program is known by its content alone: a build id names the runtime it was
    // made with (a program bundled with bun has bun's), not the tool.
    entry->buildID.reset();
    entry->learned = true;
    // The lock was let go during the reads, so another thread may have added the same program;
    // `addLocked` looks for it once more.
    std::lock_guard g(lock_);
    addLocked(std::move(*entry));
}

}  // namespace quorrin
