#include "daemon/Service/ActivityEventCollector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

    // The newest lines first, until the journal's retention is decoded: a bad byte or a
    // torn line loses only its own line.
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
        return static_cast<std::int64_t>(working.size()) < fileRetention;
    });
    if (outcome == JournalTail::Outcome::failed) {
        logger_.error("[activity] events.jsonl illisible — démarrage avec buffer vide");
        return;
    }
    std::reverse(working.begin(), working.end());
    std::reverse(kept.begin(), kept.end());

    if (outcome == JournalTail::Outcome::stopped) {
        // Older lines remain before the retained ones: the journal is cut to what is kept.
        std::string buffer;
        for (const auto& line : kept) {
            buffer += line;
            buffer += '\n';
        }
        rewriteFile(buffer);
        logger_.notice("[activity] rotation : {} → {} lignes conservées", {pub(fmt::format("plus de {}", working.size())), pub(working.size())});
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
    restoreJournalLocked();
    // One open, one write, one close per record, appended at the end (O_APPEND).
    int fd = ::open(persistedPath_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        lastWritten_.reset();
        logger_.error("[activity] events.jsonl non ouvrable en écriture");
        return;
    }
    auto fail = [&](int error) {
        ::close(fd);
        lastWritten_.reset();
        logger_.error("[activity] écriture events.jsonl : {}", {pub(DaemonFiles::describeErrno(error))});
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    // A line torn by a crash mid-write is ended first, so it does not swallow this record.
    // The journal as this store left it (same file, same size) ends with a whole line.
    std::string joined;
    const JournalEnd now{st.st_dev, st.st_ino, st.st_size};
    if (st.st_size > 0 && lastWritten_ != now) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) != 1) return fail(errno);
        if (last != '\n') {
            joined.reserve(line.size() + 1);
            joined.push_back('\n');
            joined.append(line);
            line = joined;
        }
    }
    if (!AtomicFile::writeAll(fd, line)) return fail(errno);
    if (::close(fd) != 0) {
        lastWritten_.reset();
        logger_.error("[activity] écriture events.jsonl : {}", {pub(DaemonFiles::describeErrno(errno))});
        return;
    }
    lastWritten_ = JournalEnd{st.st_dev, st.st_ino, st.st_size + static_cast<off_t>(line.size())};
    if (held_ < 0) holdJournal();  // a journal this append created
    fileLineCount_ += 1;
    if (fileLineCount_ > rotationThreshold && fileLineCount_ >= nextRotationAt_) rotateWhileRunning();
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
    std::vector<std::string> storage;
    auto outcome = JournalTail::visitBackwards(file.fd(), file.size(), [&](std::string_view line) {
        if (line.empty()) return true;  // a line too long to keep
        storage.emplace_back(line);
        return storage.size() <= static_cast<std::size_t>(fileRetention);
    });
    if (outcome == JournalTail::Outcome::failed) {
        logger_.error("[activity] échec de rotation : {}", {pub(DaemonFiles::describeErrno(errno))});
        return backOff();
    }
    if (outcome == JournalTail::Outcome::reachedStart && storage.size() <= static_cast<std::size_t>(fileRetention)) {
        fileLineCount_ = fileRetention;
        return;
    }
    storage.resize(static_cast<std::size_t>(fileRetention));
    std::string trimmed;
    for (auto it = storage.rbegin(); it != storage.rend(); ++it) {
        trimmed += *it;
        trimmed += '\n';
    }
    if (!replace_(persistedPath_, trimmed)) {
        logger_.error("[activity] échec de rotation : {}", {pub(DaemonFiles::describeErrno(errno))});
        return backOff();
    }
    holdJournal();
    logger_.notice("[activity] rotation en cours d'exécution : {} → {} lignes",
                   {pub(fileLineCount_), pub(fileRetention)});
    fileLineCount_ = fileRetention;
    nextRotationAt_ = 0;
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
