#pragma once
// The daemon's memory of recent activity and its journal "events.jsonl".
//
// Two bounded lists in memory (important and routine records, 200 each, so routine records
// never push out important ones) and one JSON line per accepted record in the journal,
// which is trimmed by line count. The lists are rebuilt from the journal when the store is
// created. Locks: `diskLock_` (journal and line count) is always taken before `lock_`
// (the lists); no file is touched while `lock_` is held.
#include <cstdint>
#include <mutex>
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

    // The single store of the daemon, journal "$HOME/Library/Application Support/Quorrin/
    // events.jsonl"; created (and loaded) on first use, exactly once.
    static ActivityEventCollector& shared();
    // "$HOME/Library/Application Support/Quorrin/events.jsonl".
    static std::string defaultJournalPath();

    // A store over the given journal: creates its folder and loads it.
    explicit ActivityEventCollector(std::string journalPath);
    ActivityEventCollector(const ActivityEventCollector&) = delete;
    ActivityEventCollector& operator=(const ActivityEventCollector&) = delete;

    // Accepts the record (memory and journal) unless it repeats one already held.
    void add(const ActivityEventRecord& record);
    // At most `limit` records, newest first: up to half of the limit for important records,
    // the rest for routine ones, any room left to further important ones.
    std::vector<ActivityEventRecord> recent(std::int64_t limit) const;
    // Empties the journal and both lists; false (and nothing cleared) when the journal
    // could not be written.
    bool clearAll();

    std::int64_t fileLineCount() const;
    const std::string& journalPath() const { return persistedPath_; }

private:
    void ensureDirectoryExists();
    void loadFromDisk();
    void appendToDisk(std::string_view line);
    void rewriteFile(const std::vector<ActivityEventRecord>& records);
    void rotateWhileRunning();

    mutable std::mutex lock_;
    mutable std::mutex diskLock_;
    std::int64_t fileLineCount_ = 0;
    std::vector<ActivityEventRecord> important_;
    std::vector<ActivityEventRecord> routine_;
    Logger logger_{"fr.quorrin.daemon", "activity.collector"};
    std::string persistedPath_;
};

}  // namespace quorrin
