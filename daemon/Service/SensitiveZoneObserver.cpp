#include "daemon/Service/SensitiveZoneObserver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "daemon/Service/DaemonFiles.hpp"
#include "daemon/Service/DaemonPaths.hpp"
#include "daemon/Service/EndpointSecurityBridge.hpp"
#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"
#include "platform/core/AtomicFile.hpp"
#include "platform/core/Paths.hpp"
#include "platform/core/SerialQueue.hpp"
#include "Shared/Core/DefaultZones.hpp"
#include "Shared/Core/ZonePathRules.hpp"
#include "Shared/EndpointSecurity/ESProtectionRules.hpp"

namespace quorrin {

namespace {

namespace EF = fsevents::EventFlag;
// The flags that say something changed (the others say what it is).
constexpr std::uint32_t changeFlags =
    EF::itemCreated | EF::itemRemoved | EF::itemRenamed | EF::itemModified | EF::itemInodeMetaMod;

std::string joinPaths(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

std::vector<std::string> pathsOf(const std::vector<SensitiveZoneObserver::WatchedZone>& zones) {
    std::vector<std::string> out;
    out.reserve(zones.size());
    for (const auto& z : zones) out.push_back(z.path);
    return out;
}

bool existsNoFollow(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

constexpr std::string_view kInfo = "info";

// The record kind of a change with `flags` in a zone of `severity`.
std::string_view kindOf(std::uint32_t flags, std::string_view severity) {
    if (severity == "critical") return "Accès zone sensible";
    if (flags & (EF::itemCreated | EF::itemModified | EF::itemRenamed | EF::itemRemoved)) return "Écriture fichier";
    return "Accès zone sensible";
}

// The event kinds that may explain a change with `flags`, one set per combination of the
// four flags that matter, made once.
const ESAttribution::Kinds& attributionKinds(std::uint32_t flags) {
    static const std::array<ESAttribution::Kinds, 16> table = [] {
        std::array<ESAttribution::Kinds, 16> t;
        for (unsigned i = 0; i < t.size(); ++i)
            t[i] = ESAttribution::kinds((i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 8) != 0);
        return t;
    }();
    const unsigned i = ((flags & EF::itemCreated) ? 1 : 0) | ((flags & EF::itemModified) ? 2 : 0) |
                       ((flags & EF::itemRemoved) ? 4 : 0) | ((flags & EF::itemRenamed) ? 8 : 0);
    return table[i];
}

// What a change was: created, modified, removed, renamed (in this order; modified when none
// applies), the zone, and the old name of a rename where it is known.
ActivityFacts changeFacts(std::uint32_t flags, const std::string& zoneName, const std::string& renamedFrom) {
    using O = ActivityFacts::Operation;
    ActivityFacts facts{.action = ActivityFacts::Action::change, .zone = zoneName};
    if (flags & EF::itemCreated) facts.operations.push_back(O::create);
    if (flags & EF::itemModified) facts.operations.push_back(O::modify);
    if (flags & EF::itemRemoved) facts.operations.push_back(O::remove);
    if (!renamedFrom.empty() || (flags & EF::itemRenamed)) facts.operations.push_back(O::rename);
    if (!renamedFrom.empty()) facts.other = renamedFrom;
    if (facts.operations.empty()) facts.operations.push_back(O::modify);
    return facts;
}

std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// One entry of the zones file; nothing when a required field is missing or mistyped.
std::optional<SensitiveZoneObserver::StoredZone> storedZone(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto path = text("path"), label = text("label"), category = text("categoryRaw"), monitoring = text("monitoringRaw");
    if (!path || !label || !category || !monitoring) return std::nullopt;
    SensitiveZoneObserver::StoredZone z{*path, *label, *category, *monitoring, std::nullopt};
    if (auto it = j.find("lastAccessEpoch"); it != j.end() && !it->is_null()) {
        if (!it->is_number()) return std::nullopt;
        z.lastAccessEpoch = it->get<double>();
    }
    return z;
}

}  // namespace

// --- zone list ---

std::string SensitiveZoneObserver::configDirectoryPath(const std::string& home) {
    return Paths::layoutFor(home).settings;
}

std::vector<SensitiveZoneObserver::WatchedZone> SensitiveZoneObserver::defaultZones(const std::string& home) {
    // The app's first-run zones: what it writes later changes nothing that is watched.
    std::vector<WatchedZone> zones;
    for (const auto& z : DefaultZones::forHome(home))
        zones.push_back(toWatched(StoredZone{z.path, z.label, z.categoryRaw, z.monitoringRaw, std::nullopt}, home));
    return zones;
}

std::string SensitiveZoneObserver::expandTilde(const std::string& path, const std::string& home) {
    return DaemonPaths::expandTilde(path, home);
}

SensitiveZoneObserver::WatchedZone SensitiveZoneObserver::toWatched(const StoredZone& zone, const std::string& home) {
    WatchedZone w{expandTilde(zone.path, home), zone.label, "warning", false};
    if (zone.monitoringRaw == "Bloquer") {
        w.severityRaw = "critical";
        w.blocks = true;
    } else if (zone.monitoringRaw == "Alerter") {
        w.severityRaw = "warning";
    } else if (zone.monitoringRaw == "Observer") {
        w.severityRaw = "info";
    }
    return w;
}

std::string SensitiveZoneObserver::lastGoodPath(const std::string& home) {
    return configDirectoryPath(home) + "/sensitive-zones.last-good.json";
}

std::optional<std::vector<SensitiveZoneObserver::WatchedZone>> SensitiveZoneObserver::decodeZones(
    std::string_view bytes, const std::string& home) {
    auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) return std::nullopt;
    std::vector<WatchedZone> zones;
    for (const auto& entry : json) {
        auto stored = storedZone(entry);
        if (!stored) return std::nullopt;
        zones.push_back(toWatched(*stored, home));
    }
    return zones;
}

SensitiveZoneObserver::LoadedZones SensitiveZoneObserver::loadZonesFromConfig(const std::string& home,
                                                                              const Logger& logger) {
    std::string file = configDirectoryPath(home) + "/sensitive-zones.json";
    auto read = DaemonFiles::read(file, DaemonFiles::kZonesFileMaxBytes);
    LoadedZones out;
    if (read.status == DaemonFiles::ReadResult::Status::ok) {
        if (auto zones = decodeZones(read.bytes, home)) {
            logger.notice("[fsevents] {} zone(s) chargée(s) depuis sensitive-zones.json", {pub(zones->size())});
            out.zones = std::move(*zones);
            out.source = ZoneSource::file;
            out.bytes = std::move(read.bytes);
            return out;
        }
        logger.error("[fsevents] sensitive-zones.json invalide (JSON attendu : tableau de zones)");
        out.source = ZoneSource::invalid;
    } else if (read.status == DaemonFiles::ReadResult::Status::unreadable) {
        logger.error("[fsevents] sensitive-zones.json illisible : {}", {pub(read.error)});
        out.source = ZoneSource::invalid;
    }
    logger.notice("[fsevents] config zones absente/illisible — fallback sur les zones par défaut");
    out.zones = defaultZones(home);
    return out;
}

std::vector<SensitiveZoneObserver::WatchedZone> SensitiveZoneObserver::watchable(std::vector<WatchedZone> zones) {
    std::vector<WatchedZone> kept;
    for (auto& z : zones) {
        std::error_code ec;
        bool exists = std::filesystem::exists(z.path, ec);
        if (ZonePathRules::isWatchable(z.path, exists)) kept.push_back(std::move(z));
    }
    return kept;
}

SensitiveZoneObserver::LoadedZones SensitiveZoneObserver::loadExistingZones(const std::string& home,
                                                                           const Logger& logger) {
    LoadedZones loaded = loadZonesFromConfig(home, logger);
    loaded.zones = watchable(std::move(loaded.zones));
    return loaded;
}

void SensitiveZoneObserver::rememberGoodZones(const std::string& bytes) {
    const std::string copy = lastGoodPath(env_.home);
    auto known = DaemonFiles::read(copy, DaemonFiles::kZonesFileMaxBytes);
    if (known.status == DaemonFiles::ReadResult::Status::ok && known.bytes == bytes) return;
    if (!AtomicFile::write(copy, bytes, 0600))
        logger_.error("[fsevents] copie de la dernière liste de zones valide impossible : {}",
                      {pub(DaemonFiles::describeErrno(errno))});
}

std::optional<std::vector<SensitiveZoneObserver::WatchedZone>> SensitiveZoneObserver::lastGoodZones(
    std::optional<std::string>& contents) const {
    auto read = DaemonFiles::read(lastGoodPath(env_.home), DaemonFiles::kZonesFileMaxBytes);
    if (read.status != DaemonFiles::ReadResult::Status::ok) return std::nullopt;
    auto zones = decodeZones(read.bytes, env_.home);
    if (zones) contents = std::move(read.bytes);
    return zones;
}

// --- creation ---

SensitiveZoneObserver::Environment SensitiveZoneObserver::Environment::live() {
    Environment env;
    env.home = Paths::home();
    env.account = ::getuid();
    env.clock = Clock::live();
    env.queue = std::make_shared<SerialQueue>("fr.quorrin.daemon.fsevents");
    env.makeStream = [](std::vector<std::string> paths, double latency, std::uint32_t flags,
                        std::shared_ptr<Scheduler> queue, fsevents::FileEventStream::Callback callback) {
        // A zone too broad for Protection (/, /home, /usr…) is watched without its
        // sub-folders, and the zones share one budget of watches.
        fsevents::WatchLimits limits{zoneWatchBudget, [](const std::string& p) { return ESProtectionRules::isTooBroad(p); }};
        return fsevents::FileEventStream::create(std::move(paths), latency, flags, std::move(queue),
                                                 std::move(callback), std::move(limits));
    };
    env.add = [](const ActivityEventRecord& r) { ActivityEventCollector::shared().add(r); };
    env.origin = [](const std::string& path, double at, const ESAttribution::Kinds& kinds) {
        return EndpointSecurityBridge::shared().origin(path, at, kinds);
    };
    env.ownChanges = [](const std::string& path, double at) {
        return EndpointSecurityBridge::shared().ownChanges(path, at);
    };
    env.setWatched = [](const std::vector<std::string>& p) { EndpointSecurityBridge::shared().setWatched(p); };
    env.setBlockZones = [](const std::vector<std::string>& p) { EndpointSecurityBridge::shared().setBlockZones(p); };
    env.setZonesDigest = [](const std::string& d) { EndpointSecurityBridge::shared().setZonesDigest(d); };
    env.protectionSettingsChanged = [] { EndpointSecurityBridge::shared().protectionSettingsChanged(); };
    env.owner = [](const std::string& path) -> std::optional<uid_t> {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        return st.st_uid;
    };
    return env;
}

SensitiveZoneObserver::SensitiveZoneObserver(Environment env) : env_(std::move(env)) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(env_.home, ec);
    resolvedHome_ = ec ? env_.home : resolved.string();
}

std::shared_ptr<SensitiveZoneObserver> SensitiveZoneObserver::create(Environment env) {
    std::shared_ptr<SensitiveZoneObserver> observer(new SensitiveZoneObserver(std::move(env)));
    observer->start();
    return observer;
}

void SensitiveZoneObserver::start() {
    auto loaded = loadExistingZones(env_.home, logger_);
    if (loaded.source == ZoneSource::file) {
        rememberGoodZones(loaded.bytes);
        zones_ = std::move(loaded.zones);
        zonesContents_ = std::move(loaded.bytes);
    } else if (loaded.source == ZoneSource::invalid) {
        // Fail closed: a file broken at start must not lift the blocking zones. The last
        // list that loaded cleanly stands in for it until the file reads again.
        if (auto kept = lastGoodZones(zonesContents_)) {
            std::size_t blocking = 0;
            for (const auto& z : *kept) blocking += z.blocks ? 1 : 0;
            logger_.error({{"event", "zones-kept"},
                           {"why", "unreadable-at-start"},
                           {"zones", std::to_string(kept->size())},
                           {"blocking", std::to_string(blocking)}},
                          "[fsevents] sensitive-zones.json illisible au démarrage — dernière liste valide utilisée "
                          "({} zone(s), dont {} bloquée(s))",
                          {pub(kept->size()), pub(blocking)});
            zones_ = watchable(std::move(*kept));
        } else {
            logger_.error("[fsevents] sensitive-zones.json illisible au démarrage et aucune liste valide connue — "
                          "zones par défaut, aucune zone bloquée");
            zones_ = std::move(loaded.zones);
        }
    } else {
        zones_ = std::move(loaded.zones);
    }
    zonePaths_ = pathsOf(zones_);
    if (!zones_.empty())
        startStream();
    else
        logger_.notice("[fsevents] aucune zone sensible candidate présente, observer inactif");
    publish();
    startConfigWatcher();
    startFlushTimer();
}

SensitiveZoneObserver::~SensitiveZoneObserver() {
    if (flushTimer_) flushTimer_->cancel();
    stopStream();
    if (configStream_) configStream_->stop();
}

void SensitiveZoneObserver::publishDigest() {
    if (env_.setZonesDigest) env_.setZonesDigest(ESSettingsDigest::of(zonesContents_));
}

void SensitiveZoneObserver::publish() {
    publishDigest();
    std::vector<std::string> all = pathsOf(zones_), blocking;
    for (const auto& z : zones_)
        if (z.blocks) blocking.push_back(z.path);
    if (env_.setWatched) env_.setWatched(all);
    if (env_.setBlockZones) env_.setBlockZones(blocking);
}

void SensitiveZoneObserver::startStream() {
    std::weak_ptr<SensitiveZoneObserver> weak = weak_from_this();
    const auto& paths = zonePaths_;
    stream_ = env_.makeStream ? env_.makeStream(paths, streamLatency, zoneStreamFlags, env_.queue,
                                                [weak](const std::vector<std::string>& p,
                                                       const std::vector<std::uint32_t>& f) {
                                                    if (auto self = weak.lock()) self->handleEvents(p, f);
                                                })
                              : nullptr;
    if (!stream_ || !stream_->start()) {
        stream_.reset();
        logger_.error("[fsevents] FSEventStreamCreate a échoué");
        return;
    }
    logger_.notice("[fsevents] stream démarré sur {} zone(s) : {}", {pub(zones_.size()), pub(joinPaths(paths))});
}

void SensitiveZoneObserver::stopStream() {
    if (!stream_) return;
    stream_->stop();
    stream_.reset();
}

void SensitiveZoneObserver::startConfigWatcher() {
    std::string dir = configDirectoryPath(env_.home);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::weak_ptr<SensitiveZoneObserver> weak = weak_from_this();
    configStream_ = env_.makeStream ? env_.makeStream({dir}, streamLatency, configStreamFlags, env_.queue,
                                                      [weak](const std::vector<std::string>& p,
                                                             const std::vector<std::uint32_t>&) {
                                                          if (auto self = weak.lock()) self->configDidChange(p);
                                                      })
                                    : nullptr;
    if (!configStream_ || !configStream_->start()) {
        configStream_.reset();
        logger_.error("[fsevents] surveillance de la config des zones impossible");
    }
}

void SensitiveZoneObserver::startFlushTimer() {
    if (!env_.queue) return;
    std::weak_ptr<SensitiveZoneObserver> weak = weak_from_this();
    flushTimer_ = env_.queue->every(Seconds(5), Seconds(5), [weak] {
        if (auto self = weak.lock()) self->flushBursts(self->env_.clock.wallNow());
    });
}

void SensitiveZoneObserver::configDidChange(const std::vector<std::string>& paths) {
    std::set<std::string> names;
    for (const auto& p : paths) names.insert(lastComponent(p));
    if (names.count("protection.json") && env_.protectionSettingsChanged) env_.protectionSettingsChanged();
    if (names.count("sensitive-zones.json")) reloadZones();
}

void SensitiveZoneObserver::reloadZones() {
    auto loaded = loadExistingZones(env_.home, logger_);
    if (loaded.source == ZoneSource::invalid) {
        // A file that exists but does not read keeps the zones in use.
        logger_.error({{"event", "zones-kept"}, {"why", "unreadable"}, {"zones", std::to_string(zones_.size())}},
                      "[fsevents] zones actuelles conservées ({} zone(s))", {pub(zones_.size())});
        return;
    }
    if (loaded.source == ZoneSource::absent && zonesContents_) {
        // A removed file does not lift the zones either: it was never the user's way to
        // change them (the app rewrites the whole list).
        logger_.error({{"event", "zones-kept"}, {"why", "absent"}, {"zones", std::to_string(zones_.size())}},
                      "[fsevents] sensitive-zones.json absent — zones actuelles conservées ({} zone(s))",
                      {pub(zones_.size())});
        return;
    }
    if (loaded.source == ZoneSource::file) {
        rememberGoodZones(loaded.bytes);
        if (zonesContents_ != loaded.bytes) {
            zonesContents_ = std::move(loaded.bytes);
            publishDigest();
        }
    }
    if (loaded.zones == zones_) return;
    logger_.notice({{"event", "zones-reloaded"},
                    {"before", std::to_string(zones_.size())},
                    {"after", std::to_string(loaded.zones.size())}},
                   "[fsevents] zones rechargées : {} → {}", {pub(zones_.size()), pub(loaded.zones.size())});
    stopStream();
    zones_ = std::move(loaded.zones);
    zonePaths_ = pathsOf(zones_);
    publish();
    if (!zones_.empty())
        startStream();
    else
        logger_.notice("[fsevents] plus aucune zone surveillée, stream arrêté");
}

// --- changes ---

void SensitiveZoneObserver::handleEvents(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags) {
    flushBursts(env_.clock.wallNow());
    std::size_t n = std::min(paths.size(), flags.size());
    const auto renames = renamePairs(paths, flags);
    std::vector<bool> oldName(n, false);
    for (const auto& [to, from] : renames) oldName[from] = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (oldName[i]) continue;  // told with its new name
        std::string from;
        std::uint32_t change = flags[i];
        if (auto pair = renames.find(i); pair != renames.end()) {
            from = lastComponent(paths[pair->second]);
            // What was done to the old name before it went (written, made) is told too.
            change |= flags[pair->second] & (EF::itemCreated | EF::itemModified);
        }
        auto record = makeEvent(paths[i], change, from);
        if (!record || !env_.add) continue;
        if (const int tries = judgementTriesFor(*record); tries > 0) {
            awaitJudgement(paths[i], change, std::move(*record), 1, tries);
            continue;
        }
        env_.add(*record);
    }
}

namespace {
constexpr std::uint32_t nameFlags = EF::itemCreated | EF::itemRemoved | EF::itemRenamed;
}  // namespace

int SensitiveZoneObserver::judgementTriesFor(const ActivityEventRecord& record) const {
    if (!env_.queue || !env_.ownChanges || record.severityRaw != "critical") return 0;
    if (!record.facts || record.facts->action != ActivityFacts::Action::change) return 0;
    const auto& operations = record.facts->operations;
    if (operations.empty()) return 0;
    // A name's change, and a write too: what a tool writes into a file it made is gone with
    // the file when its making is put back, and may come in a batch of its own.
    if (!record.bundleIdentifier.empty()) return judgementTries;
    // A name's change nobody is known for: it may be a step of the root program's own undo
    // whose event was not read yet (a file set aside as its making is put back). Looked at
    // again once its own events had time to come, then told as it stands.
    using O = ActivityFacts::Operation;
    const bool names = std::any_of(operations.begin(), operations.end(),
                                   [](O o) { return o == O::create || o == O::remove || o == O::rename; });
    return record.origin == ActivityEventRecord::Origin::unknown && names ? unknownJudgementTries : 0;
}

void SensitiveZoneObserver::awaitJudgement(std::string path, std::uint32_t flags, ActivityEventRecord record,
                                           int attempt, int tries) {
    std::weak_ptr<SensitiveZoneObserver> weak = weak_from_this();
    env_.queue->after(Seconds(judgementStep), [weak, path = std::move(path), flags, record = std::move(record),
                                               attempt, tries]() mutable {
        auto self = weak.lock();
        if (!self) return;
        const auto own = self->env_.ownChanges(path, self->env_.clock.wallNow());
        // The program not reachable (it starts again, its refusals of the moment not read
        // yet): the change waits for it as a tool's does, whoever made it.
        if (!own.asked && attempt < std::max(tries, judgementTries))
            return self->awaitJudgement(std::move(path), flags, std::move(record), attempt + 1, tries);
        const std::uint32_t left = withoutOwn(flags, own);
        // Nothing of it stayed (a write into a file whose making was put back).
        if (!(left & changeFlags)) return;
        // Put back: its refusal is told. A file whose making was put back is gone with what
        // was written to it.
        if (!(left & nameFlags) && ((flags & EF::itemCreated) || !(flags & ~nameFlags & changeFlags))) return;
        // A name's change not judged yet, or a write into a file gone meanwhile whose making
        // may not be judged yet: looked at again.
        struct stat st {};
        const bool gone = !(flags & nameFlags) && ::lstat(path.c_str(), &st) != 0;
        if (((left & nameFlags) || gone) && attempt < tries)
            return self->awaitJudgement(std::move(path), flags, std::move(record), attempt + 1, tries);
        if (!(left & nameFlags)) {
            // Its names put back, what else it did stays told.
            using O = ActivityFacts::Operation;
            std::erase_if(record.facts->operations,
                          [](O o) { return o == O::create || o == O::remove || o == O::rename; });
            if (record.facts->operations.empty()) record.facts->operations.push_back(O::modify);
        }
        if (self->env_.add) self->env_.add(record);
    });
}

std::map<std::size_t, std::size_t> SensitiveZoneObserver::renamePairs(const std::vector<std::string>& paths,
                                                                      const std::vector<std::uint32_t>& flags) {
    struct Folder {
        std::vector<std::size_t> gone, come;
    };
    std::map<std::string, Folder> folders;
    const std::size_t n = std::min(paths.size(), flags.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A zone's own root moved is no rename inside it.
        if (!(flags[i] & EF::itemRenamed) || (flags[i] & EF::rootChanged)) continue;
        const std::string& path = paths[i];
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 >= path.size()) continue;
        Folder& folder = folders[path.substr(0, slash)];
        (existsNoFollow(path) ? folder.come : folder.gone).push_back(i);
    }
    std::map<std::size_t, std::size_t> pairs;
    for (const auto& [name, folder] : folders)
        if (folder.gone.size() == 1 && folder.come.size() == 1) pairs.emplace(folder.come.front(), folder.gone.front());
    return pairs;
}

std::optional<ActivityEventRecord> SensitiveZoneObserver::makeEvent(const std::string& path, std::uint32_t flags,
                                                                    const std::string& renamedFrom) {
    auto zoneIndex = ZonePathRules::mostSpecificZone(path, zonePaths_);
    if (!zoneIndex) return std::nullopt;
    const WatchedZone& zone = zones_[*zoneIndex];
    if (ZonePathRules::isNoisy(path, zone.path)) return std::nullopt;
    if (zone.severityRaw == "info" && ZonePathRules::isGenerated(path, zone.path)) return std::nullopt;
    if (auto own = env_.ownChanges ? env_.ownChanges(path, env_.clock.wallNow()) : ESAttribution::OwnChanges{};
        !own.own.empty() || !own.undone.empty() || !own.allowed.empty()) {
        // Nothing left once the Endpoint Security program's own changes are taken out: not
        // a change of anyone's.
        flags = withoutOwn(flags, own);
        if (!(flags & changeFlags)) return std::nullopt;
    }

    bool gone = (flags & (EF::itemRemoved | EF::itemRenamed)) != 0 && !existsNoFollow(path);
    double now;
    {
        std::lock_guard g(debounceLock_);
        now = env_.clock.wallNow();
        if (auto seen = lastEventByPath_.find(path);
            seen != lastEventByPath_.end() && !gone && now - seen->second < debounceInterval)
            return std::nullopt;
    }
    // Only a change that is told (or held for its burst) holds back the next ones on its
    // path: one left out (another user's file, say) must not hide the tool's change after it.
    const auto told = [&] {
        std::lock_guard g(debounceLock_);
        lastEventByPath_[path] = now;
    };

    std::optional<ESOrigin> origin;
    if (env_.origin) {
        origin = env_.origin(path, now, attributionKinds(flags));
    }
    bool folderOnly = !origin && ZonePathRules::isZoneFolder(path, zone.path);
    if (!origin && !folderOnly && !mayShow(path)) return std::nullopt;

    const std::string_view severity = folderOnly ? kInfo : std::string_view(zone.severityRaw);
    if (ZonePathRules::isRoutineEvent(kindOf(flags, zone.severityRaw), severity)) {
        const std::string folder = ZonePathRules::projectFolder(path, zone.path);
        burstKey_.assign(zone.path).append("|").append(folder);
        if (!limiter_.admit(burstKey_, now)) {
            // The latest change stands for the burst, its record made only if it is reported
            // alone; the strings of the held change are reused.
            auto [held, opened] = held_.try_emplace(burstKey_);
            Change& last = held->second.last;
            last.path = path;
            last.flags = flags;
            last.at = now;
            last.origin = std::move(origin);
            last.folderOnly = folderOnly;
            last.zoneName = zone.displayName;
            last.zoneSeverityRaw = zone.severityRaw;
            last.renamedFrom = renamedFrom;
            if (opened) held->second.folder = prettyPath(folder);
            told();
            return std::nullopt;
        }
    }
    told();
    return record(
        Change{path, flags, now, std::move(origin), folderOnly, zone.displayName, zone.severityRaw, renamedFrom});
}

ActivityEventRecord SensitiveZoneObserver::record(const Change& change) const {
    ActivityEventRecord r;
    r.timestamp = change.at;
    r.appName = change.origin ? change.origin->appName : ESAttribution::unknownAppName;
    r.appIconSymbol = change.origin ? change.origin->iconSymbol : ESAttribution::unknownAppIcon;
    r.bundleIdentifier = change.origin ? change.origin->bundleIdentifier : "";
    r.origin = change.origin ? ActivityEventRecord::Origin::app : ActivityEventRecord::Origin::unknown;
    r.kindRaw = kindOf(change.flags, change.zoneSeverityRaw);
    r.target = prettyPath(change.path);
    r.facts = change.folderOnly ? ActivityFacts{.action = ActivityFacts::Action::folder, .zone = change.zoneName}
                                : changeFacts(change.flags, change.zoneName, change.renamedFrom);
    r.severityRaw = change.folderOnly ? std::string(kInfo) : change.zoneSeverityRaw;
    return r;
}

void SensitiveZoneObserver::flushBursts(double at) {
    for (const auto& closed : limiter_.closeExpired(at)) {
        auto it = held_.find(closed.key);
        if (it == held_.end()) continue;
        HeldBurst burst = std::move(it->second);
        held_.erase(it);
        if (!env_.add) continue;
        if (closed.suppressed == 1) {
            env_.add(record(burst.last));
            continue;
        }
        ActivityEventRecord grouped = record(burst.last);
        grouped.timestamp = closed.lastAt;
        grouped.target = burst.folder;
        grouped.facts = ActivityFacts{.action = ActivityFacts::Action::grouped,
                                      .zone = burst.last.zoneName,
                                      .count = static_cast<std::int64_t>(closed.suppressed)};
        grouped.severityRaw = "info";
        env_.add(grouped);
    }
    std::lock_guard g(debounceLock_);
    if (lastEventByPath_.size() > 500) {
        std::erase_if(lastEventByPath_, [&](const auto& entry) { return !(at - entry.second < debounceInterval); });
    }
}

bool SensitiveZoneObserver::mayShow(const std::string& path) {
    std::optional<std::uint32_t> owner;
    if (const std::optional<uid_t> found = env_.owner ? env_.owner(path) : std::nullopt) owner = *found;
    auto known = knownOwners_.find(path);
    std::optional<std::uint32_t> lastKnown;
    if (known != knownOwners_.end()) lastKnown = known->second;
    const bool shown = ESAccounts::mayShow(env_.account, owner, lastKnown, path, resolvedHome_);
    if (!owner) {
        if (known != knownOwners_.end()) knownOwners_.erase(known);
    } else if (known != knownOwners_.end()) {
        known->second = *owner;
    } else if (shown != ESAccounts::mayShow(env_.account, std::nullopt, std::nullopt, path, resolvedHome_)) {
        // An owner is remembered for the file's removal only where it decides otherwise than
        // the path alone would (the user's own files in the home folder need no entry).
        if (knownOwners_.size() >= knownOwnersLimit) knownOwners_.clear();
        knownOwners_.emplace(path, *owner);
    }
    return shown;
}

std::string SensitiveZoneObserver::inferKind(std::uint32_t flags, const std::string& severity) {
    return std::string(kindOf(flags, severity));
}

std::uint32_t SensitiveZoneObserver::withoutOwn(std::uint32_t flags, const ESAttribution::OwnChanges& changes) {
    using K = ESFileEvent::Kind;
    // A name made (a link given back, a file moved back in), a name gone (a file set aside
    // or removed), a name changed: inotify shows a move in or out as a rename.
    std::uint32_t explained = 0;
    const auto& own = changes.own;
    if (own.contains(K::create)) explained |= EF::itemCreated | EF::itemRenamed;
    if (own.contains(K::unlink)) explained |= EF::itemRemoved | EF::itemRenamed;
    if (own.contains(K::rename)) explained |= EF::itemRenamed;
    if (own.contains(K::write)) explained |= EF::itemModified | EF::itemInodeMetaMod;
    // What another process's event surely shows as stays that process's change (a tool's
    // rename out that the program's undo moved back in shows as one rename: the tool's).
    const auto& others = changes.others;
    if (others.contains(K::create)) explained &= ~EF::itemCreated;
    if (others.contains(K::unlink)) explained &= ~EF::itemRemoved;
    if (others.contains(K::rename)) explained &= ~EF::itemRenamed;
    if (others.contains(K::write)) explained &= ~(EF::itemModified | EF::itemInodeMetaMod);
    // A change refused after it was made and put back did not stay: its refusal is journaled
    // (the bridge), not the change. It is known by its refusal, or by the program's own
    // change that reverses it (its undo; the refusal is recorded once the undo is done).
    const auto& undone = changes.undone;
    // (A file made is set aside, then removed.)
    if (others.contains(K::create) && (own.contains(K::unlink) || own.contains(K::rename))) explained |= EF::itemCreated;
    if (others.contains(K::unlink) && own.contains(K::create)) explained |= EF::itemRemoved;
    if (others.contains(K::rename) && (own.contains(K::rename) || own.contains(K::create)))
        explained |= EF::itemRenamed;
    if (undone.contains(K::unlink)) explained |= EF::itemRemoved;
    if (undone.contains(K::rename)) explained |= EF::itemRenamed;
    if (undone.contains(K::create)) {
        explained |= EF::itemCreated;
        // A file whose making was put back was set aside, then removed: its name going is
        // that step, unless another process's event shows it going.
        if (!others.contains(K::rename)) explained |= EF::itemRenamed;
        if (!others.contains(K::unlink)) explained |= EF::itemRemoved;
    }
    // A file whose making was put back is gone with what was written to it.
    if (undone.contains(K::create) || (others.contains(K::create) && (own.contains(K::unlink) || own.contains(K::rename))))
        explained |= EF::itemModified | EF::itemInodeMetaMod;
    // A change of a tool's that the user let through is journaled as the user's answer (the
    // bridge), neutral: not again as a tool's change in a sensitive zone.
    const auto& allowed = changes.allowed;
    if (allowed.contains(K::create)) explained |= EF::itemCreated | EF::itemModified | EF::itemInodeMetaMod;
    if (allowed.contains(K::write)) explained |= EF::itemModified | EF::itemInodeMetaMod;
    if (allowed.contains(K::unlink)) explained |= EF::itemRemoved;
    if (allowed.contains(K::rename)) explained |= EF::itemRenamed;
    return flags & ~explained;
}

std::string SensitiveZoneObserver::prettyPath(const std::string& path) const {
    // "~" alone is not a path below the home folder: only "<home>/..." is shortened.
    std::string shown = DaemonPaths::homeRelative(path, env_.home);
    return shown == "~" ? path : shown;
}

}  // namespace quorrin
