#include "extension/Kernel/linux/ProvenanceWatch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "extension/Kernel/linux/GroupOrder.hpp"
#include "extension/System/Provenance.hpp"

namespace quorrin::es::kernel {
namespace {

// What the group hears: each write (its writer named), and each last close after one.
constexpr std::uint64_t kWrites = FAN_MODIFY | FAN_CLOSE_WRITE;

// Whether `pid` names a kernel thread (a worker closing what a ring held, say), or no process
// this program can see (0: one of a namespace it does not see into).
bool kernelsOwn(pid_t pid) {
    if (pid <= 0) return true;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<char, 1024> text;
    const ssize_t n = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (n <= 0) return false;
    // The ninth field, past the name in parentheses: the process's flags.
    const std::string_view line(text.data(), static_cast<std::size_t>(n));
    const auto name = line.rfind(')');
    if (name == std::string_view::npos) return false;
    std::size_t at = name + 1;
    for (int field = 3; field <= 9 && at < line.size(); ++field) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return false;
        if (field == 9) {
            constexpr unsigned long kernelThread = 0x00200000;  // PF_KTHREAD
            return (std::strtoul(line.data() + at, nullptr, 10) & kernelThread) != 0;
        }
        at = line.find(' ', at);
    }
    return false;
}

}  // namespace

ProvenanceWatch::ProvenanceWatch(std::shared_ptr<Provenance> provenance, ToolOf toolOf, Options options)
    : provenance_(std::move(provenance)), toolOf_(std::move(toolOf)), options_(std::move(options)), self_(::getpid()) {}

ProvenanceWatch::ProvenanceWatch(std::shared_ptr<Provenance> provenance, ToolOf toolOf)
    : ProvenanceWatch(std::move(provenance), std::move(toolOf), Options{}) {}

ProvenanceWatch::~ProvenanceWatch() { stop(); }

bool ProvenanceWatch::start(std::string& why, int kept) {
    if (kept >= 0) {
        // Marked by the earlier instance as its runs required; which filesystems is not
        // known here, so the first `watch` adds its marks to them without flushing any.
        const int flags = ::fcntl(kept, F_GETFL);
        if (flags >= 0) ::fcntl(kept, F_SETFL, flags | O_NONBLOCK);
        ::fcntl(kept, F_SETFD, FD_CLOEXEC);
        group_ = kept;
        adopted_ = active_ = true;
        // The files it let go while open are heard again: which they are is not known here.
        ::fanotify_mark(group_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    }
    // No event may be lost to a full queue: a write missed is a file a run wrote unmarked.
    if (group_ < 0) group_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                             O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NOATIME);
    if (group_ < 0) group_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                                             O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (group_ < 0) {
        why = std::strerror(errno);
        return false;
    }
    group_ = placeGroup(group_, GroupRank::notification);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        why = std::strerror(errno);
        ::close(group_);
        group_ = -1;
        adopted_ = active_ = false;
        return false;
    }
    reader_ = std::thread([this] {
        std::array<pollfd, 2> fds{pollfd{group_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
        for (;;) {
            // Writes waiting for their writer to be known are looked at again shortly.
            bool waiting = false;
            {
                std::lock_guard g(lock_);
                waiting = !pending_.empty();
            }
            const int ready = ::poll(fds.data(), fds.size(), waiting ? 10 : -1);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents || (ready == 0 && waiting)) {
                // Its own reads look again only at the writes whose writer is known for good
                // by now (one look each): the others wait for the process events or a flush.
                std::lock_guard g(lock_);
                readLocked();
                retryLocked(false);
            }
        }
    });
    return true;
}

int ProvenanceWatch::descriptor() const {
    std::lock_guard g(lock_);
    return group_;
}

void ProvenanceWatch::stop(bool leaveMarks) {
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard g(lock_);
    if (!leaveMarks) unmarkLocked();
    unsettled_.clear();
    for (const auto& p : pending_) ::close(p.fd);
    pending_.clear();
    pendingFiles_.clear();
    pendingCount_ = 0;
    if (group_ >= 0) ::close(group_);
    if (wake_ >= 0) ::close(wake_);
    group_ = wake_ = -1;
}

bool ProvenanceWatch::behind() const {
    // In the order a write goes through: queued, being read, waiting for its writer. Each is
    // set before the one before it is cleared, so a write is always seen in one of them.
    const int group = group_;
    if (group < 0) return false;
    pollfd queued{group, POLLIN, 0};
    if (::poll(&queued, 1, 0) > 0 && (queued.revents & POLLIN)) return true;
    return reading_.load() || pendingCount_.load() > 0;
}

bool ProvenanceWatch::watching() const {
    std::lock_guard g(lock_);
    return active_;
}

void ProvenanceWatch::watch(const std::vector<std::string>& folders, bool everyWrite) {
    std::set<dev_t> wanted;
    std::vector<std::string> at;
    for (const auto& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !wanted.insert(st.st_dev).second) continue;
        at.push_back(folder);
    }
    std::lock_guard g(lock_);
    if (group_ < 0) return;
    if (everyWrite != everyWrite_ && active_ && wanted == filesystems_) {
        // The same filesystems: the writes themselves heard, or no longer.
        for (const auto& folder : folders_)
            ::fanotify_mark(group_, (everyWrite ? FAN_MARK_ADD : FAN_MARK_REMOVE) | FAN_MARK_FILESYSTEM, FAN_MODIFY,
                            AT_FDCWD, folder.c_str());
    }
    everyWrite_ = everyWrite;
    if (adopted_ && !at.empty()) {
        // Taken back: the earlier instance's marks stay while these are added, so that no
        // write falls between.
        adopted_ = false;
        filesystems_ = std::move(wanted);
        folders_ = std::move(at);
        markLocked();
        return;
    }
    adopted_ = false;
    if (wanted == filesystems_ && active_ == !at.empty()) return;
    unmarkLocked();
    filesystems_ = std::move(wanted);
    folders_ = std::move(at);
    markLocked();
}

void ProvenanceWatch::pause() {
    {
        std::lock_guard g(lock_);
        adopted_ = false;
        unmarkLocked();
    }
    settleClosed();
}

void ProvenanceWatch::settleClosed() {
    std::map<FileKey, Handle> files;
    std::vector<std::string> folders;
    {
        std::lock_guard g(lock_);
        // Every close queued so far first.
        readLocked();
        files.swap(unsettled_);
        folders = folders_;
    }
    if (files.empty()) return;
    // A file is opened again by its handle through a folder of its filesystem (opened for
    // reading: the kernel takes no other).
    std::vector<int> mounts;
    for (const auto& folder : folders)
        if (const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); at >= 0)
            mounts.push_back(at);
    for (const auto& [key, handle] : files) {
        struct {
            file_handle header;
            unsigned char bytes[MAX_HANDLE_SZ];
        } h{};
        h.header.handle_type = handle.type;
        h.header.handle_bytes = static_cast<unsigned>(handle.bytes.size());
        std::copy(handle.bytes.begin(), handle.bytes.end(), h.header.f_handle);
        for (int mount : mounts) {
            const int fd = ::open_by_handle_at(mount, &h.header, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) continue;
            struct stat st {};
            const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FileKey{st.st_dev, st.st_ino} == key;
            if (same && provenance_->settle(fd) && options_.marked) {
                std::lock_guard g(lock_);
                options_.marked(fd);
            }
            ::close(fd);
            if (same) break;
        }
    }
    for (int mount : mounts) ::close(mount);
}

void ProvenanceWatch::resume() {
    std::lock_guard g(lock_);
    // A run may be starting: its writes are heard from now on.
    if (active_ && !everyWrite_)
        for (const auto& folder : folders_)
            ::fanotify_mark(group_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_MODIFY, AT_FDCWD, folder.c_str());
    everyWrite_ = true;
    if (!active_) markLocked();
}

void ProvenanceWatch::unmarkLocked() {
    if (group_ < 0 || !active_) return;
    // What the marks being removed reported first.
    readLocked();
    ::fanotify_mark(group_, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
    // The files whose writes were let go while open.
    ::fanotify_mark(group_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    quieted_.clear();
    active_ = false;
}

void ProvenanceWatch::markLocked() {
    if (group_ < 0) return;
    for (const auto& folder : folders_)
        if (::fanotify_mark(group_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, everyWrite_ ? kWrites : FAN_CLOSE_WRITE,
                            AT_FDCWD, folder.c_str()) == 0)
            active_ = true;
}

void ProvenanceWatch::readQueued() {
    std::lock_guard g(lock_);
    readLocked();
    retryLocked(false);
}

bool ProvenanceWatch::mayStillMark(const std::vector<std::pair<dev_t, ino_t>>& files) {
    std::lock_guard g(lock_);
    readLocked();
    retryLocked(false);
    return std::any_of(files.begin(), files.end(), [&](const FileKey& file) { return pendingFiles_.contains(file); });
}

void ProvenanceWatch::flush() {
    std::lock_guard g(lock_);
    readLocked();
    retryLocked(true);
}

bool ProvenanceWatch::changedSince(const struct stat& file, std::uint64_t runStartTicks) {
    // The change time is the wall clock's; a process's start, ticks of the boot clock.
    timespec wall {}, boot {};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return true;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return true;
    const auto seconds = [](const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; };
    const double bootedAt = seconds(wall) - seconds(boot);
    const double changedAfterBoot = seconds(file.st_ctim) - bootedAt;
    const double runStart = static_cast<double>(runStartTicks) / static_cast<double>(ticks);
    // A tick's rounding and the two clocks' reading, and no more, are given to the change.
    constexpr double slack = 0.02;
    return changedAfterBoot + slack >= runStart;
}

void ProvenanceWatch::markLocked(int fd, const WriterRun& run, bool closed) {
    struct stat st {};
    if (run.startTicks && ::fstat(fd, &st) == 0 && !changedSince(st, *run.startTicks)) {
        unchanged_.fetch_add(1);
        return;
    }
    bool changed = false;
    if (provenance_->mark(fd, run.tool, &changed, closed)) {
        marked_.fetch_add(1);
        // Lines kept at its close: settled once no run is left.
        if (closed && unsettled_.size() < unsettledLimit && ::fstat(fd, &st) == 0 &&
            !unsettled_.contains(FileKey{st.st_dev, st.st_ino}) &&
            ::fgetxattr(fd, Provenance::linesAttribute, nullptr, 0) > 0) {
            struct {
                file_handle header;
                unsigned char bytes[MAX_HANDLE_SZ];
            } h{};
            h.header.handle_bytes = MAX_HANDLE_SZ;
            int mount = 0;
            if (::name_to_handle_at(fd, "", &h.header, &mount, AT_EMPTY_PATH) == 0 &&
                h.header.handle_bytes <= MAX_HANDLE_SZ)
                unsettled_.emplace(FileKey{st.st_dev, st.st_ino},
                                   Handle{h.header.handle_type, std::vector<unsigned char>(
                                                                    h.header.f_handle,
                                                                    h.header.f_handle + h.header.handle_bytes)});
        }
        if (changed && options_.marked) options_.marked(fd);
    } else {
        failed_.fetch_add(1);
    }
}

void ProvenanceWatch::toldLocked(FileKey file) {
    if (!told_.insert(file).second) return;
    toldOrder_.push_back(file);
    if (toldOrder_.size() > toldLimit) {
        told_.erase(toldOrder_.front());
        toldOrder_.pop_front();
    }
}

bool ProvenanceWatch::settleLocked(const Pending& write, bool final, bool waited, Writers* writers) {
    // What is known of its writer, asked once for each writer of one read (again while its
    // run may still be among the process events unread).
    auto known = writers ? writers->find(write.writer) : Writers::iterator{};
    if (writers && known != writers->end() && !known->second.writer.run && !known->second.final) {
        writers->erase(known);
        known = writers->end();
    }
    const bool asked = writers && known != writers->end();
    const Writer writer = asked ? known->second.writer : toolOf_(write.writer, write.queuedAfter);
    const bool kernels = asked ? known->second.kernels : !writer.run && kernelsOwn(write.writer);
    if (writers && !asked) writers->emplace(write.writer, Known{writer, kernels, final});
    if (writer.run) {
        markLocked(write.fd, *writer.run, write.closed);
        toldLocked(write.file);
        return true;
    }
    // A process's run may be among the process events not applied yet.
    if (!final && !kernels) return false;
    if (!kernels && !writer.untold) {
        // Outside every run: the user's own write, never marked; a kernel thread's last close
        // after it is the user's too.
        if (write.wrote) toldLocked(write.file);
        if (waited) unknown_.fetch_add(1);
        return true;
    }
    // A kernel thread's last close after a write whose writer was told: that writer's.
    if (kernels && !write.wrote && told_.contains(write.file)) return true;
    // The same writer's next event of the same file (its close after its write) is that write's.
    if (lastUntold_ == std::pair{write.file, write.writer}) return true;
    lastUntold_ = {write.file, write.writer};
    const auto run = options_.newestRun ? options_.newestRun(write.fd) : std::nullopt;
    if (run) {
        credited_.fetch_add(1);
        markLocked(write.fd, *run, write.closed);
        toldLocked(write.file);
    } else {
        untold_.fetch_add(1);
    }
    if (options_.untold) options_.untold(write.fd, run ? std::optional(run->tool) : std::nullopt);
    return true;
}

void ProvenanceWatch::settledLocked(const Pending& write) {
    ::close(write.fd);
    if (auto it = pendingFiles_.find(write.file); it != pendingFiles_.end() && --it->second == 0) pendingFiles_.erase(it);
}

void ProvenanceWatch::retryLocked(bool eager) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(pending_, [&](const Pending& p) {
        // The process events are awaited as long as the other changes' are (a source that
        // lost some never catches up). Settled, the writer's run is known for good.
        const bool final = !options_.settled || options_.settled(p.readAt) || now - p.readAt >= pendingWait;
        if (!final && !eager) return false;
        if (!settleLocked(p, final, true)) return false;
        settledLocked(p);
        return true;
    });
    pendingCount_ = pending_.size();
}

OwnMounts::~OwnMounts() {
    if (mountinfo_ >= 0) ::close(mountinfo_);
}

bool OwnMounts::hold(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return true;
    if (ids_.contains(sx.stx_mnt_id)) return true;
    // Read (again) only when never read, or when the table changed since: the kernel then
    // flags the open file.
    if (mountinfo_ < 0) {
        mountinfo_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (mountinfo_ < 0) return true;
    } else {
        pollfd p{mountinfo_, POLLPRI, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLPRI | POLLERR))) return false;
    }
    std::string text;
    std::array<char, 16384> chunk;
    ::lseek(mountinfo_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(mountinfo_, chunk.data(), chunk.size())) > 0;)
        text.append(chunk.data(), static_cast<std::size_t>(n));
    if (text.empty()) return true;
    ids_.clear();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        ids_.insert(std::strtoull(text.c_str() + at, nullptr, 10));
        at = end + 1;
    }
    return ids_.contains(sx.stx_mnt_id);
}

void ProvenanceWatch::readLocked() {
    if (group_ < 0) return;
    alignas(fanotify_event_metadata) std::array<char, 8192> buffer;
    reading_ = true;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{reading_};
    // What this read finds was queued after the group was last found empty.
    const auto queuedAfter = emptyAt_;
    Writers writers;
    for (;;) {
        const auto before = std::chrono::steady_clock::now();
        const ssize_t n = ::read(group_, buffer.data(), buffer.size());
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) emptyAt_ = before;
            return;
        }
        const auto* md = reinterpret_cast<const fanotify_event_metadata*>(buffer.data());
        for (ssize_t left = n; FAN_EVENT_OK(md, left); md = FAN_EVENT_NEXT(md, left)) {
            if (md->vers != FANOTIFY_METADATA_VERSION) return;
            if (md->fd < 0) continue;
            const pid_t writer = static_cast<pid_t>(md->pid);
            struct stat st {};
            // A writer of no process this program sees (0), through a mount of another mount
            // namespace, is the machine's around a container this program runs in (or another
            // container's): none of its users', never credited to one of their runs. A kernel
            // thread closing what a ring held writes through the mount the file was opened on.
            if (writer == self_ || ::fstat(md->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                (writer == 0 && !ownMounts_.hold(md->fd))) {
                ::close(md->fd);
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            Pending write{md->fd, writer, now, queuedAfter, FileKey{st.st_dev, st.st_ino},
                          (md->mask & FAN_MODIFY) != 0, (md->mask & FAN_CLOSE_WRITE) != 0};
            // Closed: its next writes are heard again.
            if ((md->mask & FAN_CLOSE_WRITE) && quieted_.erase(write.file))
                ::fanotify_mark(group_, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_MODIFY, md->fd, nullptr);
            // Behind a write of the same file still waiting for its writer: a close after it is
            // told by it, once it is settled.
            const bool behindOne = pendingFiles_.contains(write.file);
            const bool final = !options_.settled || options_.settled(now);
            if (!behindOne && settleLocked(write, final, false, &writers)) {
                // Still open, its writer told: the file's other writes until it is closed tell
                // nothing more, and are not heard (each would cost its writer an event).
                if (!(md->mask & FAN_CLOSE_WRITE) && told_.contains(write.file) && quieted_.size() < quietedLimit &&
                    ::fanotify_mark(group_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK | FAN_MARK_IGNORED_SURV_MODIFY,
                                    FAN_MODIFY, md->fd, nullptr) == 0)
                    quieted_.insert(write.file);
                ::close(md->fd);
                continue;
            }
            // Its writer may have started a run whose events are not applied yet: kept until
            // they are (the oldest decided now when too many wait).
            if (pending_.size() >= pendingLimit) {
                settleLocked(pending_.front(), true, true);
                settledLocked(pending_.front());
                pending_.erase(pending_.begin());
            }
            pending_.push_back(write);
            ++pendingFiles_[write.file];
            pendingCount_ = pending_.size();
        }
    }
}

}  // namespace quorrin::es::kernel
