// What the AI tools' runs write: heard while a run exists, on the filesystems of the
// protected users' folders and of the shared temporary folders, each file a process of a run
// wrote marked with that run's tool. A program started later from such a file, or an
// interpreter handed one, starts that tool's run (ESToolRules, through ProgramFiles).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "extension/Kernel/linux/ProvenanceWatch.hpp"

namespace quorrin {
namespace {

// Where a run may leave a program for later besides its user's folders.
constexpr std::array<const char*, 3> sharedFolders{"/tmp", "/var/tmp", "/dev/shm"};

std::optional<std::string> homeOf(std::uint32_t user) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user, &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
    return std::string(pw.pw_dir);
}

// A mark set changes the file's status (its attribute), which the daemon's own watch of a
// zone sees with no process behind it: stored as this program's own change, as its other
// changes are, so that nobody's change is journaled for it.
void markedInZone(Extension& ext, int fd) {
    std::string file = pathOfOpenFile(fd);
    if (file.empty() || !ext.selfToken) return;
    if (!ext.store.isWatched(file)) return;
    struct stat st {};
    std::optional<std::uint32_t> owner;
    if (::fstat(fd, &st) == 0) owner = st.st_uid;
    es::Process self;
    self.token = *ext.selfToken;
    self.responsible = self.token;
    ext.store.add(ext.wallNow(), ESFileEvent::Kind::write, std::move(file), std::nullopt, self, std::nullopt, owner,
                  std::nullopt, std::nullopt, true);
}

// A write whose writer could not be told (a kernel thread's last close with no write of a
// known process before it, or a process forgotten since): said each time, with what became
// of it.
void untoldWrite(int fd, const std::optional<std::string>& creditedTo) {
    const std::string file = pathOfOpenFile(fd);
    if (creditedTo)
        extensionLog().notice(LogFields{{"event", "untold-write"}, {"tool", *creditedTo}},
                              "fichier écrit par un auteur inconnu (noyau ou processus oublié), attribué à la dernière "
                              "session lancée, de {} : {}",
                              {pub(*creditedTo), priv(file)});
    else
        extensionLog().notice(logEvent("untold-write"),
                              "fichier écrit par un auteur inconnu (noyau ou processus oublié), non marqué faute de "
                              "session en cours : {}",
                              {priv(file)});
}

}  // namespace

std::string pathOfOpenFile(int fd) {
    char path[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::string> protectedHomes(Extension& ext) {
    std::vector<std::string> folders;
    std::set<std::string> seen;
    for (std::uint32_t user : ext.protection.users())
        if (auto home = homeOf(user); home && seen.insert(*home).second) folders.push_back(*home);
    // The tests' users, whose rules may not be in yet when their tool starts.
    if (ext.env.testUsers)
        for (uid_t user : *ext.env.testUsers)
            if (auto home = homeOf(user); home && seen.insert(*home).second) folders.push_back(*home);
    return folders;
}

void startWriteWatch(Extension& ext) {
    auto& env = ext.env;
    const auto closeKept = [&env] {
        if (env.keptWrites < 0) return;
        // The store's copy first: whatever wait the group's end may have is this program's.
        if (env.forgetWrites) env.forgetWrites(env.keptWritesName);
        ::close(env.keptWrites);
        env.keptWrites = -1;
    };
    if (!env.provenance || !env.markWrites) return closeKept();
    using Watch = es::kernel::ProvenanceWatch;
    // A run, which began when its root process started.
    const auto runOf = [](const std::string& tool, ESProcessKey root) {
        return Watch::WriterRun{tool, root.version != 0 ? std::optional(root.version) : std::nullopt};
    };
    // The tool of a writer: its run's group, or the tracker's (an ended writer is known as
    // long as the tracker remembers it, when it ended after the write could be queued; its
    // event names it by its id alone); nothing told of one the tracker may have forgotten
    // since. Never waits.
    Watch::Options options;
    options.marked = [raw = &ext](int fd) { markedInZone(*raw, fd); };
    options.settled = [raw = &ext](std::chrono::steady_clock::time_point at) {
        return !raw->env.backend || raw->env.backend->processEventsHandledUpTo(at);
    };
    // A write whose writer cannot be told goes to the run started last: with runs of several
    // tools, the one most likely acting now; whichever it names, a program started from the
    // file is a run, refused the protected files by default. A program that serves only some
    // users (the tests') credits to their runs only a file one of them owns: another user's
    // file (root's, written by a process it forgot on a busy machine) is not its users' doing.
    options.newestRun = [raw = &ext, runOf](int fd) -> std::optional<Watch::WriterRun> {
        if (const auto& scope = raw->env.testUsers) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !scope->contains(st.st_uid)) return std::nullopt;
        }
        if (auto run = raw->tools.newestRun()) return runOf(run->tool, run->session);
        return std::nullopt;
    };
    options.untold = untoldWrite;
    // A mark none of whose run's content is left: the file is the user's again.
    env.provenance->onCleared([raw = &ext](int fd, const std::string& tool) {
        markedInZone(*raw, fd);
        extensionLog().notice(LogFields{{"event", "provenance-cleared"}, {"tool", tool}},
                              "marque de {} retirée : plus rien de ce que sa session a écrit dans {}",
                              {pub(tool), priv(pathOfOpenFile(fd))});
    });
    auto watch = std::make_unique<Watch>(
        env.provenance,
        [raw = &ext, runOf](pid_t pid, std::chrono::steady_clock::time_point queuedAfter) -> Watch::Writer {
            if (auto member = raw->runGroups.runOf(pid)) return Watch::Writer{runOf(member->tool, member->run)};
            const double since = monoSeconds(queuedAfter);
            if (auto run = raw->tools.runOfIdSince(pid, since, monoSeconds(raw->monoNow())))
                return Watch::Writer{runOf(run->tool, run->session)};
            return Watch::Writer{std::nullopt, raw->tools.mayHaveForgotten(since)};
        },
        std::move(options));
    const int kept = std::exchange(env.keptWrites, -1);
    std::string why;
    if (!watch->start(why, kept)) {
        if (kept >= 0 && env.forgetWrites) env.forgetWrites(env.keptWritesName);
        extensionLog().error("écritures des outils IA non suivies ({}) : un fichier qu'un outil écrit ne sera pas "
                             "reconnu comme le sien",
                             {pub(why)});
        return;
    }
    // With a store, the permission groups wait there through a restart, and with them every
    // access they hold, which pins this group's marks: kept there too, before them (the store
    // closes the last kept first), or not marked at all.
    if (env.keepWrites) {
        const std::string name = kept >= 0 ? env.keptWritesName
                                           : "fanotify-writes-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        if (kept < 0 && !env.keepWrites(name, watch->descriptor())) {
            watch->stop();
            extensionLog().error("écritures des outils IA non suivies (groupe non confié au gestionnaire de services : "
                                 "{}) : un fichier qu'un outil écrit ne sera pas reconnu comme le sien",
                                 {pub(std::string(std::strerror(errno)))});
            return;
        }
        ext.writesKept = true;
        if (kept >= 0) extensionLog().notice("écritures des outils IA : groupe de l'instance précédente repris ({})", {pub(name)});
    }
    ext.writes = std::move(watch);
}

void stopWriteWatch(Extension& ext) {
    if (!ext.writes) return;
    ext.writes->stop(ext.writesKept);
    ext.writes.reset();
}

void watchWrites(Extension& ext, bool runs) {
    if (!ext.writes) return;
    auto client = ext.sharedAuthClient;
    const auto quiet = [&] { return client && client->quietState() == es::QuietState::quiet; };
    const bool was = ext.writes->watching();
    // No run is left to change what runs wrote.
    if (!runs) ext.writes->settleClosed();
    if (runs || !quiet()) {
        std::vector<std::string> folders = protectedHomes(ext);
        for (const char* shared : sharedFolders) folders.emplace_back(shared);
        // Each write heard while a run exists or may start unseen (no execution held, or one
        // that could start a run not known yet); while the quiet is being had, only the closes
        // after writing (the user's own writes meanwhile, heard one by one, would keep it away:
        // an execution is let through only once every write before it is read), until an
        // execution that could start a run lifts it.
        const bool watchingExecutions = client && client->quietState() == es::QuietState::watching;
        bool candidates = false;
        {
            std::lock_guard g(ext.quietLock);
            candidates = !ext.quietCandidates.empty();
        }
        ext.writes->watch(folders, runs || !watchingExecutions || candidates);
    } else {
        ext.writes->pause();
        // An execution that lifted the quiet meanwhile watched them again (resumeWrites):
        // so does this, unless the quiet still holds.
        if (!quiet()) ext.writes->resume();
    }
    const bool is = ext.writes->watching();
    if (was != is)
        extensionLog().notice(
            std::string(is ? "écritures des outils IA suivies" : "écritures plus suivies : aucun outil IA en cours") +
                " ({} fichier(s) marqué(s) jusqu'ici, {} non marqué(s), {} ouvert(s) sans changement, {} d'auteur "
                "hors des sessions après attente, {} d'auteur inconnu attribué(s) à la dernière session, {} d'auteur "
                "inconnu sans session)",
            {pub(static_cast<long>(ext.writes->marked())), pub(static_cast<long>(ext.writes->failed())),
             pub(static_cast<long>(ext.writes->unchanged())), pub(static_cast<long>(ext.writes->unknown())),
             pub(static_cast<long>(ext.writes->credited())), pub(static_cast<long>(ext.writes->untold()))});
}

void resumeWrites(Extension& ext) {
    if (ext.writes) ext.writes->resume();
}

void flushWrites(Extension& ext) {
    if (ext.writes) ext.writes->flush();
}

}  // namespace quorrin
