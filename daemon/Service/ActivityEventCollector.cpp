#include "daemon/Service/ActivityEventCollector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "daemon/Service/DaemonFiles.hpp"
#include "platform/core/AtomicFile.hpp"
#include "platform/core/Paths.hpp"
#include "Shared/Core/LogRotation.hpp"
#include "Shared/Core/ZonePathRules.hpp"

namespace quorrin {

namespace {

bool isRoutine(const ActivityEventRecord& r) { return ZonePathRules::isRoutineEvent(r.kindRaw, r.severityRaw); }

template <typename T>
void keepLast(std::vector<T>& v, std::size_t n) {
    if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace

std::string ActivityEventCollector::defaultJournalPath() {
    return Paths::library("Application Support/Quorrin/events.jsonl");
}

ActivityEventCollector& ActivityEventCollector::shared() {
    // Lives until the process ends; never destroyed, so threads still running at exit
    // never meet a dead store.
    static ActivityEventCollector* instance = new ActivityEventCollector(defaultJournalPath());
    return *instance;
}

ActivityEventCollector::ActivityEventCollector(std::string journalPath) : persistedPath_(std::move(journalPath)) {
    ensureDirectoryExists();
    loadFromDisk();
}

void ActivityEventCollector::ensureDirectoryExists() {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(persistedPath_).parent_path(), ec);
    if (ec)
        logger_.error("[activity] impossible de créer le dossier de persistance : {}", {pub(ec.message())});
}

void ActivityEventCollector::loadFromDisk() {
    auto file = DaemonFiles::read(persistedPath_);
    if (file.status == DaemonFiles::ReadResult::Status::absent) {
        logger_.notice("[activity] pas d'historique persistant — démarrage avec buffer vide");
        return;
    }
    if (file.status == DaemonFiles::ReadResult::Status::unreadable) {
        logger_.error("[activity] events.jsonl illisible — démarrage avec buffer vide");
        return;
    }

    // Line by line: a bad byte or a torn line loses only its own line.
    std::vector<ActivityEventRecord> working;
    std::int64_t ignored = 0;
    std::string_view text = file.bytes;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty()) continue;
        if (auto record = ActivityEventRecord::fromJSONLine(line))
            working.push_back(std::move(*record));
        else
            ++ignored;
    }

    if (static_cast<std::int64_t>(working.size()) > fileRetention) {
        std::size_t decoded = working.size();
        keepLast(working, static_cast<std::size_t>(fileRetention));
        rewriteFile(working);
        logger_.notice("[activity] rotation : {} → {} lignes conservées", {pub(decoded), pub(working.size())});
    }

    std::vector<ActivityEventRecord> imp, rout;
    for (const auto& r : working) (isRoutine(r) ? rout : imp).push_back(r);
    keepLast(imp, static_cast<std::size_t>(capacity));
    keepLast(rout, static_cast<std::size_t>(capacity));
    std::size_t kept = imp.size() + rout.size();
    {
        std::lock_guard g(lock_);
        important_ = std::move(imp);
        routine_ = std::move(rout);
    }
    {
        std::lock_guard g(diskLock_);
        fileLineCount_ = static_cast<std::int64_t>(working.size());
    }
    logger_.notice("[activity] historique chargé : {} ligne(s), {} gardée(s) en mémoire, {} ignorée(s)",
                   {pub(working.size()), pub(kept), pub(ignored)});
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
    int fd = ::open(persistedPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        logger_.error("[activity] events.jsonl non ouvrable en écriture");
        return;
    }
    auto fail = [&](int error) {
        ::close(fd);
        logger_.error("[activity] écriture events.jsonl : {}", {pub(DaemonFiles::describeErrno(error))});
    };
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return fail(errno);
    // A line torn by a crash mid-write is ended first, so it does not swallow this record.
    if (end > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, end - 1) != 1) return fail(errno);
        if (last != '\n' && !AtomicFile::writeAll(fd, "\n")) return fail(errno);
    }
    if (!AtomicFile::writeAll(fd, line)) return fail(errno);
    if (::close(fd) != 0) {
        logger_.error("[activity] écriture events.jsonl : {}", {pub(DaemonFiles::describeErrno(errno))});
        return;
    }
    fileLineCount_ += 1;
    if (fileLineCount_ > rotationThreshold) rotateWhileRunning();
}

void ActivityEventCollector::rotateWhileRunning() {
    auto file = DaemonFiles::read(persistedPath_);
    if (file.status != DaemonFiles::ReadResult::Status::ok) return;
    auto trimmed = LogRotation::trimmed(file.bytes, static_cast<std::size_t>(fileRetention), static_cast<std::size_t>(fileRetention));
    if (!trimmed) {
        fileLineCount_ = fileRetention;
        return;
    }
    if (!AtomicFile::write(persistedPath_, *trimmed)) {
        logger_.error("[activity] échec de rotation : {}", {pub(DaemonFiles::describeErrno(errno))});
        return;
    }
    logger_.notice("[activity] rotation en cours d'exécution : {} → {} lignes",
                   {pub(fileLineCount_), pub(fileRetention)});
    fileLineCount_ = fileRetention;
}

void ActivityEventCollector::rewriteFile(const std::vector<ActivityEventRecord>& records) {
    std::string buffer;
    for (const auto& r : records) {
        std::string line = r.jsonLine();
        if (line.empty()) continue;
        buffer += line;
        buffer += '\n';
    }
    std::lock_guard disk(diskLock_);
    if (!AtomicFile::write(persistedPath_, buffer))
        logger_.error("[activity] échec de rotation : {}", {pub(DaemonFiles::describeErrno(errno))});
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
    if (!AtomicFile::write(persistedPath_, "")) {
        logger_.error("[activity] effacement de l'historique refusé : {}", {pub(DaemonFiles::describeErrno(errno))});
        return false;
    }
    fileLineCount_ = 0;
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
