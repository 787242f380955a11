#include "daemon/Service/EndpointSecurityBridge.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "daemon/Service/DaemonPaths.hpp"
#include "platform/core/Paths.hpp"
#include "platform/core/SerialQueue.hpp"
#include "Shared/Core/ProtectionInterruptionText.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"
#include "Shared/EndpointSecurity/SafeFileRead.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin {

namespace {

using Mono = std::chrono::steady_clock;

Mono::duration span(double seconds) {
    return std::chrono::duration_cast<Mono::duration>(std::chrono::duration<double>(seconds));
}

// A one-shot signal: the poll's reply handler ends by setting it.
class OneShot {
public:
    void set() {
        std::lock_guard g(m_);
        done_ = true;
        cv_.notify_all();
    }
    bool waitFor(Seconds limit) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, limit, [&] { return done_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

std::optional<std::pair<std::string, std::string>> catalogName(const std::string& identifier) {
    if (auto sig = AIAppCatalog::signature(identifier)) return std::make_pair(sig->name, sig->iconSymbol);
    return std::nullopt;
}

}  // namespace

// --- creation ---

EndpointSecurityBridge::Environment EndpointSecurityBridge::Environment::live() {
    Environment env;
    env.clock = Clock::live();
    env.queue = std::make_shared<SerialQueue>("fr.quorrin.daemon.endpointsecurity");
    env.connect = [](bool privileged) {
        xpc::ConnectionOptions options;
        options.privileged = privileged;
        // As a lookup in a user's domain reaches the system's services on macOS: where no
        // program listens in the user's own folder, the root program's folder is asked at
        // once (the peer is checked all the same), rather than at the next attempt seconds
        // later: a daemon started beside a running root program speaks within a moment.
        if (!privileged) {
            const std::string own = xpc::socketPath(std::string(kQuorrinESMachServiceName), options);
            struct stat st{};
            if (own.empty() || ::lstat(own.c_str(), &st) != 0) options.privileged = true;
        }
        return xpc::Connection::create(kQuorrinESMachServiceName, options);
    };
    env.requirement = QuorrinESXPC::extensionRequirement();
    env.linkQueue = std::make_shared<SerialQueue>("fr.quorrin.daemon.endpointsecurity.link");
    // The journal lies in a protected folder: written in order on a queue of its own.
    auto journal = std::make_shared<SerialQueue>("fr.quorrin.daemon.endpointsecurity.journal");
    env.add = [journal](const ActivityEventRecord& r) {
        journal->async([r] { ActivityEventCollector::shared().add(r); });
    };
    env.journalTouched = [journal] { journal->async([] { ActivityEventCollector::shared().verifyJournal(); }); };
    env.home = Paths::home();
    env.settingsFolder = Paths::settingsFolder();
    env.dataFolder = Paths::dataFolder();
    env.sleep = [](Seconds s) { std::this_thread::sleep_for(s); };
    return env;
}

EndpointSecurityBridge& EndpointSecurityBridge::shared() {
    // Lives until the process ends.
    static auto* instance = new std::shared_ptr<EndpointSecurityBridge>(create(Environment::live()));
    return **instance;
}

std::shared_ptr<EndpointSecurityBridge> EndpointSecurityBridge::create(Environment env) {
    std::shared_ptr<EndpointSecurityBridge> bridge(new EndpointSecurityBridge(std::move(env)));
    bridge->startTimer();
    return bridge;
}

EndpointSecurityBridge::EndpointSecurityBridge(Environment env)
    : env_(std::move(env)),
      zoneFolders_([logger = logger_, home = env_.home](const std::string& written, const ZoneFolders::Folder&) {
          // Not followed: the extension keeps the folder protected by its identity.
          logger.notice("[es] zone {} : son dossier n'est plus à ce chemin (déplacé ou remplacé) ; la zone reste ce "
                        "dossier, protégé là où il est",
                        {pub(DaemonPaths::homeRelative(DaemonPaths::expandTilde(written, home), home))});
      }),
      settingsRead_(env_.readSettings ? env_.readSettings : [](const std::string& path) { return safeReadFile(path); },
                    Seconds(settingsReadWait)) {
    startedAt_ = monoNow();
    unlinkedSince_ = wallNow();
}

EndpointSecurityBridge::~EndpointSecurityBridge() {
    if (keepAlive_) keepAlive_->cancel();
    if (linkWatch_) linkWatch_->cancel();
    if (connection_) {
        connection_->setInvalidationHandler(nullptr);
        connection_->setInterruptionHandler(nullptr);
        connection_->invalidate();
    }
}

void EndpointSecurityBridge::startTimer() {
    if (!env_.queue) return;
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    keepAlive_ = env_.queue->every(Seconds(tickInterval), Seconds(firstTick), [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    const auto& watchOn = env_.linkQueue ? env_.linkQueue : env_.queue;
    linkWatch_ = watchOn->every(Seconds(linkWatchInterval), Seconds(linkWatchInterval), [weak] {
        if (auto self = weak.lock()) self->watchInterruption();
    });
}

void EndpointSecurityBridge::tick() {
    renewProtection();
    refresh();
    // An app poll that waited while the extension could not be reached (the daemon starting,
    // the extension restarted) goes to it as soon as the link is back, not at the app's next
    // poll: until then a tool's access has nobody to ask and is refused.
    pump();
    reportSlowReplies();
}

std::optional<double> EndpointSecurityBridge::interruptedSince() const {
    std::lock_guard g(lock_);
    if (!interruptionJournaled_) return std::nullopt;
    return unlinkedSince_;
}

void EndpointSecurityBridge::noteLossLocked(double now) {
    // A link that held ended what came before, even if no tick has said so yet.
    const bool held = linkedSince_ && now - *linkedSince_ >= outageGrace;
    linkedSince_.reset();
    if (held && !interruptionJournaled_) unlinkedSince_.reset();
    if (!unlinkedSince_) {
        unlinkedSince_ = now;
        losses_ = 0;
    }
    ++losses_;
}

void EndpointSecurityBridge::watchInterruption() {
    std::optional<ActivityEventRecord> record;
    double since = 0, back = 0, now = wallNow();
    {
        std::lock_guard g(lock_);
        // A connection still being tried is no link: the loss is dated from when the last
        // one that answered went.
        const bool linked = connection_ && linked_;
        if (linked && !linkedSince_) linkedSince_ = now;
        const bool held = linked && now - *linkedSince_ >= outageGrace;
        if (held || (linked && !unlinkedSince_)) {
            if (interruptionJournaled_) {
                record.emplace();
                record->timestamp = now;
                record->details = std::string(ProtectionInterruptionText::restored);
                record->severityRaw = "info";
                since = unlinkedSince_.value_or(now);
                back = *linkedSince_;
            }
            interruptionJournaled_ = false;
            unlinkedSince_.reset();
            losses_ = 0;
        } else {
            if (!linked && !unlinkedSince_) noteLossLocked(now);
            // Back for a moment only after more than one loss: still interrupted; after one
            // loss (a restart), told only if the link does not come back in time.
            const bool down = !linked || losses_ >= 2;
            if (protectionWanted_ && down && !interruptionJournaled_ && now - *unlinkedSince_ >= outageGrace) {
                interruptionJournaled_ = true;
                since = *unlinkedSince_;
                record.emplace();
                record->timestamp = since;  // from when, not when it was noticed
                record->details = std::string(ProtectionInterruptionText::interrupted);
                record->severityRaw = "critical";
            }
        }
    }
    if (!record) return;
    record->appName = "Quorrin";
    record->appIconSymbol = "exclamationmark.shield";
    record->kindRaw = "Exécution process";
    record->target = "Protection";
    if (env_.add) env_.add(*record);
    if (record->severityRaw == "critical") {
        const std::time_t at = static_cast<std::time_t>(since);
        std::tm local{};
        char shown[32] = "?";
        if (::localtime_r(&at, &local)) std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &local);
        logger_.error("[es] Protection interrompue depuis {} : le programme Endpoint Security ne répond pas, rien "
                      "n'est bloqué",
                      {pub(std::string(shown))});
    } else {
        logger_.notice("[es] Protection rétablie après {} s d'interruption",
                       {pub(static_cast<std::int64_t>(back - since))});
    }
}

// --- connection ---

std::shared_ptr<QuorrinESXPCProxy> EndpointSecurityBridge::currentProxy() {
    if (connection_) return proxy_;
    if (retryAfter_ && monoNow() < *retryAfter_) return nullptr;
    auto connection = env_.connect ? env_.connect(usePrivileged_) : nullptr;
    if (!connection) return nullptr;
    if (!XPCSecurity::apply(env_.requirement, connection)) return nullptr;  // retried by the next caller

    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    std::weak_ptr<xpc::Connection> which = connection;
    auto onLoss = [weak, which] {
        if (auto self = weak.lock()) {
            std::lock_guard g(self->lock_);
            // One loss is reported several times (each failed message, then the handlers):
            // only a report about the current connection counts.
            auto c = which.lock();
            if (!c || self->connection_ != c) return;
            self->connectionLost();
        }
    };
    connection->setInvalidationHandler(onLoss);
    connection->setInterruptionHandler(onLoss);
    connection->resume();

    connection_ = connection;
    linked_ = false;  // until it answers
    proxy_ = proxy(connection);
    lastProtected_.reset();
    lastApplied_.reset();
    protectionGeneration_ += 1;
    sendWatched(proxy_, watched_, /*onConnect=*/true);
    return proxy_;
}

std::shared_ptr<QuorrinESXPCProxy> EndpointSecurityBridge::proxy(const std::shared_ptr<xpc::Connection>& connection) {
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    std::weak_ptr<xpc::Connection> which = connection;
    Logger logger = logger_;
    return std::make_shared<QuorrinESXPCProxy>(connection, [weak, which, logger](QuorrinESXPCProxy::Failure f) {
        static constexpr const char* names[] = {"connexion invalide", "connexion interrompue", "délai dépassé",
                                                "pair refusé", "message invalide", "réponse invalide"};
        // The bridge gone (the daemon ends): its calls end with it, which is no news.
        auto self = weak.lock();
        if (!self) return;
        bool say = false;
        {
            std::lock_guard g(self->lock_);
            // Said once per loss, not at each retry while it lasts.
            say = !self->unreachableLogged_;
            self->unreachableLogged_ = true;
            auto c = which.lock();
            if (c && self->connection_ == c) self->connectionLost();
        }
        if (say) logger.notice("[es] extension injoignable : {}", {pub(names[static_cast<int>(f)])});
    });
}

void EndpointSecurityBridge::sendWatched(const std::shared_ptr<QuorrinESXPCProxy>& p, std::vector<std::string> paths,
                                         bool onConnect) {
    PlistValue::Array list;
    for (const auto& path : paths) list.emplace_back(path);
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    Logger logger = logger_;
    std::size_t count = paths.size();
    std::weak_ptr<QuorrinESXPCProxy> sentOn = p;
    p->setWatchedPaths(std::move(list), [weak, sentOn, logger, count, onConnect](bool accepted) {
        if (onConnect) {
            if (auto self = weak.lock()) {
                {
                    std::lock_guard g(self->lock_);
                    // The reply of a connection lost meanwhile links nothing.
                    const auto current = sentOn.lock();
                    if (!current || self->proxy_ != current) return;
                    self->answeredOnce_ = true;
                    self->linked_ = true;
                    self->unreachableLogged_ = false;
                    // Linked: a loss from now on is dated from when it happens, even before the
                    // next tick sees the link. An interruption already journaled keeps its
                    // start until that tick journals its end.
                    self->linkedSince_ = self->wallNow();
                }
                self->linkMayHaveChanged();
            }
            logger.notice("[es] extension jointe, {} dossiers transmis ({})",
                          {pub(count), pub(accepted ? "acceptés" : "refusés")});
        } else {
            logger.notice("[es] dossiers transmis à l'extension : {} ({})",
                          {pub(count), pub(accepted ? "acceptés" : "refusés")});
        }
    });
}

void EndpointSecurityBridge::connectionLost() {
    if (connection_) {
        connection_->setInvalidationHandler(nullptr);
        connection_->setInterruptionHandler(nullptr);
        connection_->invalidate();
        connection_.reset();
        proxy_.reset();
    }
    // A loss after a link that held starts anew (the tick that saw it hold ended the last);
    // one after a link back for a moment continues the interruption it was in.
    if (linked_ || linkedSince_) noteLossLocked(wallNow());
    linked_ = false;
    lastApplied_.reset();
    protectionGeneration_ += 1;
    if (!unlinkedSince_) noteLossLocked(wallNow());
    // The poll of the extension under way went with the connection: no reply will come.
    pumping_ = false;
    pumpToken_ += 1;
    slowReplies_.connectionLost(wallNow());
    // Counted once per connection lost (see the handlers), so attempts really alternate.
    if (!answeredOnce_) usePrivileged_ = !usePrivileged_;
    double delay = answeredOnce_ ? 2 : (monoNow() - startedAt_ < span(120) ? 5 : 30);
    retryAfter_ = monoNow() + span(delay);
    linkMayHaveChanged();  // posted: the lock is held here
}

bool EndpointSecurityBridge::isLinked() const {
    std::lock_guard g(lock_);
    return connection_ && linked_;
}

void EndpointSecurityBridge::setLinkObserver(std::function<void(bool)> observer) {
    {
        std::lock_guard g(lock_);
        linkObserver_ = std::move(observer);
    }
    linkMayHaveChanged();
}

void EndpointSecurityBridge::linkMayHaveChanged() {
    if (!env_.queue) return;
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    env_.queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::function<void(bool)> observer;
        bool now;
        {
            std::lock_guard g(self->lock_);
            now = self->connection_ && self->linked_;
            if (self->linkToldAs_ == now || (!self->linkToldAs_ && !now) || !self->linkObserver_) return;
            self->linkToldAs_ = now;
            observer = self->linkObserver_;
        }
        observer(now);
    });
}

bool EndpointSecurityBridge::hasConnection() const {
    std::lock_guard g(lock_);
    return connection_ != nullptr;
}

// --- events ---

void EndpointSecurityBridge::setWatched(const std::vector<std::string>& paths) {
    std::vector<std::string> resolved;
    resolved.reserve(paths.size());
    for (const auto& p : paths) resolved.push_back(DaemonPaths::resolvingSymlinks(p));
    std::shared_ptr<QuorrinESXPCProxy> p;
    {
        std::lock_guard g(lock_);
        watched_ = resolved;
        p = currentProxy();
    }
    if (!p) return;
    sendWatched(p, std::move(resolved), /*onConnect=*/false);
}

bool EndpointSecurityBridge::refresh() {
    std::shared_ptr<QuorrinESXPCProxy> p;
    {
        std::lock_guard g(lock_);
        p = currentProxy();
    }
    if (!p) return false;
    std::int64_t number, after;
    {
        std::lock_guard g(lock_);
        number = ++questionCount_;
        after = lastSeq_;
    }
    double sent = wallNow();
    auto signal = std::make_shared<OneShot>();
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    p->fileEventsAfter(after, [weak, number, after, signal](PlistValue::Dictionary reply) {
        if (auto self = weak.lock()) self->handlePollReply(number, after, reply);
        signal->set();
    });
    bool timedOut = !signal->waitFor(env_.pollWait);
    std::lock_guard g(lock_);
    slowReplies_.waitEnded(number, sent, timedOut, wallNow());
    return true;
}

std::optional<EndpointSecurityBridge::TrackedTool> EndpointSecurityBridge::toolOfProcess(pid_t pid,
                                                                                        std::uint64_t version,
                                                                                        Seconds limit) {
    std::shared_ptr<QuorrinESXPCProxy> p;
    bool linked = false;
    {
        std::lock_guard g(lock_);
        p = currentProxy();
        linked = connection_ && linked_;
    }
    if (!p) return std::nullopt;
    struct Outcome {
        std::mutex lock;
        std::optional<TrackedTool> answer;
    };
    auto outcome = std::make_shared<Outcome>();
    auto signal = std::make_shared<OneShot>();
    p->toolOfProcess(
        pid, static_cast<std::int64_t>(version),
        [outcome, signal](PlistValue::Dictionary reply) {
            {
                std::lock_guard g(outcome->lock);
                outcome->answer = TrackedTool{PlistValue(std::move(reply)).stringFor("tool")};
            }
            signal->set();
        },
        [signal](QuorrinESXPCProxy::Failure) { signal->set(); }, limit);
    signal->waitFor(limit);
    std::lock_guard g(outcome->lock);
    // Unanswered over a link that holds: the process's run is not known. With no link (a
    // connection still being tried), nothing is.
    if (!outcome->answer) return linked ? std::optional<TrackedTool>(TrackedTool{std::nullopt, false}) : std::nullopt;
    return outcome->answer;
}

void EndpointSecurityBridge::handlePollReply(std::int64_t number, std::int64_t askedAfter,
                                             const PlistValue::Dictionary& reply) {
    {
        std::lock_guard g(lock_);
        slowReplies_.answered(number, wallNow());
    }
    PlistValue whole(reply);
    std::vector<ESFileEvent> events;
    if (const auto* list = whole.arrayFor("events")) {
        for (const auto& item : *list)
            if (auto e = ESFileEvent::from(item)) events.push_back(std::move(*e));
    }
    std::int64_t last = whole.int64For("last").value_or(askedAfter);
    if (const auto lost = whole.int64For("lost"); lost && *lost > 0) reportLost(*lost);

    std::vector<ESFileEvent> fresh;
    {
        std::lock_guard g(lock_);
        if (last < lastSeq_) {
            cache_.clear();
            lastSeq_ = 0;
        }
        for (const auto& e : events)
            if (e.seq > lastSeq_) fresh.push_back(e);
        cache_.insert(cache_.end(), fresh.begin(), fresh.end());
        while (cache_.size() > cacheLimit) cache_.pop_front();
        lastSeq_ = std::max(lastSeq_, last);
    }

    std::vector<ESFileEvent> toolEvents;
    for (const auto& e : fresh)
        if (e.kind == ESFileEvent::Kind::launch || e.kind == ESFileEvent::Kind::exit) toolEvents.push_back(e);
    std::vector<ESFileEvent> toReport;
    {
        std::lock_guard g(lock_);
        toReport = sessions_.receive(toolEvents, wallNow());
    }
    for (const auto& e : toReport) reportTool(e);
    for (const auto& e : fresh) {
        if (e.byEndpointSecurity) continue;  // kept for ownChanges only
        if (e.kind == ESFileEvent::Kind::create && e.destination) {
            reportLink(e);
            continue;
        }
        if (e.kind != ESFileEvent::Kind::blocked && e.kind != ESFileEvent::Kind::allowed) continue;
        // A journal an AI tool removed or replaced is rewritten before its record is added
        // (checking costs one status read when the journal is intact).
        if (e.kind == ESFileEvent::Kind::blocked && e.path.ends_with("/events.jsonl") && env_.journalTouched)
            env_.journalTouched();
        reportAnswered(e);
    }
}

void EndpointSecurityBridge::reportLost(std::int64_t count) {
    ActivityEventRecord r;
    r.timestamp = wallNow();
    r.appName = "Quorrin";
    r.appIconSymbol = "exclamationmark.shield";
    r.kindRaw = "Exécution process";
    r.target = "Protection";
    r.details = std::to_string(count) + std::string(ProtectionInterruptionText::lostSuffix);
    r.severityRaw = "warning";
    if (env_.add) env_.add(r);
    logger_.error("[es] {} événements perdus : écartés par le programme Endpoint Security avant leur lecture",
                  {pub(count)});
}

void EndpointSecurityBridge::reportTool(const ESFileEvent& event) {
    if (!event.tool) return;
    auto sig = AIAppCatalog::signature(*event.tool);
    if (!sig) return;
    ActivityEventRecord r;
    r.timestamp = event.time;
    r.appName = sig->name;
    r.appIconSymbol = sig->iconSymbol;
    r.bundleIdentifier = *event.tool;
    r.kindRaw = "Exécution process";
    r.target = sig->name;
    r.facts = ActivityFacts{.action = event.kind == ESFileEvent::Kind::launch ? ActivityFacts::Action::launch
                                                                              : ActivityFacts::Action::exit};
    r.severityRaw = "info";
    if (env_.add) env_.add(r);
}

std::string EndpointSecurityBridge::shownPath(const std::string& path) const {
    return DaemonPaths::homeRelative(path, env_.home);
}

ActivityFacts EndpointSecurityBridge::answeredFacts(const ESFileEvent& event) {
    using Outcome = ActivityFacts::Outcome;
    const bool allowed = event.kind == ESFileEvent::Kind::allowed;
    ActivityFacts facts{.action = ActivityFacts::Action::access, .outcome = allowed ? Outcome::allowed : Outcome::refused};
    if (!event.refusal) return facts;  // told by a program that names neither
    if (auto operation = ActivityFacts::operationFrom(event.refusal->operation))
        facts.operations.push_back(*operation);
    // The reason as the root program gave it (its stable name); the outcome says the rest.
    const std::string& reason = event.refusal->reason;
    if (!reason.empty()) facts.reason = reason;
    if (allowed) return facts;
    // A change put back is what the user finds: it comes first. Then a refusal nobody chose:
    // the question closed unanswered or answered too late, no app of the user's was there to
    // ask, or the one that held it went.
    if (event.refusal->undone)
        facts.outcome = Outcome::undone;
    else if (reason == "no-answer-in-time" || reason == "nobody-to-ask" || reason == "observer-gone" ||
             reason == "app-gone" || reason == "answered-too-late")
        facts.outcome = Outcome::unanswered;
    return facts;
}

void EndpointSecurityBridge::reportAnswered(const ESFileEvent& event) {
    ActivityFacts facts = answeredFacts(event);
    {
        // One record per tool, file, operation, outcome and reason within the minute: a tool's
        // run reading a file a hundred times under a permission is one record, and an access
        // refused by the user, then unanswered, two.
        std::string what = facts.operations.empty() ? "" : ActivityFacts::rawValue(facts.operations.front());
        what.append("|").append(ActivityFacts::rawValue(facts.outcome)).append("|").append(facts.reason.value_or(""));
        std::lock_guard g(lock_);
        if (!blockedReports_.shouldReport(event.tool, event.path, event.time, what)) return;
    }
    ActivityEventRecord r = accessRecord(event);
    r.facts = std::move(facts);
    // What the user let through is the user's decision: neutral, neither an alert nor a refusal.
    const bool allowed = r.facts->outcome == ActivityFacts::Outcome::allowed;
    r.severityRaw = allowed ? "info" : "critical";
    if (env_.add) env_.add(r);
    if (!allowed) logger_.notice("[es] accès refusé (mode Protection) : {} → {}", {pub(r.appName), pub(r.target)});
}

ActivityEventRecord EndpointSecurityBridge::accessRecord(const ESFileEvent& event) const {
    ESOrigin origin = ESAttribution::origin(event, catalogName);
    ActivityEventRecord r;
    if (origin.appName.empty()) {
        origin = ESOrigin{ESAttribution::unknownAppName, origin.bundleIdentifier, ESAttribution::unknownAppIcon};
        r.origin = ActivityEventRecord::Origin::unknown;
    }
    r.timestamp = event.time;
    r.appName = origin.appName;
    r.appIconSymbol = origin.iconSymbol;
    r.bundleIdentifier = origin.bundleIdentifier;
    r.kindRaw = "Accès zone sensible";
    r.target = shownPath(event.path);
    return r;
}

void EndpointSecurityBridge::reportLink(const ESFileEvent& event) {
    ActivityEventRecord r = accessRecord(event);
    const std::string link = shownPath(*event.destination);
    r.facts = ActivityFacts{.action = ActivityFacts::Action::link, .other = link};
    r.severityRaw = event.tool ? "critical" : "warning";
    if (env_.add) env_.add(r);
    logger_.notice("[es] lien vers un fichier surveillé : {} → {}", {pub(r.appName), pub(link)});
}

bool EndpointSecurityBridge::spendRetry() {
    std::lock_guard g(lock_);
    auto now = monoNow();
    if (!retryWindowStart_ || now - *retryWindowStart_ >= span(1)) {
        retryWindowStart_ = now;
        retrySpent_ = 0.15;
        return true;
    }
    if (retrySpent_ + 0.15 > 0.6 + 1e-9) return false;
    retrySpent_ += 0.15;
    return true;
}

std::optional<ESOrigin> EndpointSecurityBridge::origin(const std::string& path, double at,
                                                       const ESAttribution::Kinds& kinds) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
            if (!spendRetry()) return std::nullopt;
            if (env_.sleep) env_.sleep(Seconds(0.15));
        }
        if (!refresh()) return std::nullopt;
        std::deque<ESFileEvent> copy;
        {
            std::lock_guard g(lock_);
            std::copy_if(cache_.begin(), cache_.end(), std::back_inserter(copy),
                         [](const ESFileEvent& e) { return !e.byEndpointSecurity; });
        }
        // The event of the change itself; an event whose process could not be named (an
        // executable no longer readable, an entry found in a folder before it was watched)
        // names nothing, and a tool's event on a folder that holds the path, or on something
        // inside the changed folder, may explain it instead. Nothing is ever nameless.
        if (auto match = ESAttribution::match(path, at, kinds, copy)) {
            ESOrigin found = ESAttribution::origin(*match, catalogName);
            if (!found.appName.empty()) return found;
        }
        if (auto match = ESAttribution::matchThroughFolder(path, at, copy)) {
            ESOrigin found = ESAttribution::origin(*match, catalogName);
            if (!found.appName.empty()) return found;
        }
    }
    return std::nullopt;
}

ESAttribution::OwnChanges EndpointSecurityBridge::ownChanges(const std::string& path, double at) {
    if (!refresh()) return {};
    ESAttribution::OwnChanges changes;
    std::lock_guard g(lock_);
    // Within the bounds an event explains a change in (ESAttribution::match). The program's
    // own event explains only the names it changed: the link it keeps of a protected file is
    // made elsewhere and changes no name of the folder. What someone else's event explains
    // too (the tool's rename that the program's own undid) stays that one's: the caller
    // weighs the two.
    for (const auto& e : cache_) {
        if (e.time > at + 2 || at - e.time > 5) continue;
        if (e.byEndpointSecurity) {
            if (e.namesChanged(path)) changes.own.insert(e.kind);
        } else if (e.kind == ESFileEvent::Kind::allowed) {
            // A change the user let the tool make: its record is the user's answer, told as such.
            if (e.refusal && e.touches(path)) {
                const std::string& op = e.refusal->operation;
                if (op == "remove") changes.allowed.insert(ESFileEvent::Kind::unlink);
                else if (op == "rename") changes.allowed.insert(ESFileEvent::Kind::rename);
                else if (op == "create") changes.allowed.insert(ESFileEvent::Kind::create);
                else if (op == "write") changes.allowed.insert(ESFileEvent::Kind::write);
            }
        } else if (e.kind == ESFileEvent::Kind::blocked) {
            // A change refused after it was made, and put back: it did not stay.
            if (e.refusal && e.refusal->undone && e.touches(path)) {
                const std::string& op = e.refusal->operation;
                if (op == "remove") changes.undone.insert(ESFileEvent::Kind::unlink);
                else if (op == "rename") changes.undone.insert(ESFileEvent::Kind::rename);
                else if (op == "create") changes.undone.insert(ESFileEvent::Kind::create);
            }
        } else if (e.touches(path)) {
            changes.others.insert(e.kind);
        }
    }
    return changes;
}

void EndpointSecurityBridge::reportSlowReplies() {
    std::optional<ESSlowReplies::Summary> summary;
    {
        std::lock_guard g(lock_);
        summary = slowReplies_.take(wallNow(), env_.pollWait.count());
    }
    if (!summary) return;
    if (summary->isError)
        logger_.error("[es] {}", {pub(summary->text)});
    else
        logger_.notice("[es] {}", {pub(summary->text)});
}

std::int64_t EndpointSecurityBridge::lastSequence() const {
    std::lock_guard g(lock_);
    return lastSeq_;
}

std::size_t EndpointSecurityBridge::cachedEventCount() const {
    std::lock_guard g(lock_);
    return cache_.size();
}

// --- Protection rules ---

std::optional<std::string> EndpointSecurityBridge::zoneFolder(const std::string& path, const std::string& home) {
    std::string resolved = DaemonPaths::resolvingSymlinks(DaemonPaths::expandTilde(path, home));
    if (!resolved.starts_with('/')) return std::nullopt;
    return resolved;
}

void EndpointSecurityBridge::setBlockZones(const std::vector<std::string>& paths) {
    {
        std::lock_guard g(lock_);
        blockZones_ = paths;
    }
    renewProtection();
}

void EndpointSecurityBridge::setZonesDigest(const std::string& digest) {
    std::lock_guard g(lock_);
    zonesDigest_ = digest;
}

void EndpointSecurityBridge::protectionSettingsChanged() { renewProtection(); }

std::optional<std::pair<bool, std::int64_t>> EndpointSecurityBridge::protectionApplied() const {
    std::lock_guard g(lock_);
    if (!connection_) return std::nullopt;
    return lastApplied_;
}

void EndpointSecurityBridge::renewProtection() {
    std::string file = env_.settingsFolder + "/" + ESProtectionSettings::fileName;

    // Settings: the file's when it reads and parses. A file that is removed, or exists but
    // does not read or parse, keeps the last good settings (the defaults when there were
    // none), so neither a broken write nor an AI tool's removal lifts Protection.
    // A read the root program's kept groups hold (it is down) is not waited for: the last good
    // settings stand for it, and with none known yet the rules stay as they are.
    std::optional<std::string> fresh;
    std::string problem;
    bool held = false;
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) {
        problem = "absent";
    } else if (auto read = settingsRead_(file); read.held) {
        held = true;
    } else if (read.result) {
        auto json = nlohmann::json::parse(*read.result, nullptr, /*allow_exceptions=*/false);
        if (json.is_object())
            fresh = std::move(read.result);
        else
            problem = "contenu JSON invalide";
    } else {
        problem = "fichier illisible";
    }
    std::optional<std::string> contents;
    std::optional<std::string> zonesDigest;
    bool logProblem = false, logHeld = false, nothingKnown = false;
    {
        std::lock_guard g(lock_);
        logHeld = held && !settingsHeldLogged_;
        settingsHeldLogged_ = held;
        if (held) {
            nothingKnown = !lastGoodSettings_;
        } else if (fresh) {
            lastGoodSettings_ = fresh;
            settingsProblem_.clear();
        } else if (problem != settingsProblem_ && (lastGoodSettings_ || problem != "absent")) {
            settingsProblem_ = problem;
            logProblem = true;
        }
        contents = lastGoodSettings_;
        zonesDigest = zonesDigest_;
    }
    if (logProblem)
        logger_.error("[es] protection.json : {} — derniers réglages valides conservés", {pub(problem)});
    if (logHeld)
        logger_.notice("[es] protection.json : lecture retenue (le programme Endpoint Security ne répond pas) — "
                       "derniers réglages valides conservés");
    if (nothingKnown) return;
    const ESProtectionSettings settings(contents);

    std::vector<std::string> zones;
    {
        std::lock_guard g(lock_);
        zones = blockZones_;
    }
    std::string home = env_.home;
    // Each zone is the folder first found at its path, never resolved again (ZoneFolders);
    // a link made after the zones were last written is not followed even then. The file's
    // status change, which no process can set back.
    std::optional<double> declaredAt;
    {
        struct stat zs {};
        const std::string from = settings.paths ? file : env_.settingsFolder + "/sensitive-zones.json";
        if (::stat(from.c_str(), &zs) == 0)
            declaredAt = static_cast<double>(zs.st_ctim.tv_sec) + static_cast<double>(zs.st_ctim.tv_nsec) / 1e9;
    }
    // Both folders are guarded; the journal travels beside the settings file only when it
    // lies elsewhere, so that rules of one folder read the same to every extension. Their
    // paths are the layout's, real since the start (Paths): a link made on them later is not
    // followed, and the extension, which opens them without links, refuses them then.
    std::vector<std::string> guarded{env_.settingsFolder};
    std::optional<std::string> journal;
    if (!env_.dataFolder.empty() && env_.dataFolder != env_.settingsFolder) {
        guarded.push_back(env_.dataFolder);
        journal = env_.dataFolder + "/" + ActivityEventCollector::journalName;
    }
    std::optional<ESProtectionRules> made;
    {
        std::lock_guard g(renewLock_);
        made = settings.rules(
            zones, guarded, DaemonPaths::resolvingSymlinks(env_.home), file,
            [&](const std::string& p) { return zoneFolders_.folder(p, home, declaredAt); }, wallNow(), journal);
        zoneFolders_.forgetUnasked();
    }
    const ESProtectionRules& rules = *made;
    const std::vector<std::string> folders = rules.paths();
    {
        std::lock_guard g(lock_);
        protectionWanted_ = !folders.empty();
    }

    std::shared_ptr<QuorrinESXPCProxy> p;
    {
        std::lock_guard g(lock_);
        p = currentProxy();
    }
    if (!p) return;
    if (folders.empty()) {
        std::lock_guard g(lock_);
        if (lastProtected_ && lastProtected_->empty()) return;
    }
    std::int64_t generation;
    {
        std::lock_guard g(lock_);
        generation = ++protectionGeneration_;
        if (!lastProtected_ || *lastProtected_ != folders) lastApplied_.reset();
    }
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    // The extension installs the rules only when they come from the contents it accepted.
    PlistValue::Dictionary dictionary = rules.dictionary();
    dictionary[ESSettingsDigest::protectionKey] = PlistValue(ESSettingsDigest::of(contents));
    if (zonesDigest) dictionary[ESSettingsDigest::zonesKey] = PlistValue(*zonesDigest);
    p->setProtection(dictionary, settings.lease, [weak, generation, folders](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        bool changed;
        {
            std::lock_guard g(self->lock_);
            if (self->protectionGeneration_ != generation) return;
            changed = !self->lastProtected_ || *self->lastProtected_ != folders;
            self->lastProtected_ = folders;
            self->lastApplied_ = std::make_pair(ok, static_cast<std::int64_t>(folders.size()));
        }
        if (changed)
            self->logger_.notice("[es] mode Protection : {} dossier(s), {}",
                                 {pub(folders.size()), pub(ok ? "accepté" : "indisponible dans l'extension")});
    });
}

// --- Protection questions ---

void EndpointSecurityBridge::nextQuestion(QuestionReply reply) {
    std::int64_t number;
    {
        std::lock_guard g(lock_);
        number = ++nextAppWaiter_;
        lastCaller_ = reply.callerRuns();
        appWaiters_[number] = std::move(reply);
        lastAppAsked_ = monoNow();
    }
    handOut();
    pump();
    if (!env_.queue) return;
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    env_.queue->after(Seconds(appPollTimeout), [weak, number] {
        auto self = weak.lock();
        if (!self) return;
        QuestionReply waiting;
        {
            std::lock_guard g(self->lock_);
            self->lastAppAsked_ = self->monoNow();
            auto it = self->appWaiters_.find(number);
            if (it != self->appWaiters_.end()) {
                waiting = std::move(it->second);
                self->appWaiters_.erase(it);
            }
        }
        if (waiting) waiting(PlistValue::Dictionary{});
    });
}

void EndpointSecurityBridge::handOut() {
    // A question is handed out once; a hand-over whose reply did not reach the app (the
    // poll's client is gone) does not count, and the question goes back to the head of the
    // queue for the next waiting poll. Each round uses up the polls it tried, so it ends.
    // A question is watched as handed out before its reply goes: whoever sees the app
    // holding it finds it watched already.
    for (;;) {
        std::vector<std::pair<QuestionReply, ESQuestion>> pairs;
        {
            std::lock_guard g(lock_);
            std::erase_if(forApp_, [&](const ESQuestion& q) { return q.closesAt <= wallNow(); });
            while (!forApp_.empty() && !appWaiters_.empty()) {
                auto oldest = appWaiters_.begin();
                const ESQuestion& question = forApp_.front();
                if (auto runs = oldest->second.callerRuns()) handedOut_[question.id] = Handed{runs, question.closesAt};
                pairs.emplace_back(std::move(oldest->second), question);
                appWaiters_.erase(oldest);
                forApp_.erase(forApp_.begin());
            }
            startWatch();
        }
        std::vector<ESQuestion> undelivered;
        for (auto& [reply, question] : pairs) {
            if (reply(ESQuestion::pollReply(question))) continue;
            std::lock_guard g(lock_);
            // Refused by the watch meanwhile (its app had stopped): not queued again.
            if (reply.callerRuns() && handedOut_.erase(question.id) == 0) continue;
            undelivered.push_back(std::move(question));
        }
        if (undelivered.empty()) return;
        {
            std::lock_guard g(lock_);
            forApp_.insert(forApp_.begin(), undelivered.begin(), undelivered.end());
            startWatch();
        }
        // Said once it is so: queued again.
        for (const auto& q : undelivered)
            logger_.notice("[es] question {} : l'appel de l'app a disparu, elle attend le suivant", {pub(q.id)});
    }
}

bool EndpointSecurityBridge::nobodyListens() const {
    for (const auto& [number, waiter] : appWaiters_)
        if (waiter.callerRunning()) return false;
    if (!lastAppAsked_ || (lastCaller_ && !lastCaller_())) return true;
    return monoNow() - *lastAppAsked_ > span(nobodyListensAfter);
}

void EndpointSecurityBridge::startWatch() {
    // Scheduled under the lock: a question seen queued is already watched.
    if (watching_ || !env_.queue || (handedOut_.empty() && forApp_.empty())) return;
    watching_ = true;
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    env_.queue->after(Seconds(watchInterval), [weak] {
        if (auto self = weak.lock()) self->checkQuestions();
    });
}

void EndpointSecurityBridge::refreshSoon() {
    if (!env_.queue) return;
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    env_.queue->async([weak] {
        if (auto self = weak.lock()) self->refresh();
    });
}

void EndpointSecurityBridge::checkQuestions() {
    std::vector<std::int64_t> abandoned, unheard;
    bool closed = false;
    {
        std::lock_guard g(lock_);
        watching_ = false;
        const double now = wallNow();
        closed = std::erase_if(handedOut_, [&](const auto& entry) { return entry.second.closesAt <= now; }) > 0;
        for (auto it = handedOut_.begin(); it != handedOut_.end();) {
            if (it->second.callerRuns()) {
                ++it;
                continue;
            }
            abandoned.push_back(it->first);
            it = handedOut_.erase(it);
        }
        std::erase_if(forApp_, [&](const ESQuestion& q) { return q.closesAt <= now; });
        if (!forApp_.empty() && nobodyListens()) {
            for (const auto& q : forApp_) unheard.push_back(q.id);
            forApp_.clear();
        }
        startWatch();
    }
    refuseQuestions(abandoned, ESRefusal::appGone);
    refuseQuestions(unheard, ESRefusal::nobody);
    // A question that closed unanswered: its refusals are read at once, not at the next tick.
    if (closed) refreshSoon();
}

void EndpointSecurityBridge::refuseQuestions(const std::vector<std::int64_t>& ids, ESRefusal why) {
    if (ids.empty()) return;
    const char* text = why == ESRefusal::appGone ? "l'app qui l'a reçue s'est arrêtée sans répondre"
                                                 : "personne pour répondre";
    std::shared_ptr<QuorrinESXPCProxy> p;
    {
        std::lock_guard g(lock_);
        p = currentProxy();
    }
    for (std::int64_t id : ids) {
        logger_.notice("[es] question {} refusée : {}", {pub(id), pub(text)});
        if (!p) continue;
        Logger logger = logger_;
        std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
        p->answerQuestion(id, rawValue(why), [logger, id, why, weak](bool applied) {
            logger.notice("[es] réponse « {} » à la question {} : {}",
                          {pub(rawValue(why)), pub(id), pub(applied ? "appliquée" : "trop tard")});
            if (auto self = weak.lock()) self->refreshSoon();
        });
    }
}

void EndpointSecurityBridge::pump() {
    std::shared_ptr<QuorrinESXPCProxy> p;
    std::int64_t token;
    {
        std::lock_guard g(lock_);
        if (pumping_ || appWaiters_.empty()) return;
        p = currentProxy();
        if (!p) return;
        pumping_ = true;
        token = ++pumpToken_;
    }
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    p->nextQuestionWithReply([weak, token](PlistValue::Dictionary reply) {
        if (auto self = weak.lock()) self->handlePumpReply(token, reply);
    });
    if (!env_.queue) return;
    env_.queue->after(Seconds(pumpWatchdog), [weak, token] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard g(self->lock_);
            if (!self->pumping_ || self->pumpToken_ != token) return;
            self->pumping_ = false;
        }
        self->pump();
    });
}

void EndpointSecurityBridge::handlePumpReply(std::int64_t token, const PlistValue::Dictionary& reply) {
    std::optional<ESQuestion> question;
    PlistValue whole(reply);
    if (const auto* q = whole.find("question"); q && q->isDictionary()) question = ESQuestion::from(*q);
    bool unheard = false;
    {
        std::lock_guard g(lock_);
        if (token == pumpToken_) pumping_ = false;
        if (question) {
            unheard = nobodyListens();
            if (!unheard) {
                forApp_.push_back(*question);
                startWatch();
            }
        }
    }
    if (question) {
        logger_.notice("[es] question {} : {} → {}", {pub(question->id), pub(question->tool), pub(question->path)});
        if (unheard) refuseQuestions({question->id}, ESRefusal::nobody);
    }
    handOut();
    pump();
}

void EndpointSecurityBridge::answerQuestion(std::int64_t question, const std::string& answer, BooleanReply reply) {
    std::shared_ptr<QuorrinESXPCProxy> p;
    {
        std::lock_guard g(lock_);
        handedOut_.erase(question);  // answered: its poll's process may go
        p = currentProxy();
    }
    if (!p) {
        reply(false);
        return;
    }
    Logger logger = logger_;
    std::weak_ptr<EndpointSecurityBridge> weak = weak_from_this();
    p->answerQuestion(question, answer, [logger, answer, question, weak, reply = std::move(reply)](bool applied) {
        logger.notice("[es] réponse « {} » à la question {} : {}",
                      {pub(answer), pub(question), pub(applied ? "appliquée" : "trop tard")});
        reply(applied);
        // What the answer ended is recorded by now: journaled at once.
        if (auto self = weak.lock()) self->refreshSoon();
    });
}

void EndpointSecurityBridge::holdQuestion(std::int64_t question, DictionaryReply reply) {
    std::shared_ptr<QuorrinESXPCProxy> p;
    {
        std::lock_guard g(lock_);
        p = currentProxy();
    }
    if (!p) return reply({});
    // One reply, whichever of the answer and the failure comes first.
    auto once = std::make_shared<std::once_flag>();
    auto shared = std::make_shared<DictionaryReply>(std::move(reply));
    auto give = [once, shared](PlistValue::Dictionary d) { std::call_once(*once, [&] { (*shared)(std::move(d)); }); };
    Logger logger = logger_;
    p->holdQuestion(
        question,
        [give, logger, question](PlistValue::Dictionary answer) {
            const std::optional<double> closesAt = PlistValue(std::move(answer)).numberFor("closesAt");
            logger.notice("[es] question {} tenue ouverte pendant la saisie du mot de passe : {}",
                          {pub(question), pub(closesAt ? "oui" : "non")});
            give(closesAt ? PlistValue::Dictionary{{"closesAt", PlistValue(*closesAt)}} : PlistValue::Dictionary{});
        },
        [give](QuorrinESXPCProxy::Failure) { give({}); }, Seconds(holdAnswerWait));
}

std::size_t EndpointSecurityBridge::queuedQuestionCount() const {
    std::lock_guard g(lock_);
    return forApp_.size();
}

}  // namespace quorrin
