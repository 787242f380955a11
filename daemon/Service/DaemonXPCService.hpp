#pragma once
// The daemon's XPC service to the app: ping, snapshot, rescan, Protection questions and
// answers, clearing the history. One service object serves every connection; it keeps the
// last inventory scan for 60 seconds (its age measured on the monotonic clock, so a wall
// clock set back never makes an old scan look fresh) and runs at most one scan at a time.
// All it needs from the rest of the daemon comes through its Environment.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/Inventory/RealAppScanner.hpp"
#include "daemon/Service/AIToolPeerGuard.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "platform/xpc/XPC.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"

namespace quorrin {

class DaemonXPCService final : public QuorrinDaemonXPCProtocol,
                               public std::enable_shared_from_this<DaemonXPCService> {
public:
    struct Environment {
        std::string version;
        std::string build;
        std::string executablePath;
        // One inventory scan; a failure carries its description.
        std::function<std::expected<ScanReport, std::string>()> scan;
        std::function<std::vector<ActivityEventRecord>(std::int64_t limit)> events;
        std::function<std::string()> fullDiskAccess;
        std::function<bool()> endpointSecurityLinked;
        std::function<std::optional<std::pair<bool, std::int64_t>>()> protectionApplied;
        // Since when (seconds since 1970) Protection is interrupted: the rules name folders
        // and the extension has not answered for a while. Nothing while it is not.
        std::function<std::optional<double>()> protectionInterruptedSince;
        std::function<void(QuestionReply)> nextQuestion;
        std::function<void(std::int64_t, std::string, BooleanReply)> answerQuestion;
        std::function<void(std::int64_t, DictionaryReply)> holdQuestion;
        std::function<bool()> clearHistory;
        // Why the activity journal is not being written, nothing while it is.
        std::function<std::optional<std::string>()> journalProblem;
        double cacheTTL = 60;
        std::function<double()> now = [] { return Clock::live().wallNow(); };
        // Ages of the cache.
        std::function<MonoTime()> monoNow = [] { return std::chrono::steady_clock::now(); };
        // Runs a task concurrently (the scans; replies that waited for a scan come from it).
        std::function<void(std::function<void()>)> spawn;
        std::int32_t pid = static_cast<std::int32_t>(::getpid());
    };

    // A scan's report with its apps already in their dictionary form (built once per scan).
    struct Scanned {
        std::shared_ptr<const ScanReport> report;
        std::shared_ptr<const PlistValue::Array> apps;
    };
    struct CachedScan {
        Scanned scan;
        double at = 0;      // env.now() when the scan ended
        MonoTime atMono{};  // env.monoNow() then
    };

    // `startTime`: the wall-clock instant of creation (uptime of the ping).
    explicit DaemonXPCService(Environment env, std::optional<double> startTime = std::nullopt);

    // Starts the first scan ("démarrage") without waiting for it.
    void prepare();

    void pingWithReply(DictionaryReply reply) override;
    void fetchSnapshotWithReply(DictionaryReply reply) override;
    void rescanWithReply(DictionaryReply reply) override;
    void nextProtectionQuestionWithReply(QuestionReply reply) override;
    void answerProtectionQuestion(std::int64_t question, std::string answer, BooleanReply reply) override;
    void clearHistoryWithReply(BooleanReply reply) override;
    void holdProtectionQuestion(std::int64_t question, DictionaryReply reply) override;

    // The report for a reply: the cache when fresh; a stale cache at once with a background
    // scan; otherwise (or with bypassCache) the running or a new scan, waited for.
    ScanReport scanForXPC(const std::string& label, bool bypassCache);
    PlistValue::Dictionary makeSnapshotReply(const ScanReport& report);

    std::optional<CachedScan> cachedScan() const;
    bool isScanning() const;
    // Requests waiting for a scan to end (tests and diagnostics).
    int scanWaiters() const { return scanWaiters_.load(); }

    static ScanReport failedReport();
    static const std::vector<std::string>& capabilities();

private:
    using ScanContinuation = std::function<void(const Scanned&)>;
    // Calls `done` with the report for a reply (at once from the cache, or when the scan ends).
    void scanned(const std::string& label, bool bypassCache, ScanContinuation done);
    // Joins the running scan or starts one; `waiter` (may be empty) runs when it ends. True
    // when this call started it.
    bool sharedScan(const std::string& label, ScanContinuation waiter);
    // One scan; never fails (a failure gives every source unavailable).
    Scanned performScan(const std::string& label);
    PlistValue::Dictionary snapshotReply(const Scanned& scan);
    static Scanned scannedOf(ScanReport report);

    Logger logger_{"fr.quorrin.daemon", "xpc"};
    Environment env_;
    double startTime_;
    mutable std::mutex cacheLock_;
    std::optional<CachedScan> cachedScan_;
    // The running scan: the continuations waiting for it.
    std::optional<std::vector<ScanContinuation>> inFlightScan_;
    std::atomic<int> scanWaiters_{0};
};

// Decides on the listener's new connections: the app's requirement on every one, the shared
// service as exported object, behind a guard that keeps clients launched by an AI tool from
// answering for it (AIToolPeerGuard).
class DaemonXPCListenerDelegate : public std::enable_shared_from_this<DaemonXPCListenerDelegate> {
public:
    using ToolOf = AIToolPeerGuard::ToolOf;
    // `toolOf`: the AI tool a client process descends from (the live /proc walk by default).
    DaemonXPCListenerDelegate(std::shared_ptr<DaemonXPCService> service, std::string clientRequirement,
                              ToolOf toolOf = nullptr);
    // XPCSecurity::appRequirement(), computed once.
    static const std::string& clientCodeSigningRequirement();
    bool shouldAccept(const std::shared_ptr<xpc::Connection>& connection);

private:
    Logger logger_{"fr.quorrin.daemon", "xpc.listener"};
    std::shared_ptr<DaemonXPCService> service_;
    std::string requirement_;
    ToolOf toolOf_;
};

// Opens the listener on kQuorrinDaemonMachServiceName with the app's requirement (tests may
// name another) and keeps it, with its delegate, for the life of the process. False when
// the socket could not be bound.
bool startDaemonXPCListener(std::shared_ptr<DaemonXPCService> service,
                            std::optional<std::string> clientRequirement = std::nullopt,
                            DaemonXPCListenerDelegate::ToolOf toolOf = nullptr);
// Closes the listener started above (tests).
void stopDaemonXPCListener();

}  // namespace quorrin
