#include "daemon/Service/ActivityEventCollector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "daemon/Service/DaemonFiles.hpp"
#include "daemon/Service/JournalTail.hpp"
#include "platform/core/AtomicFile.hpp"
#include "platform/core/Paths.hpp"
#include "platform/core/SafeFile.hpp"
#include "Shared/Core/ZonePathRules.hpp"

namespace quorrin {

namespace {

bool isRoutine(const ActivityEventRecord& r) { return ZonePathRules::isRoutineEvent(r.kindRaw, r.severityRaw); }

// A refusal, or a link made by a tool: what a cut keeps first.
bool isCritical(const ActivityEventRecord& r) { return r.severityRaw == "critical"; }

double wallNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

template <typename Container>
void keepLast(Container& v, std::size_t n) {
    if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace

std::string ActivityEventCollector::defaultJournalPath() {
    const std::string folder = Paths::dataFolder();
    return folder.empty() ? std::string() : folder + "/" + journalName;
}

ActivityEventCollector& ActivityEventCollector::shared() {
    // Lives until the process ends; never destroyed, so threads still running at exit
    // never meet a dead store.
    static ActivityEventCollector* instance = new ActivityEventCollector(defaultJournalPath());
    return *instance;
}

ActivityEventCollector::ActivityEventCollector(std::string journalPath, ReplaceFile replace)
    : persistedPath_(std::move(journalPath)),
      replace_(replace ? std::move(replace)
                       : ReplaceFile([](const std::string& path, std::string_view bytes) { return AtomicFile::write(path, bytes); })) {
    ensureDirectoryExists();
    {
        // Rights taken away while the daemon was not running are given back first.
        std::lock_guard disk(diskLock_);
        repairAccessLocked();
    }
    loadFromDisk();
}

ActivityEventCollector::~ActivityEventCollector() {
    if (held_ >= 0) ::close(held_);
}

void ActivityEventCollector::holdJournal() {
    if (held_ >= 0) ::close(held_);
    held_ = ::open(persistedPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (held_ >= 0 && (::fstat(held_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(held_);
        held_ = -1;
    }
}

bool ActivityEventCollector::restoreJournalLocked() {
    if (held_ < 0) return false;
    struct stat kept {}, now {};
    if (::fstat(held_, &kept) != 0) return false;
    if (::lstat(persistedPath_.c_str(), &now) == 0 && now.st_dev == kept.st_dev && now.st_ino == kept.st_ino) return false;
    // Removed while it keeps a name elsewhere (the link the root program keeps of a protected
    // file a tool removed, to undo that): the very file gets its name back. The root
    // program's undo then finds it in place, and no second copy is given back beside it.
    if (kept.st_nlink > 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(held_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, persistedPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            lastWritten_.reset();  // its end looked at again: it may have been written meanwhile
            logger_.error("[activity] events.jsonl supprimé ou remplacé : journal rétabli ({} octets)",
                          {pub(static_cast<std::size_t>(kept.st_size))});
            return true;
        }
    }
    // The journal is bounded by its rotation; a held file larger than any journal is not one.
    constexpr off_t kMaxJournalBytes = 256 * 1024 * 1024;
    std::string contents;
    if (kept.st_size > kMaxJournalBytes ||
        !SafeFile::readRange(held_, 0, static_cast<std::size_t>(kept.st_size), contents)) {
        logger_.error("[activity] events.jsonl supprimé ou remplacé : ancien contenu illisible");
        holdJournal();
        return false;
    }
    if (!contents.empty() && contents.back() != '\n') contents.push_back('\n');
    if (!replace_(persistedPath_, contents)) {
        logger_.error("[activity] events.jsonl supprimé ou remplacé : rétablissement impossible : {}",
                      {pub(DaemonFiles::describeErrno(errno))});
        return false;
    }
    lastWritten_.reset();
    holdJournal();
    logger_.error("[activity] events.jsonl supprimé ou remplacé : journal rétabli ({} octets)", {pub(contents.size())});
    return true;
}

bool ActivityEventCollector::verifyJournal() {
    std::lock_guard disk(diskLock_);
    return restoreJournalLocked();
}

void ActivityEventCollector::ensureDirectoryExists() {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(persistedPath_).parent_path(), ec);
    if (ec)
        logger_.error("[activity] impossible de créer le dossier de persistance : {}", {pub(ec.message())});
}

void ActivityEventCollector::loadFromDisk() {
    // Any size: only the tail that is kept is read. A FIFO, a device or a link in the
    // journal's place is refused without waiting on it.
    auto file = SafeFile::open(persistedPath_, SafeFile::Options{SIZE_MAX, false});
    if (file.status == SafeFile::Status::absent) {
        logger_.notice("[activity] pas d'historique persistant — démarrage avec buffer vide");
        return;
    }
    if (!file.ok()) {
        logger_.error("[activity] events.jsonl illisible ({}) — démarrage avec buffer vide", {pub(file.reason)});
        return;
    }

    // The newest lines first, at most what a cut looks at: a bad byte or a torn line loses
    // only its own line.
    std::vector<ActivityEventRecord> working;
    std::vector<std::string> kept;  // the decoded lines as they are on disk, newest first
    std::int64_t ignored = 0;
    auto outcome = JournalTail::visitBackwards(file.fd(), file.size(), [&](std::string_view line) {
        if (auto record = line.empty() ? std::nullopt : ActivityEventRecord::fromJSONLine(line)) {
            working.push_back(std::move(*record));
            kept.emplace_back(line);
        } else {
            ++ignored;
        }
        return static_cast<std::int64_t>(working.size()) < cutScanLimit;
    });
    if (outcome == JournalTail::Outcome::failed) {
        logger_.error("[activity] events.jsonl illisible — démarrage avec buffer vide");
        return;
    }

    if (outcome == JournalTail::Outcome::stopped || static_cast<std::int64_t>(working.size()) > fileRetention) {
        // Past the retention, or older lines remain: the journal is cut to what is kept.
        const std::size_t before = working.size();
        std::vector<CutLine> lines;
        lines.reserve(working.size());
        for (auto it = working.rbegin(); it != working.rend(); ++it) lines.push_back({it->timestamp, isCritical(*it)});
        const auto keeps = cutKeeps(lines, wallNow());
        std::vector<ActivityEventRecord> records;
        std::string buffer;
        for (std::size_t i = 0; i < keeps.size(); ++i) {
            if (!keeps[i]) continue;
            const std::size_t from = working.size() - 1 - i;
            records.push_back(std::move(working[from]));
            buffer += kept[from];
            buffer += '\n';
        }
        working = std::move(records);
        rewriteFile(buffer);
        logger_.notice("[activity] rotation : {} → {} lignes conservées",
                       {pub(outcome == JournalTail::Outcome::stopped ? fmt::format("plus de {}", before)
                                                                     : std::to_string(before)),
                        pub(working.size())});
    } else {
        std::reverse(working.begin(), working.end());
    }

    std::deque<ActivityEventRecord> imp, rout;
    for (const auto& r : working) (isRoutine(r) ? rout : imp).push_back(r);
    keepLast(imp, static_cast<std::size_t>(capacity));
    keepLast(rout, static_cast<std::size_t>(capacity));
    std::size_t inMemory = imp.size() + rout.size();
    {
        std::lock_guard g(lock_);
        important_ = std::move(imp);
        routine_ = std::move(rout);
    }
    {
        std::lock_guard g(diskLock_);
        fileLineCount_ = static_cast<std::int64_t>(working.size());
        holdJournal();
    }
    logger_.notice("[activity] historique chargé : {} ligne(s), {} gardée(s) en mémoire, {} ignorée(s)",
                   {pub(working.size()), pub(inMemory), pub(ignored)});
}

void ActivityEventCollector::add(const ActivityEventRecord& record) {
    std::string line = record.jsonLine();
    if (line.empty()) {
        logger_.error("[activity] échec de sérialisation JSON d'un event");
        return;
    }
    line.push_back('\n');

    std::lock_guard disk(diskLock_);
    std::size_t total;
    {
        std::unique_lock g(lock_);
        auto& list = isRoutine(record) ? routine_ : important_;
        for (const auto& known : list) {
            if (known.repeats(record)) {
                g.unlock();
                logger_.notice("[activity] event déjà connu, ignoré ({} · {})",
                               {pub(record.kindRaw), pub(record.appName)});
                return;
            }
        }
        list.push_back(record);
        keepLast(list, static_cast<std::size_t>(capacity));
        total = important_.size() + routine_.size();
    }
    appendToDisk(line);
    logger_.notice("[activity] +1 event ({} · {}) — buffer {}/{}",
                   {pub(record.kindRaw), pub(record.appName), pub(total), pub(capacity)});
}

void ActivityEventCollector::appendToDisk(std::string_view line) {
    backlog_.emplace_back(line);
    if (backlog_.size() > backlogLimit) {
        backlog_.pop_front();
        if (backlogDropped_++ == 0)
            logger_.error("[activity] events.jsonl non inscriptible : plus de {} événements en attente, les plus anciens "
                          "sont perdus",
                          {pub(backlogLimit)});
    }
    writeBacklogLocked();
}

bool ActivityEventCollector::writeBacklogLocked() {
    if (backlog_.empty()) return true;
    restoreJournalLocked();
    // One open, one write, one close per record, appended at the end (O_APPEND).
    auto open = [&] {
        return ::open(persistedPath_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    };
    struct stat st {};
    // A regular file open for appending, or -1 with errno set.
    auto openFile = [&] {
        const int fd = open();
        if (fd < 0) return -1;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    };
    int fd = openFile();
    if (fd < 0) {
        // Its rights taken away, or something else in its place: put right, then once more.
        int error = errno;
        if (repairAccessLocked()) {
            restoreJournalLocked();
            fd = openFile();
            error = errno;
        }
        if (fd < 0) {
            lastWritten_.reset();
            journalFailedLocked(DaemonFiles::describeErrno(error));
            return false;
        }
    }
    auto fail = [&](int error) {
        ::close(fd);
        lastWritten_.reset();
        journalFailedLocked(DaemonFiles::describeErrno(error));
        return false;
    };
    // A line torn by a crash mid-write is ended first, so it does not swallow this record.
    // The journal as this store left it (same file, same size) ends with a whole line.
    std::string text;
    const JournalEnd now{st.st_dev, st.st_ino, st.st_size};
    if (st.st_size > 0 && lastWritten_ != now) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) != 1) return fail(errno);
        if (last != '\n') text.push_back('\n');
    }
    for (const auto& l : backlog_) text += l;
    if (!AtomicFile::writeAll(fd, text)) return fail(errno);
    if (::close(fd) != 0) {
        lastWritten_.reset();
        journalFailedLocked(DaemonFiles::describeErrno(errno));
        return false;
    }
    lastWritten_ = JournalEnd{st.st_dev, st.st_ino, st.st_size + static_cast<off_t>(text.size())};
    if (held_ < 0) holdJournal();  // a journal this append created
    fileLineCount_ += static_cast<std::int64_t>(backlog_.size());
    const std::size_t written = backlog_.size();
    backlog_.clear();
    if (!problem_.empty()) {
        logger_.notice("[activity] events.jsonl de nouveau inscriptible : {} événement(s) écrits, {} perdu(s)",
                       {pub(written), pub(backlogDropped_)});
        setProblemLocked({});
        backlogDropped_ = 0;
    }
    if (fileLineCount_ > rotationThreshold && fileLineCount_ >= nextRotationAt_) rotateWhileRunning();
    return true;
}

void ActivityEventCollector::journalFailedLocked(const std::string& why) {
    // Said once for each cause, not for every record (the log folds them too).
    if (problem_ == why) return;
    setProblemLocked(why);
    logger_.error("[activity] events.jsonl non inscriptible ({}) : les événements attendent en mémoire ({} au plus)",
                  {pub(why), pub(backlogLimit)});
}

bool ActivityEventCollector::repairAccessLocked() {
    const std::filesystem::path journal(persistedPath_);
    const std::string folderPath = journal.parent_path().string();
    const std::string name = journal.filename().string();
    if (folderPath.empty() || name.empty()) return false;
    const uid_t me = ::geteuid();
    bool changed = false;
    // Modes are changed through a descriptor of the very file looked at (its /proc name),
    // never by a path that may be swapped meanwhile.
    auto giveBack = [&](int fd, const struct stat& st, mode_t wanted, const char* what) {
        if (st.st_uid != me || (st.st_mode & wanted) == wanted) return;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::chmod(self.c_str(), (st.st_mode & 07777) | wanted) == 0) {
            changed = true;
            logger_.error("[activity] droits de {} retirés : rétablis", {pub(what)});
        }
    };
    const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    struct stat st {};
    if (::fstat(folder, &st) == 0) giveBack(folder, st, S_IRWXU, "dossier du journal");
    const int file = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (file >= 0 && ::fstat(file, &st) == 0) {
        if (S_ISREG(st.st_mode) && st.st_uid == me) {
            giveBack(file, st, S_IRUSR | S_IWUSR, "events.jsonl");
        } else {
            // A folder, a link, a pipe or another's file at its name: moved aside (nothing
            // is removed), so that the journal can be written there again.
            const std::string aside = name + ".écarté-" + std::to_string(static_cast<long long>(wallNow()));
            if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0) {
                changed = true;
                logger_.error(logEvent("journal-set-aside"),
                              "[activity] events.jsonl remplacé par autre chose qu'un fichier à soi : mis de côté sous {}",
                              {pub(aside)});
            }
        }
    }
    if (file >= 0) ::close(file);
    ::close(folder);
    return changed;
}

std::optional<std::string> ActivityEventCollector::problem() {
    std::lock_guard disk(diskLock_);
    // Looked at again: the rights may have been taken away since the last record.
    const auto writable = [&] {
        if (::access(persistedPath_.c_str(), W_OK) == 0) return true;
        return errno == ENOENT &&
               ::access(std::filesystem::path(persistedPath_).parent_path().c_str(), W_OK | X_OK) == 0;
    };
    if (!writable()) {
        const int error = errno;
        if (!repairAccessLocked() || !writable()) journalFailedLocked(DaemonFiles::describeErrno(error));
    }
    // Records that wait are written once it can be.
    if (!backlog_.empty()) {
        writeBacklogLocked();
    } else if (!problem_.empty() && writable()) {
        logger_.notice("[activity] events.jsonl de nouveau inscriptible");
        setProblemLocked({});
        backlogDropped_ = 0;
    }
    if (problem_.empty()) return std::nullopt;
    return problem_;
}

void ActivityEventCollector::setProblemLocked(std::string why) {
    problem_ = why;
    std::lock_guard g(lock_);
    shownProblem_ = std::move(why);
}

std::optional<std::string> ActivityEventCollector::lastProblem() const {
    std::lock_guard g(lock_);
    if (shownProblem_.empty()) return std::nullopt;
    return shownProblem_;
}

void ActivityEventCollector::rotateWhileRunning() {
    // A rotation that cannot be done is tried again only after rotationRetryAppends more
    // lines, not on every append (each try reads the journal's tail).
    auto backOff = [&] { nextRotationAt_ = fileLineCount_ + rotationRetryAppends; };
    auto file = SafeFile::open(persistedPath_, SafeFile::Options{SIZE_MAX, false});
    if (!file.ok()) {
        logger_.error("[activity] échec de rotation : {}", {pub(file.reason.empty() ? std::string("absent") : file.reason)});
        return backOff();
    }
    std::vector<std::string> storage;  // newest first
    auto outcome = JournalTail::visitBackwards(file.fd(), file.size(), [&](std::string_view line) {
        if (line.empty()) return true;  // a line too long to keep
        storage.emplace_back(line);
        return static_cast<std::int64_t>(storage.size()) < cutScanLimit;
    });
    if (outcome == JournalTail::Outcome::failed) {
        logger_.error("[activity] échec de rotation : {}", {pub(DaemonFiles::describeErrno(errno))});
        return backOff();
    }
    if (outcome == JournalTail::Outcome::reachedStart && storage.size() <= static_cast<std::size_t>(fileRetention)) {
        fileLineCount_ = static_cast<std::int64_t>(storage.size());
        return;
    }
    const std::string trimmed = cutText(storage);
    const auto keptLines = static_cast<std::int64_t>(std::count(trimmed.begin(), trimmed.end(), '\n'));
    if (!replace_(persistedPath_, trimmed)) {
        logger_.error("[activity] échec de rotation : {}", {pub(DaemonFiles::describeErrno(errno))});
        return backOff();
    }
    holdJournal();
    lastWritten_.reset();
    logger_.notice("[activity] rotation en cours d'exécution : {} → {} lignes", {pub(fileLineCount_), pub(keptLines)});
    fileLineCount_ = keptLines;
    nextRotationAt_ = 0;
}

std::vector<bool> ActivityEventCollector::cutKeeps(const std::vector<CutLine>& lines, double now) {
    std::vector<bool> keep(lines.size(), false);
    const auto retention = static_cast<std::size_t>(fileRetention);
    std::vector<std::size_t> critical;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].critical && !(lines[i].time < now - criticalDays * 86400)) critical.push_back(i);
    if (critical.size() > retention) {
        // A flood of them: the first ones (what started it) and the latest.
        const auto head = static_cast<std::size_t>(criticalHead);
        for (std::size_t j = 0; j < head; ++j) keep[critical[j]] = true;
        for (std::size_t j = critical.size() - (retention - head); j < critical.size(); ++j) keep[critical[j]] = true;
        return keep;
    }
    for (std::size_t i : critical) keep[i] = true;
    std::size_t left = retention - critical.size();
    for (std::size_t i = lines.size(); i-- > 0 && left > 0;) {
        if (keep[i]) continue;
        keep[i] = true;
        --left;
    }
    return keep;
}

std::string ActivityEventCollector::cutText(const std::vector<std::string>& newestFirst) {
    std::vector<CutLine> lines;
    lines.reserve(newestFirst.size());
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        // A line that is no record is an ordinary one.
        auto record = ActivityEventRecord::fromJSONLine(*it);
        lines.push_back(record ? CutLine{record->timestamp, isCritical(*record)} : CutLine{});
    }
    const auto keeps = cutKeeps(lines, wallNow());
    std::string out;
    for (std::size_t i = 0; i < keeps.size(); ++i) {
        if (!keeps[i]) continue;
        out += newestFirst[newestFirst.size() - 1 - i];
        out += '\n';
    }
    return out;
}

void ActivityEventCollector::rewriteFile(const std::string& bytes) {
    std::lock_guard disk(diskLock_);
    if (!replace_(persistedPath_, bytes))
        logger_.error("[activity] échec de rotation : {}", {pub(DaemonFiles::describeErrno(errno))});
    else
        holdJournal();
}

std::vector<ActivityEventRecord> ActivityEventCollector::recent(std::int64_t limit) const {
    std::vector<ActivityEventRecord> out;
    if (limit <= 0) return out;
    std::lock_guard g(lock_);
    auto impCount = static_cast<std::int64_t>(important_.size());
    auto routCount = static_cast<std::int64_t>(routine_.size());
    std::int64_t share = std::min(limit / 2, impCount);
    std::int64_t r = std::min(limit - share, routCount);
    std::int64_t i = std::min(limit - r, impCount);
    out.reserve(static_cast<std::size_t>(i + r));
    out.insert(out.end(), important_.end() - i, important_.end());
    out.insert(out.end(), routine_.end() - r, routine_.end());
    // Newest first; equal times keep important before routine, older before newer.
    std::stable_sort(out.begin(), out.end(),
                     [](const ActivityEventRecord& a, const ActivityEventRecord& b) { return a.timestamp > b.timestamp; });
    return out;
}

bool ActivityEventCollector::clearAll() {
    std::lock_guard disk(diskLock_);
    if (!replace_(persistedPath_, "")) {
        logger_.error("[activity] effacement de l'historique refusé : {}", {pub(DaemonFiles::describeErrno(errno))});
        return false;
    }
    fileLineCount_ = 0;
    nextRotationAt_ = 0;
    backlog_.clear();
    holdJournal();
    {
        std::lock_guard g(lock_);
        important_.clear();
        routine_.clear();
    }
    logger_.notice("[activity] historique effacé à la demande de l'utilisateur");
    return true;
}

std::int64_t ActivityEventCollector::fileLineCount() const {
    std::lock_guard g(diskLock_);
    return fileLineCount_;
}

}  // namespace quorrin
