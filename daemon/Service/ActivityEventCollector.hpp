#pragma once
// The daemon's memory of recent activity and its journal "events.jsonl".
//
// Two bounded lists in memory (important and routine records, 200 each, so routine records
// never push out important ones) and one JSON line per accepted record in the journal,
// which is cut by line count: past `rotationThreshold` lines to `fileRetention`, the
// critical records (refusals, links made by a tool) of the last `criticalDays` kept before
// ordinary lines (cutKeeps). The lists are rebuilt from the journal when the store is
// created, from the journal's tail only (read backwards, at most `cutScanLimit` lines:
// start-up costs the same whatever the journal's size).
// A journal that cannot be written (its mode or its folder's taken away, or something else
// put in its place) is put right where the store can: the owner's rights given back, or what
// took its place moved aside and the journal written anew. Where it cannot, the records wait
// in memory (at most `backlogLimit`), an error line says so, and problem() tells the app.
// Locks: `diskLock_` (journal and line count) is always taken before `lock_` (the lists);
// no file is touched while `lock_` is held.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Log.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin {

class ActivityEventCollector {
public:
    static constexpr std::int64_t capacity = 200;
    static constexpr std::int64_t fileRetention = 5000;
    static constexpr std::int64_t rotationThreshold = 10000;
    // Appends before a rotation that failed is tried again.
    static constexpr std::int64_t rotationRetryAppends = 1000;
    // A cut keeps the critical records of this many days before any ordinary line.
    static constexpr double criticalDays = 7;
    // Where those alone pass fileRetention: the oldest this many of them, and the newest.
    static constexpr std::int64_t criticalHead = 1000;
    // The most lines a cut (or the load) reads back, newest first.
    static constexpr std::int64_t cutScanLimit = 3 * rotationThreshold;
    // Records held while the journal cannot be written.
    static constexpr std::size_t backlogLimit = 1000;

    // One line of the journal as a cut sees it.
    struct CutLine {
        double time = 0;
        bool critical = false;
    };
    // Which lines (oldest first) a cut keeps: at most fileRetention; the critical ones of the
    // `criticalDays` before `now` first (where they alone pass fileRetention, the oldest
    // criticalHead and the newest of them), then the newest of the others.
    static std::vector<bool> cutKeeps(const std::vector<CutLine>& lines, double now);

    // The single store of the daemon, journal defaultJournalPath(); created (and loaded) on
    // first use, exactly once.
    static ActivityEventCollector& shared();
    // "events.jsonl" in the data folder ($XDG_DATA_HOME/quorrin, Paths).
    static std::string defaultJournalPath();
    static constexpr const char* journalName = "events.jsonl";

    // Replaces the journal's whole content atomically (AtomicFile::write); false on failure.
    using ReplaceFile = std::function<bool(const std::string& path, std::string_view bytes)>;

    // A store over the given journal: creates its folder and loads it.
    explicit ActivityEventCollector(std::string journalPath, ReplaceFile replace = {});
    ActivityEventCollector(const ActivityEventCollector&) = delete;
    ActivityEventCollector& operator=(const ActivityEventCollector&) = delete;
    ~ActivityEventCollector();

    // Accepts the record (memory and journal) unless it repeats one already held.
    void add(const ActivityEventRecord& record);
    // At most `limit` records, newest first: up to half of the limit for important records,
    // the rest for routine ones, any room left to further important ones.
    std::vector<ActivityEventRecord> recent(std::int64_t limit) const;
    // Empties the journal and both lists; false (and nothing cleared) when the journal
    // could not be written.
    bool clearAll();

    // Puts the journal back when it was removed or replaced since this store last wrote it
    // (by anyone but the store itself: the app clears it through clearAll): its last
    // contents are still readable through the descriptor the store keeps, and are written
    // again in its place. Appends check first; the extension link calls it when an AI
    // tool touched the journal. True when it was put back.
    bool verifyJournal();

    // Why records are not reaching the journal now (checked again, and put right where the
    // store can); nothing while it is written.
    std::optional<std::string> problem();
    // The problem last found, looking at nothing (problem() may wait: the journal lies in a
    // protected folder, whose opens wait while the root program is down).
    std::optional<std::string> lastProblem() const;

    std::int64_t fileLineCount() const;
    const std::string& journalPath() const { return persistedPath_; }

private:
    void ensureDirectoryExists();
    void loadFromDisk();
    void appendToDisk(std::string_view line);
    void rewriteFile(const std::string& bytes);
    void rotateWhileRunning();
    // diskLock_ held: keeps a descriptor of the journal as it is now; puts it back.
    void holdJournal();
    bool restoreJournalLocked();
    // diskLock_ held: the owner's rights given back to the journal and its folder, and
    // anything but a file of this user at its name moved aside. True when it changed one.
    bool repairAccessLocked();
    // diskLock_ held: the journal's lines, oldest first, cut to what cutKeeps keeps.
    static std::string cutText(const std::vector<std::string>& newestFirst);
    // diskLock_ held: a failure to write the journal (`why`), or its end.
    void journalFailedLocked(const std::string& why);
    // diskLock_ held: the records waiting appended; false when the journal cannot be
    // written (they keep waiting).
    bool writeBacklogLocked();

    mutable std::mutex lock_;
    mutable std::mutex diskLock_;
    std::int64_t fileLineCount_ = 0;
    std::int64_t nextRotationAt_ = 0;  // no rotation is tried below this line count
    // The journal as the last append left it; its last byte need not be read again while
    // the file is the same and has the same size.
    struct JournalEnd {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        bool operator==(const JournalEnd&) const = default;
    };
    std::optional<JournalEnd> lastWritten_;
    // A read-only descriptor of the journal this store last wrote or loaded, -1 when none:
    // what is removed or renamed away stays readable through it.
    int held_ = -1;
    // Newest last; a deque, so dropping the oldest on each add moves nothing.
    // Records not written yet (the journal could not be), oldest first; how many went
    // past backlogLimit; why the journal is not written (empty while it is).
    std::deque<std::string> backlog_;
    std::int64_t backlogDropped_ = 0;
    std::string problem_;
    std::string shownProblem_;  // problem_, under lock_ (lastProblem)
    void setProblemLocked(std::string why);  // diskLock_ held
    std::deque<ActivityEventRecord> important_;
    std::deque<ActivityEventRecord> routine_;
    Logger logger_{"fr.quorrin.daemon", "activity.collector"};
    std::string persistedPath_;
    ReplaceFile replace_;
};

}  // namespace quorrin
