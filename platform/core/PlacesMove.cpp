/*
 * Moves a user's files from one folder layout to another within the same home folder, working from
 * directory descriptors rather than full paths. run(from, to) opens the home folder, locks it, has
 * a Mover go through the old folders in turn, then prunes those left empty. An entry goes from
 * moveAll to moveOne, which tries a rename; nameTaken and setAside take over when the name exists,
 * copyAcross when the filesystems differ. Results gather in one Report held by reference, and a
 * failure on one entry does not stop the others. The home descriptor and the Report must outlive
 * the Mover.
 */
#include "platform/core/PlacesMove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <optional>
#include <thread>

namespace quorrin {

namespace {

// A descriptor closed on leaving.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is set to -1 so that its destructor does not close the descriptor now held here.
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-assignment would close the descriptor and then keep nothing.
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // A second call does nothing, as fd_ is -1 after the first: copyAcross closes early this way
    // and the destructor finds nothing left to close.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Gives 0, or -1 with the reason in errno, which callers read at once: EEXIST for a name already
// taken, EXDEV for another filesystem. The kernel checks the name and renames in one step, so a
// file appearing in between is not overwritten.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE));
}

// Does the moves of one run. It borrows the home descriptor and the report, and closes only the
// descriptors it opens itself.
class Mover {
public:
    Mover(const std::string& home, int homeFd, PlacesMove::Report& report)
        : home_(home), homeFd_(homeFd), report_(report) {}

    // The folder at `path`, below the home folder, reached one component at a time without
    // following a link; made (0700) when `create` and absent. Nothing (and the problem
    // noted) for a link or anything but a folder; nothing, silently, when absent.
    Fd open(const std::string& path, bool create) {
        // The slash matters: with home "/home/u", the path "/home/u2/x" must not count as below
        // it. The home folder itself also takes the outside route.
        if (!path.starts_with(home_ + "/")) return openOutside(path, create);
        // A duplicate, because `current` is closed as the walk advances and homeFd_ must stay
        // open. The flock belongs to the open file shared by both, so closing the duplicate does
        // not release it.
        Fd current(::fcntl(homeFd_, F_DUPFD_CLOEXEC, 0));
        std::string reached = home_;
        for (const auto& name : Paths::components(path.substr(home_.size() + 1))) {
            reached += "/" + name;
            Fd next = step(current.get(), name, reached, create);
            if (!next.ok()) return {};
            current = std::move(next);
        }
        return current;
    }

    // Moves every entry of `fromDir` (at `fromPath`) chosen by `destination` (a folder, or
    // empty to leave the entry) into that folder.
    template <typename Destination>
    void moveAll(const std::string& fromPath, const Destination& destination) {
        Fd from = open(fromPath, false);
        if (!from.ok()) return;
        // The names are listed in full before the first move, since renaming entries while readdir
        // is still running leaves it unspecified which ones it returns.
        for (const auto& name : entries(from.get())) {
            const std::string to = destination(name);
            // The second test protects the file: a rename onto itself would fail with EEXIST,
            // nameTaken would find equal contents and unlink the only copy.
            if (to.empty() || to == fromPath) continue;
            struct stat st{};
            if (::fstatat(from.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            const std::string oldPath = fromPath + "/" + name;
            if (S_ISLNK(st.st_mode)) {
                note("lien laissé en place, non suivi", oldPath);
                continue;
            }
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
                note("ni fichier ni dossier : laissé en place", oldPath);
                continue;
            }
            Fd into = open(to, true);
            if (!into.ok()) continue;
            moveOne(from.get(), name, st, into.get(), to);
        }
    }

    // Removes the folder when empty, then each folder above it up to the home folder
    // (exclusive) that is left empty.
    void removeEmpty(const std::string& path) {
        if (!path.starts_with(home_ + "/")) return;
        auto names = Paths::components(path.substr(home_.size() + 1));
        // For "/home/u/Library/Logs" the first round removes "Logs" from "/home/u/Library", the
        // second removes "Library" from the home folder, and the list is then empty, so the home
        // folder is never a candidate.
        while (!names.empty()) {
            std::string parentPath = home_;
            for (std::size_t i = 0; i + 1 < names.size(); ++i) parentPath += "/" + names[i];
            Fd parent = parentPath == home_ ? Fd(::fcntl(homeFd_, F_DUPFD_CLOEXEC, 0)) : quietOpen(parentPath);
            if (!parent.ok()) return;
            // AT_REMOVEDIR leaves the test for emptiness to the kernel, so an entry added at the
            // last moment keeps its folder. The first failure ends the climb.
            if (::unlinkat(parent.get(), names.back().c_str(), AT_REMOVEDIR) != 0) return;  // not empty, gone, a link
            names.pop_back();
        }
    }

private:
    // Each problem once (a link at a new place stands in the way of every entry).
    void note(std::string what, std::string path) {
        PlacesMove::Problem p{std::move(what), std::move(path)};
        for (const auto& seen : report_.problems)
            if (seen == p) return;
        report_.problems.push_back(std::move(p));
    }

    // open() can only append problems, so cutting the list back to its former length drops what
    // this attempt noted and the clean-up adds nothing to the report.
    Fd quietOpen(const std::string& path) {
        const auto kept = report_.problems.size();
        Fd fd = open(path, false);
        report_.problems.resize(kept);
        return fd;
    }

    Fd step(int at, const std::string& name, const std::string& reached, bool create) {
        int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another program may have made the folder since the first
            // openat. The second openat has the same flags, so a link placed there is still
            // refused.
            if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
                note(std::string("dossier impossible à créer : ") + std::strerror(errno), reached);
                return {};
            }
            fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd >= 0) return Fd(fd);
        if (errno == ENOENT) return {};
        struct stat st{};
        // With O_DIRECTORY, Linux gives ENOTDIR for a link as for a plain file, so the entry
        // itself is examined to choose the message.
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            note("lien non suivi", reached);
        else
            note(std::string("pas un dossier utilisable : ") + std::strerror(errno), reached);
        return {};
    }

    // A folder outside the home folder (an XDG variable naming another place): its parent
    // as the variable names it, the last component without following a link.
    Fd openOutside(const std::string& path, bool create) {
        const auto slash = path.find_last_of('/');
        if (path.empty() || path[0] != '/' || slash == std::string::npos) return {};
        // "/data/x/conf" gives the parent "/data/x" and the last component "conf"; "/conf" gives
        // the parent "/".
        const std::string parentPath = slash == 0 ? "/" : path.substr(0, slash);
        Fd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A missing parent is built from the root down, one component at a time. Links are
        // followed here, as in the direct open above; only the last component goes through step().
        if (!parent.ok() && errno == ENOENT && create) {
            Fd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            Fd current = std::move(root);
            std::string reached;
            for (const auto& name : Paths::components(parentPath)) {
                reached += "/" + name;
                int fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                // The result of mkdirat is not tested: the second openat works if the folder now
                // exists, whoever made it, and otherwise supplies the error that is reported.
                if (fd < 0 && errno == ENOENT) {
                    ::mkdirat(current.get(), name.c_str(), 0700);
                    fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                }
                if (fd < 0) {
                    note(std::string("dossier impossible à créer : ") + std::strerror(errno), reached);
                    return {};
                }
                current = Fd(fd);
            }
            parent = std::move(current);
        }
        if (!parent.ok()) return {};
        return step(parent.get(), path.substr(slash + 1), path, create);
    }

    static std::vector<std::string> entries(int dirFd) {
        std::vector<std::string> out;
        // fdopendir takes over the descriptor it is given and closedir closes it, so it gets one
        // of its own. Opening "." again also gives a separate read position, which a duplicate
        // would share with dirFd.
        int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (copy < 0) return out;
        DIR* dir = ::fdopendir(copy);
        // On failure fdopendir has not taken the descriptor, so it must be closed by hand.
        if (!dir) {
            ::close(copy);
            return out;
        }
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(std::move(name));
        }
        ::closedir(dir);
        return out;
    }

    // The whole contents of a regular file, opened without following a link; nothing
    // otherwise.
    static std::optional<std::string> contents(int dirFd, const std::string& name) {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has taken the file's place; the
        // type check on the open descriptor then turns it away.
        Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.ok()) return std::nullopt;
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        std::string out;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // A read error discards what was read so far, so partial contents are neither compared
            // nor copied.
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    void moveOne(int fromDir, const std::string& name, const struct stat& st, int toDir, const std::string& toPath) {
        const std::string newPath = toPath + "/" + name;
        // A folder moves whole in this one rename, with all it contains. `st` is needed only
        // further down, when the rename cannot cross filesystems.
        if (renameNoReplace(fromDir, name.c_str(), toDir, name.c_str()) == 0) {
            report_.moved.push_back(newPath);
            return;
        }
        // Kept at once, because later calls may change errno.
        const int error = errno;
        if (error == ENOENT) return;  // moved by another run meanwhile
        if (error == EEXIST) {
            nameTaken(fromDir, name, toDir, toPath);
            return;
        }
        if (error != EXDEV) {
            note(std::string("déplacement impossible : ") + std::strerror(error), newPath);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            note("dossier sur un autre système de fichiers : laissé en place", newPath);
            return;
        }
        copyAcross(fromDir, name, st, toDir, toPath);
    }

    // A name taken at the new place: the same file contents there end a move done earlier;
    // other contents keep the old file aside.
    void nameTaken(int fromDir, const std::string& name, int toDir, const std::string& toPath) {
        const std::string newPath = toPath + "/" + name;
        // Zeroed, so that if fstatat fails the mode is not that of a regular file and the old file
        // is not removed.
        struct stat there{};
        if (::fstatat(toDir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode))
            note("lien à la nouvelle place, non suivi", newPath);
        // For a folder contents() gives nothing, so a folder whose name is taken is not merged but
        // goes aside whole.
        auto old = contents(fromDir, name);
        // `old` must be tested first: two empty optionals compare equal, and without the test an
        // unreadable old file could pass for a copy of an unreadable new one and be deleted.
        if (old && S_ISREG(there.st_mode) && contents(toDir, name) == old) {
            ::unlinkat(fromDir, name.c_str(), 0);
            return;
        }
        setAside(fromDir, name, toDir, toPath);
    }

    void setAside(int fromDir, const std::string& name, int toDir, const std::string& toPath) {
        for (int n = 1; n <= 1000; ++n) {
            // "a.json" becomes "a.json.library-old", then "a.json.library-old-2" if that is taken,
            // and so on up to "-1000".
            const std::string aside =
                name + PlacesMove::asideSuffix + (n == 1 ? std::string() : "-" + std::to_string(n));
            if (renameNoReplace(fromDir, name.c_str(), toDir, aside.c_str()) == 0) {
                report_.setAside.push_back(toPath + "/" + aside);
                return;
            }
            // Only a taken name leads to the next number; every other error ends the search.
            if (errno == EEXIST) continue;
            if (errno == ENOENT) return;
            if (errno == EXDEV) {
                // Across filesystems the old file stays where it is, under its name.
                note("nom déjà pris à la nouvelle place : ancien fichier laissé en place", toPath + "/" + name);
                return;
            }
            note(std::string("mise de côté impossible : ") + std::strerror(errno), toPath + "/" + name);
            return;
        }
        note("mise de côté impossible : trop de copies", toPath + "/" + name);
    }

    void copyAcross(int fromDir, const std::string& name, const struct stat& st, int toDir, const std::string& toPath) {
        const std::string newPath = toPath + "/" + name;
        auto bytes = contents(fromDir, name);
        if (!bytes) {
            note("fichier illisible : laissé en place", newPath);
            return;
        }
        // A temporary left by an interrupted run (under the lock, no other run writes it).
        const std::string temporary = "." + name + ".moving";
        ::unlinkat(toDir, temporary.c_str(), 0);
        // O_EXCL demands a newly created file. Only the owner's permission bits are kept: 0644
        // becomes 0600, 0755 becomes 0700.
        Fd out(::openat(toDir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        st.st_mode & 0700));
        bool written = out.ok();
        // write may take only part of the bytes, so `done` advances by what was accepted. An empty
        // file skips the loop and is still copied.
        for (std::size_t done = 0; written && done < bytes->size();) {
            ssize_t n = ::write(out.get(), bytes->data() + done, bytes->size() - done);
            if (n < 0 && errno == EINTR) continue;
            // Zero counts as a failure too; otherwise the loop could spin without advancing.
            if (n <= 0) written = false;
            else done += static_cast<std::size_t>(n);
        }
        // The bytes must reach the disk before the file gets its final name and the old one is
        // removed, or a crash could lose both.
        if (written) written = ::fsync(out.get()) == 0;
        // Taken before the close, which may overwrite errno.
        const int error = errno;
        out.reset();
        if (!written) {
            ::unlinkat(toDir, temporary.c_str(), 0);
            note(std::string("copie impossible : ") + std::strerror(error), newPath);
            return;
        }
        // Linux reports EXDEV before it looks at the new name, so across filesystems a taken name
        // first shows here. nameTaken then removes the old file if the contents match; otherwise
        // setAside meets EXDEV and leaves it in place.
        if (::linkat(toDir, temporary.c_str(), toDir, name.c_str(), 0) != 0) {
            const int linkError = errno;
            ::unlinkat(toDir, temporary.c_str(), 0);
            if (linkError == EEXIST) nameTaken(fromDir, name, toDir, toPath);
            else note(std::string("copie impossible : ") + std::strerror(linkError), newPath);
            return;
        }
        ::unlinkat(toDir, temporary.c_str(), 0);
        ::unlinkat(fromDir, name.c_str(), 0);
        report_.moved.push_back(newPath);
    }

    std::string home_;
    int homeFd_;
    PlacesMove::Report& report_;
};

// Applied only when the old settings and data share one folder. These are bare prefixes: "events2"
// and "alert-3.json" match, "settings.json" does not.
bool isData(const std::string& name) { return name.starts_with("events") || name.starts_with("alert-"); }

}  // namespace

PlacesMove::Report PlacesMove::run(const Paths::Layout& from, const Paths::Layout& to, std::chrono::milliseconds wait) {
    Report report;
    // Both layouts must share the home folder, as one descriptor and one path prefix serve both
    // ends.
    if (from.home.empty() || from.home != to.home || from == to) return report;
    // No O_NOFOLLOW here: the home folder may itself be a link, and links are refused only below
    // it.
    Fd home(::open(from.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home.ok()) return report;

    // Nothing to do, the usual case: no lock taken, nothing made.
    const std::string* oldFolders[] = {&from.settings, &from.data, &from.preferences, &from.logs, &from.cache};
    // lstat succeeds on a link as well, even a dangling one, so a link at an old place goes on to
    // the Mover, which reports it.
    if (std::none_of(std::begin(oldFolders), std::end(oldFolders), [](const std::string* folder) {
            struct stat st{};
            return !folder->empty() && ::lstat(folder->c_str(), &st) == 0;
        }))
        return report;

    // flock has no timeout of its own, so the lock is tried without blocking every 20 ms until the
    // deadline. With a wait of zero it is tried once.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(home.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) break;  // no locks here: the moves are safe one by one
        if (std::chrono::steady_clock::now() >= deadline) {
            report.problems.push_back({"dossier personnel verrouillé par un autre programme : rien n'est déplacé", from.home});
            return report;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    Mover mover(from.home, home.get(), report);
    // When both are one folder, a single pass sorts its entries by name and the data pass is
    // skipped, since that pass would send whatever is left there to the data folder.
    const bool together = from.data == from.settings;
    mover.moveAll(from.settings, [&](const std::string& name) {
        return together && isData(name) ? to.data : to.settings;
    });
    if (!together) mover.moveAll(from.data, [&](const std::string&) { return to.data; });
    // A preferences folder that is also the settings folder has already been handled. Otherwise
    // "fr.quorrin.app.json" moves, while "org.example.json" gets an empty destination and stays.
    if (from.preferences != from.settings)
        mover.moveAll(from.preferences, [&](const std::string& name) {
            return name.starts_with("fr.quorrin.") && name.ends_with(".json") ? to.preferences : std::string();
        });
    mover.moveAll(from.logs, [&](const std::string&) { return to.logs; });
    mover.moveAll(from.cache, [&](const std::string&) { return to.cache; });
    // Comes after all the moves, as folders can share parents. An empty path, or a folder already
    // removed in an earlier round, ends at once in removeEmpty.
    for (const auto* folder : {&from.settings, &from.data, &from.preferences, &from.logs, &from.cache})
        mover.removeEmpty(*folder);
    ::flock(home.get(), LOCK_UN);
    return report;
}

PlacesMove::Report PlacesMove::run() {
    // Both ends by the rule every program uses for a linked folder: the real paths of links
    // it accepts, a refused folder left out and said.
    const auto from = Paths::resolve(Paths::Layout::library(Paths::home()), ::getuid());
    const auto to = Paths::layout();
    Report report = run(from.layout, to);
    // Added even when the move found nothing to do, so a refused folder makes nothingDone() false
    // on each run.
    for (const auto& refusals : {from.refused, Paths::refusals()})
        for (const auto& r : refusals)
            report.problems.push_back({"lien refusé, rien n'y est déplacé : " + r.reason, r.folder});
    return report;
}

// An empty report logs nothing. Moved entries appear only as a count; paths pass through priv()
// and the reasons through pub().
void PlacesMove::log(const Report& report, const Logger& logger) {
    if (!report.moved.empty())
        logger.notice("[places] {} élément(s) déplacé(s) de ~/Library vers les dossiers XDG", {pub(report.moved.size())});
    for (const auto& aside : report.setAside)
        logger.error("[places] nom déjà pris à la nouvelle place : l'ancien fichier est gardé de côté dans {}",
                     {priv(aside)});
    for (const auto& p : report.problems) logger.error("[places] {} : {}", {pub(p.what), priv(p.path)});
}

}  // namespace quorrin
