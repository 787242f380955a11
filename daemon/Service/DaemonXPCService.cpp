/*
 * Answers the app's requests to the daemon over XPC and decides which connections may make them.
 * Snapshot and rescan requests pass through scanned(), which replies from the cached scan or
 * queues a continuation with sharedScan(); performScan() then runs in a spawned task and refreshes
 * the cache before those continuations send their replies. The cache and the waiting list share
 * cacheLock_, released before a scan or a continuation runs. A shared_ptr must own the service
 * before its first scan, since pending work holds it through shared_from_this().
 */
#include "daemon/Service/DaemonXPCService.hpp"

#include <chrono>
#include <exception>
#include <future>

#include <fmt/format.h>

#include "daemon/Service/AIToolPeerGuard.hpp"
#include "daemon/Service/RecordSerialization.hpp"
#include "daemon/Service/TaskPool.hpp"
#include "platform/core/Log.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "Shared/Scan/ScanState.hpp"

namespace quorrin {

namespace {

// The cast truncates toward zero, so an age of 59.9 s is logged as 59.
std::int64_t wholeSeconds(double seconds) { return static_cast<std::int64_t>(seconds); }

}  // namespace

DaemonXPCService::DaemonXPCService(Environment env, std::optional<double> startTime)
    : env_(std::move(env)), startTime_(startTime.value_or(Clock::live().wallNow())) {
    // An Environment without a spawn function gets the shared task pool; the clocks are filled in
    // again below because a caller may have set them to null over their defaults.
    if (!env_.spawn) env_.spawn = [](std::function<void()> task) { TaskPool::shared().run(std::move(task)); };
    if (!env_.now) env_.now = [] { return Clock::live().wallNow(); };
    if (!env_.monoNow) env_.monoNow = [] { return std::chrono::steady_clock::now(); };
}

const std::vector<std::string>& DaemonXPCService::capabilities() {
    static const std::vector<std::string> caps{"clearHistory", "protectionStatus"};
    return caps;
}

// Gives each source an unavailable state and leaves the records empty, so the app can tell a
// failed scan from one that found nothing.
ScanReport DaemonXPCService::failedReport() {
    ScanReport r;
    for (ScanSource s : allScanSources()) r.states.emplace(s, ScanState::unavailable("Analyse impossible"));
    return r;
}

// With no continuation to run, nobody waits for this scan; a snapshot request that arrives before
// it ends finds no cache and joins it.
void DaemonXPCService::prepare() { sharedScan("démarrage", nullptr); }

// Takes neither cacheLock_ nor a scan, so a ping is answered while a scan is running.
void DaemonXPCService::pingWithReply(DictionaryReply reply) {
    std::int64_t uptime = wholeSeconds(env_.now() - startTime_);
    logger_.notice("[xpc] ping reçu (uptime {}s)", {pub(uptime)});
    PlistValue::Array caps;
    for (const auto& c : capabilities()) caps.emplace_back(c);
    PlistValue::Dictionary d{
        {"version", env_.version},
        {"build", env_.build},
        {"executablePath", env_.executablePath},
        {"pid", static_cast<std::int64_t>(env_.pid)},
        {"uptimeSeconds", uptime},
    };
    d.emplace("fdaStatus", env_.fullDiskAccess ? env_.fullDiskAccess() : std::string("undetermined"));
    d.emplace("esLinked", env_.endpointSecurityLinked ? env_.endpointSecurityLinked() : false);
    // Said only while Protection is interrupted.
    if (env_.protectionInterruptedSince)
        if (auto since = env_.protectionInterruptedSince()) d.emplace("protInterruptedSince", *since);
    d.emplace("caps", std::move(caps));
    // Said only when something is wrong: the journal no longer records the activity.
    if (env_.journalProblem)
        if (auto problem = env_.journalProblem()) d.emplace("journalProblem", *problem);
    // Both keys are left out when there is no callback or it returns nothing, so their absence
    // differs from an applied state of false with 0 zones.
    if (env_.protectionApplied) {
        if (auto applied = env_.protectionApplied()) {
            d.emplace("protApplied", applied->first);
            d.emplace("protZones", applied->second);
        }
    }
    reply(std::move(d));
}

void DaemonXPCService::fetchSnapshotWithReply(DictionaryReply reply) {
    logger_.notice("[xpc] fetchSnapshot reçu");
    // Never blocks this queue: a cached report answers at once, otherwise the scan calls
    // back from its own thread when it ends.
    auto self = shared_from_this();
    scanned("fetchSnapshot", false, [self, reply = std::move(reply)](const Scanned& s) { reply(self->snapshotReply(s)); });
}

// The cached scan is bypassed, not erased: until the new one ends, a concurrent fetchSnapshot can
// still be answered from it. If a scan is already running, this request joins it instead of
// starting a second.
void DaemonXPCService::rescanWithReply(DictionaryReply reply) {
    logger_.notice("[xpc] rescan reçu (cache invalidé)");
    auto self = shared_from_this();
    scanned("rescan", true, [self, reply = std::move(reply)](const Scanned& s) { reply(self->snapshotReply(s)); });
}

// The reply is handed over to the environment, which may call it later; without a handler it is
// called at once with an empty value so that the client is not left waiting.
void DaemonXPCService::nextProtectionQuestionWithReply(QuestionReply reply) {
    if (!env_.nextQuestion) {
        reply({});
        return;
    }
    env_.nextQuestion(std::move(reply));
}

void DaemonXPCService::answerProtectionQuestion(std::int64_t question, std::string answer, BooleanReply reply) {
    logger_.notice("[xpc] réponse à la question {} : {}", {pub(question), pub(answer)});
    if (!env_.answerQuestion) {
        reply(false);
        return;
    }
    env_.answerQuestion(question, std::move(answer), std::move(reply));
}

void DaemonXPCService::holdProtectionQuestion(std::int64_t question, DictionaryReply reply) {
    if (!env_.holdQuestion) {
        reply({});
        return;
    }
    env_.holdQuestion(question, std::move(reply));
}

void DaemonXPCService::clearHistoryWithReply(BooleanReply reply) {
    logger_.notice("[xpc] clearHistory reçu");
    reply(env_.clearHistory ? env_.clearHistory() : false);
}

DaemonXPCService::Scanned DaemonXPCService::scannedOf(ScanReport report) {
    // The dictionaries are built before the report is moved into its shared_ptr below; the other
    // order would read an emptied report. Both parts are then shared, unmodified, by the cache and
    // the replies.
    auto apps = std::make_shared<PlistValue::Array>();
    apps->reserve(report.records.size());
    for (const auto& r : report.records) apps->emplace_back(asXPCDictionary(r));
    return Scanned{std::make_shared<const ScanReport>(std::move(report)), std::move(apps)};
}

ScanReport DaemonXPCService::scanForXPC(const std::string& label, bool bypassCache) {
    // The promise sits behind a shared_ptr because std::function needs a copyable callable and a
    // promise can only be moved. The calling thread blocks until the continuation runs, so it must
    // not be a thread the scan itself needs.
    auto done = std::make_shared<std::promise<Scanned>>();
    scanned(label, bypassCache, [done](const Scanned& s) { done->set_value(s); });
    return *done->get_future().get().report;
}

void DaemonXPCService::scanned(const std::string& label, bool bypassCache, ScanContinuation done) {
    if (!bypassCache) {
        std::optional<CachedScan> cached;
        {
            std::lock_guard g(cacheLock_);
            // Copies two shared pointers and two times, so the lock is held briefly and the reply
            // below keeps its scan even if a newer one replaces it.
            cached = cachedScan_;
        }
        if (cached) {
            double age = std::chrono::duration<double>(env_.monoNow() - cached->atMono).count();
            // With the default cacheTTL of 60, an age of 59.9 s is fresh and replies without a
            // scan; exactly 60 s is stale, and replies with the old report while a scan runs
            // behind it.
            if (age < env_.cacheTTL) {
                logger_.notice("[xpc] {} reply: {} records (cache, âge {}s)",
                               {pub(label), pub(cached->scan.report->records.size()), pub(wholeSeconds(age))});
                done(cached->scan);
                return;
            }
            bool started = sharedScan(label, nullptr);
            logger_.notice("[xpc] {} reply: {} records (cache, âge {}s ; analyse {} en arrière-plan)",
                           {pub(label), pub(cached->scan.report->records.size()), pub(wholeSeconds(age)),
                            pub(started ? "relancée" : "déjà en cours")});
            done(cached->scan);
            return;
        }
    }
    // Waits for the running scan (or a new one) without holding a thread: the scan calls back.
    scanWaiters_ += 1;
    // The count was raised before this call because the scan may end, and lower it, before
    // sharedScan() returns.
    auto self = shared_from_this();
    sharedScan(label, [self, label, done = std::move(done)](const Scanned& result) {
        self->scanWaiters_ -= 1;
        self->logger_.notice("[xpc] {} reply: {} records (frais)", {pub(label), pub(result.report->records.size())});
        done(result);
    });
}

bool DaemonXPCService::sharedScan(const std::string& label, ScanContinuation waiter) {
    {
        std::lock_guard g(cacheLock_);
        // An engaged optional means a scan is running, even when its list is empty. Testing and
        // setting it under one lock hold keeps two callers from both starting a scan.
        if (inFlightScan_) {
            if (waiter) inFlightScan_->push_back(std::move(waiter));
            return false;
        }
        inFlightScan_.emplace();
        if (waiter) inFlightScan_->push_back(std::move(waiter));
    }
    auto self = shared_from_this();
    // Spawned after the lock is released: performScan() takes the same non-recursive mutex, so a
    // spawn that runs its task inline would otherwise deadlock.
    env_.spawn([self, label] {
        Scanned report = self->performScan(label);
        std::vector<ScanContinuation> waiting;
        {
            std::lock_guard g(self->cacheLock_);
            // Taking the list and clearing the running mark in one lock hold loses no waiter: a
            // late caller is either in this list or starts a new scan. performScan() has already
            // stored its result, so such a caller normally finds a fresh cache.
            waiting = std::move(*self->inFlightScan_);
            self->inFlightScan_.reset();
        }
        for (auto& w : waiting) w(report);
    });
    return true;
}

DaemonXPCService::Scanned DaemonXPCService::performScan(const std::string& label) {
    auto start = env_.monoNow();
    std::expected<ScanReport, std::string> result;
    // An exception leaving this method would skip the step in sharedScan() that clears the running
    // scan, and the waiting requests would never be answered; it becomes an error value instead.
    try {
        result = env_.scan ? env_.scan() : std::unexpected(std::string("aucun scanner"));
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    } catch (...) {
        result = std::unexpected(std::string("erreur inconnue"));
    }
    if (!result) {
        logger_.error("[xpc] {} scan KO: {}", {pub(label), pub(result.error())});
        // A failure is returned to its waiters but not cached, so an earlier good scan stays
        // available and the next request without a fresh cache tries again.
        return scannedOf(failedReport());
    }
    ScanReport filtered;
    // The states are kept whole, even for a source whose records are all dropped by the filter
    // below.
    filtered.states = result->states;
    for (auto& r : result->records)
        if (r.isInstalled()) filtered.records.push_back(std::move(r));
    Scanned kept = scannedOf(std::move(filtered));
    {
        std::lock_guard g(cacheLock_);
        // The monotonic instant is the one scanned() uses for the age; the wall-clock one is only
        // stored with it.
        cachedScan_ = CachedScan{kept, env_.now(), env_.monoNow()};
    }
    std::size_t mcp = 0, extensions = 0;
    for (const auto& r : kept.report->records) {
        mcp += r.mcpServers.size();
        extensions += r.browserExtensions.size();
    }
    double elapsed = std::chrono::duration<double>(env_.monoNow() - start).count();
    logger_.notice("[xpc] analyse ({}) : {} records en {} s ({} MCP, {} extensions navigateur)",
                   {pub(label), pub(kept.report->records.size()), pub(fmt::format("{:.2f}", elapsed)), pub(mcp),
                    pub(extensions)});
    return kept;
}

PlistValue::Dictionary DaemonXPCService::makeSnapshotReply(const ScanReport& report) {
    return snapshotReply(scannedOf(report));
}

PlistValue::Dictionary DaemonXPCService::snapshotReply(const Scanned& scan) {
    std::vector<ActivityEventRecord> events = env_.events ? env_.events(200) : std::vector<ActivityEventRecord>{};
    PlistValue::Array eventList;
    eventList.reserve(events.size());
    for (const auto& e : events) eventList.emplace_back(asXPCDictionary(e));
    PlistValue::Dictionary d;
    // Copies the array, since the cached one is shared with other replies. It holds one entry per
    // record, which is why the count below can come from the report.
    d.emplace("aiApps", *scan.apps);
    d.emplace("aiAppsCount", static_cast<std::int64_t>(scan.report->records.size()));
    d.emplace("scanStates", ScanState::encode(scan.report->states));
    d.emplace("events", std::move(eventList));
    d.emplace("eventsCount", static_cast<std::int64_t>(events.size()));
    d.emplace("alertsCount", static_cast<std::int64_t>(0));
    // This is the instant of the reply, not of the scan: a report cached 45 s ago still carries
    // the present time.
    d.emplace("snapshotDateEpoch", env_.now());
    d.emplace("isPlaceholder", false);
    return d;
}

std::optional<DaemonXPCService::CachedScan> DaemonXPCService::cachedScan() const {
    std::lock_guard g(cacheLock_);
    return cachedScan_;
}

bool DaemonXPCService::isScanning() const {
    std::lock_guard g(cacheLock_);
    return inFlightScan_.has_value();
}

// --- listener ---

DaemonXPCListenerDelegate::DaemonXPCListenerDelegate(std::shared_ptr<DaemonXPCService> service,
                                                     std::string clientRequirement, ToolOf toolOf)
    : service_(std::move(service)), requirement_(std::move(clientRequirement)),
      toolOf_(toolOf ? std::move(toolOf) : AIToolPeerGuard::live()) {}

const std::string& DaemonXPCListenerDelegate::clientCodeSigningRequirement() {
    static const std::string text = XPCSecurity::appRequirement();
    return text;
}

bool DaemonXPCListenerDelegate::shouldAccept(const std::shared_ptr<xpc::Connection>& connection) {
    logger_.notice("[xpc.listener] nouvelle connexion entrante");
    // The requirement is set before resume(), so no message is handled on a connection that lacks
    // it.
    if (!XPCSecurity::apply(requirement_, connection)) {
        logger_.error("[xpc.listener] code signing requirement rejeté : connexion refusée");
        return false;
    }
    // Each connection gets its own guard, tied to the peer's pid, around the one shared service. A
    // client launched by an AI tool is still connected here; refusing its answers is left to the
    // guard.
    auto guarded = std::make_shared<AIToolPeerGuard>(service_, connection->peer().pid, toolOf_);
    if (const auto& tool = guarded->toolAtConnection())
        logger_.notice("[xpc.listener] client lancé par un outil IA ({}, pid {}) : réponses refusées",
                       {pub(*tool), pub(connection->peer().pid)});
    connection->setExportedObject(std::make_shared<QuorrinDaemonXPCExportedObject>(guarded));
    // The handlers hold the delegate weakly, so a connection that outlives it does not keep it
    // alive and simply logs nothing.
    std::weak_ptr<DaemonXPCListenerDelegate> weak = weak_from_this();
    connection->setInvalidationHandler([weak] {
        if (auto self = weak.lock()) self->logger_.notice("[xpc.listener] connexion invalidée");
    });
    connection->setInterruptionHandler([weak] {
        if (auto self = weak.lock()) self->logger_.notice("[xpc.listener] connexion interrompue");
    });
    connection->resume();
    return true;
}

namespace {
std::mutex listenerLock;
// Both objects are reached through pointers that are never deleted, so no destructor closes them
// at process exit; listenerLock guards the pointers and what they hold.
std::shared_ptr<xpc::Listener>* sharedListener = nullptr;
std::shared_ptr<DaemonXPCListenerDelegate>* sharedDelegate = nullptr;
}  // namespace

bool startDaemonXPCListener(std::shared_ptr<DaemonXPCService> service, std::optional<std::string> clientRequirement,
                            DaemonXPCListenerDelegate::ToolOf toolOf) {
    auto delegate = std::make_shared<DaemonXPCListenerDelegate>(
        std::move(service), clientRequirement.value_or(DaemonXPCListenerDelegate::clientCodeSigningRequirement()),
        std::move(toolOf));
    auto listener = xpc::Listener::create(kQuorrinDaemonMachServiceName);
    // The listener does not own its delegate: sharedDelegate does, and once that is released new
    // connections are refused.
    std::weak_ptr<DaemonXPCListenerDelegate> weak = delegate;
    listener->setDelegate([weak](std::shared_ptr<xpc::Connection> c) {
        auto d = weak.lock();
        return d && d->shouldAccept(c);
    });
    bool bound = listener->resume();
    {
        std::lock_guard g(listenerLock);
        if (!sharedListener) sharedListener = new std::shared_ptr<xpc::Listener>();
        if (!sharedDelegate) sharedDelegate = new std::shared_ptr<DaemonXPCListenerDelegate>();
        if (*sharedListener) (*sharedListener)->invalidate();
        *sharedListener = listener;
        *sharedDelegate = delegate;
    }
    Logger bootstrap("fr.quorrin.daemon", "xpc.bootstrap");
    if (!bound) bootstrap.error("[xpc.bootstrap] écoute impossible sur {}", {pub(kQuorrinDaemonMachServiceName)});
    bootstrap.notice("[xpc.bootstrap] listener actif sur {}", {pub(kQuorrinDaemonMachServiceName)});
    printLine("[xpc] Listener actif sur fr.quorrin.daemon.xpc.");
    return bound;
}

void stopDaemonXPCListener() {
    std::shared_ptr<xpc::Listener> listener;
    std::shared_ptr<DaemonXPCListenerDelegate> delegate;
    {
        std::lock_guard g(listenerLock);
        // Moving out leaves a null pointer behind, so a second stop does nothing, and invalidate()
        // runs after the lock is released.
        if (sharedListener) listener = std::move(*sharedListener);
        if (sharedDelegate) delegate = std::move(*sharedDelegate);
    }
    if (listener) listener->invalidate();
}

}  // namespace quorrin
