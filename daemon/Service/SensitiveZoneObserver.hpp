#pragma once
// The daemon's watcher of the sensitive zones.
//
// Zone list: "sensitive-zones.json" in the support folder, written by the app, read here;
// the three default zones when the file is absent. A file that exists but cannot be read
// or decoded keeps the zones in use, so a broken write by another program never silently
// stops the watching. At start, such a file gives way to the last list that loaded cleanly
// (a copy kept beside it), so the blocking zones stay blocked; the defaults only when no
// such list is known.
//
// Watching: one file-event stream over the zone folders turns each change into an activity
// record (zone found, noise dropped, each path debounced for 5 s, the AI tool asked of the
// bridge, other users' files hidden, routine bursts limited to 5 per 30 s per project
// folder and reported later as one grouped record); a second stream over the support folder
// reloads the zones when "sensitive-zones.json" changes and renews the Protection rules
// when "protection.json" changes. What the Endpoint Security program changed itself (an AI
// tool's change undone, settings put back) is taken out of each change: the extension says
// exactly what it did, where and when. Both streams, the flush timer and every reload run on
// one serial queue. A zone too broad for Protection is watched without its sub-folders, and
// the zones share a budget of watches (see fsevents::WatchLimits).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "platform/fsevents/FileEventStream.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/BurstLimiter.hpp"
#include "Shared/EndpointSecurity/ESAttribution.hpp"

namespace quorrin {

class SensitiveZoneObserver : public std::enable_shared_from_this<SensitiveZoneObserver> {
public:
    // One entry of "sensitive-zones.json" (decoded only).
    struct StoredZone {
        std::string path;
        std::string label;
        std::string categoryRaw;
        std::string monitoringRaw;
        std::optional<double> lastAccessEpoch;
        bool operator==(const StoredZone&) const = default;
    };

    // A zone as the daemon watches it.
    struct WatchedZone {
        std::string path;         // absolute, "~" expanded, links not resolved
        std::string displayName;  // the zone's label
        std::string severityRaw;  // "critical", "warning" or "info"
        bool blocks = false;      // guarded in Protection mode
        bool operator==(const WatchedZone&) const = default;
    };

    // One change that passed the filters, all its record is made of.
    struct Change {
        std::string path;
        std::uint32_t flags = 0;
        double at = 0;
        std::optional<ESOrigin> origin;
        bool folderOnly = false;  // only the zone folder was reported
        std::string zoneName;
        std::string zoneSeverityRaw;
        // The name the item had before it was renamed to `path`, when both names came in
        // one batch: one change, not a removal and a creation.
        std::string renamedFrom;
    };

    // An open burst: its latest held change (its record is made when the burst is reported).
    struct HeldBurst {
        Change last;
        std::string folder;
    };

    using StreamFactory = std::function<std::shared_ptr<fsevents::FileEventStream>(
        std::vector<std::string> paths, double latency, std::uint32_t flags, std::shared_ptr<Scheduler> queue,
        fsevents::FileEventStream::Callback callback)>;

    struct Environment {
        std::string home;         // the user's home folder as given ($HOME)
        uid_t account = 0;        // the real user id
        Clock clock;              // instants of records, debounce and bursts
        std::shared_ptr<Scheduler> queue;  // "fr.quorrin.daemon.fsevents"
        StreamFactory makeStream;
        std::function<void(const ActivityEventRecord&)> add;
        std::function<std::optional<ESOrigin>(const std::string& path, double at, const ESAttribution::Kinds&)> origin;
        // What the Endpoint Security program itself changed at a path around an instant (its
        // undoing of an AI tool's change): nobody's change, never journaled.
        std::function<ESAttribution::OwnChanges(const std::string& path, double at)> ownChanges;
        std::function<void(const std::vector<std::string>&)> setWatched;
        std::function<void(const std::vector<std::string>&)> setBlockZones;
        // The digest of the contents the zones come from (ESSettingsDigest), given before
        // the blocking zones.
        std::function<void(const std::string&)> setZonesDigest;
        std::function<void()> protectionSettingsChanged;
        // Owner of a path without following links; nothing when it cannot be examined.
        std::function<std::optional<uid_t>(const std::string&)> owner;

        // The daemon's: $HOME, getuid(), the live clock, a serial queue, inotify streams, the
        // shared event store and the shared bridge.
        static Environment live();
    };

    static constexpr double debounceInterval = 5;
    static constexpr double streamLatency = 1.0;
    static constexpr std::size_t knownOwnersLimit = 5000;
    static constexpr std::uint32_t zoneStreamFlags = 27;
    static constexpr std::uint32_t configStreamFlags = 19;
    // Most inotify watches the zones' stream holds, shared equally between the zones.
    static constexpr std::size_t zoneWatchBudget = 16384;

    // Builds the watcher, loads the zones, starts the streams and the flush timer and
    // publishes the zones to the bridge.
    static std::shared_ptr<SensitiveZoneObserver> create(Environment env);
    ~SensitiveZoneObserver();
    SensitiveZoneObserver(const SensitiveZoneObserver&) = delete;
    SensitiveZoneObserver& operator=(const SensitiveZoneObserver&) = delete;

    // --- zone list ---
    static std::string configDirectoryPath(const std::string& home);
    static std::vector<WatchedZone> defaultZones(const std::string& home);
    static WatchedZone toWatched(const StoredZone& zone, const std::string& home);
    // "~" and "~/x" become the home folder; "~user/x" that user's home folder.
    static std::string expandTilde(const std::string& path, const std::string& home);

    enum class ZoneSource { file, absent, invalid };
    struct LoadedZones {
        std::vector<WatchedZone> zones;
        ZoneSource source = ZoneSource::absent;
        std::string bytes;  // the file as read, when the source is the file
    };
    // The zones of a zones file's bytes; nothing unless every entry decodes.
    static std::optional<std::vector<WatchedZone>> decodeZones(std::string_view bytes, const std::string& home);
    // The copy of the last zones file that loaded cleanly, kept beside it:
    // "sensitive-zones.last-good.json".
    static std::string lastGoodPath(const std::string& home);
    // The zones that can be watched (not missing with a wildcard).
    static std::vector<WatchedZone> watchable(std::vector<WatchedZone> zones);
    // The zones of the file, or the defaults (source absent or invalid). Logs its line.
    static LoadedZones loadZonesFromConfig(const std::string& home, const Logger& logger);
    // The same without the zones that cannot be watched (missing with a wildcard).
    static LoadedZones loadExistingZones(const std::string& home, const Logger& logger);

    // Reads the zones again and applies a change. On the queue.
    void reloadZones();
    // One batch of each stream. On the queue.
    void configDidChange(const std::vector<std::string>& paths);
    void handleEvents(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags);
    // One change; nothing when it is dropped or held back. On the queue.
    std::optional<ActivityEventRecord> makeEvent(const std::string& path, std::uint32_t flags,
                                                 const std::string& renamedFrom = {});
    // The renames of a batch whose two names are both in it: for each new name's index, the
    // old name's. A name is paired only where its folder holds exactly one name gone and one
    // name come by renaming in the batch; anything less certain stays two changes.
    static std::map<std::size_t, std::size_t> renamePairs(const std::vector<std::string>& paths,
                                                          const std::vector<std::uint32_t>& flags);
    // Reports the bursts whose window has closed. On the queue.
    void flushBursts(double at);
    // An AI tool's change of names (made, removed, renamed) in a zone that blocks is told
    // once the Endpoint Security program had time to judge it: refused, it is put back and
    // its refusal is journaled instead (the bridge). It is looked at again every
    // `judgementStep` seconds, `judgementTries` times at most, then told.
    // A change of names nobody is known for waits `unknownJudgementTries` steps at most: the
    // program's own undo may have made it. While the program cannot be asked (it starts
    // again), any change waiting for it waits `judgementTries` steps at most.
    static constexpr double judgementStep = 1;
    static constexpr int judgementTries = 8;
    static constexpr int unknownJudgementTries = 2;
    // How many steps a record waits for its judgement at most; 0: told at once.
    int judgementTriesFor(const ActivityEventRecord& record) const;
    void awaitJudgement(std::string path, std::uint32_t flags, ActivityEventRecord record, int attempt, int tries);
    bool mayShow(const std::string& path);

    static std::string inferKind(std::uint32_t flags, const std::string& severity);
    // The flags of a change without what the Endpoint Security program's own changes of
    // these kinds explain, nor the changes it refused and put back.
    static std::uint32_t withoutOwn(std::uint32_t flags, const ESAttribution::OwnChanges& changes);
    ActivityEventRecord record(const Change& change) const;
    std::string prettyPath(const std::string& path) const;

    // For tests and diagnostics; read on the queue.
    const std::vector<WatchedZone>& zones() const { return zones_; }
    bool isStreaming() const { return stream_ != nullptr; }

private:
    explicit SensitiveZoneObserver(Environment env);
    void start();
    void startStream();
    void stopStream();
    void startConfigWatcher();
    void startFlushTimer();
    void publish();
    // Keeps a copy of a zones file that loaded cleanly (rewritten only when it changed).
    void rememberGoodZones(const std::string& bytes);
    // The zones of the copy, with the copy's contents in `contents`.
    std::optional<std::vector<WatchedZone>> lastGoodZones(std::optional<std::string>& contents) const;
    void publishDigest();

    Logger logger_{"fr.quorrin.daemon", "activity.zones"};
    Environment env_;
    std::vector<WatchedZone> zones_;
    std::vector<std::string> zonePaths_;  // the zones' paths, in their order
    // The contents of the zones file the zones come from; nothing for the default zones.
    std::optional<std::string> zonesContents_;
    std::shared_ptr<fsevents::FileEventStream> stream_;
    std::shared_ptr<fsevents::FileEventStream> configStream_;
    std::mutex debounceLock_;
    std::unordered_map<std::string, double> lastEventByPath_;
    BurstLimiter limiter_{30, 5};
    std::unordered_map<std::string, HeldBurst> held_;
    std::string burstKey_;  // reused for each change's key
    std::unordered_map<std::string, uid_t> knownOwners_;
    std::string resolvedHome_;
    std::shared_ptr<Timer> flushTimer_;
};

}  // namespace quorrin
