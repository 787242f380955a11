#include "daemon/Service/DaemonStartup.hpp"
#include "daemon/Service/RunningAIApps.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "daemon/Inventory/RealAppScanner.hpp"
#include "daemon/Service/ActivityEventCollector.hpp"
#include "daemon/Service/AppLaunchObserver.hpp"
#include "daemon/Service/AIToolPeerGuard.hpp"
#include "daemon/Service/DaemonXPCService.hpp"
#include "daemon/Service/EndpointSecurityBridge.hpp"
#include "daemon/Service/HeldFileAccess.hpp"
#include "daemon/Service/SensitiveZoneObserver.hpp"
#include "platform/applaunch/AppLaunchMonitor.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/LogStore.hpp"
#include "platform/fsevents/FileEventStream.hpp"
#include "platform/core/RunLoop.hpp"
#include "platform/core/TerminationSignals.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/process/ProgramExec.hpp"
#include "Shared/Core/DaemonIdentity.hpp"
#include "Shared/Core/FileFingerprint.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin::DaemonStartup {

namespace {

std::string repeated(const char* piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

void printRaw(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::optional<std::string> currentExecutable() {
    auto path = ProcessInfo::live()->executablePath(::getpid());
    if (!path || path->empty()) return std::nullopt;
    return path;
}

Identity identify(const std::optional<std::string>& executablePath) {
    Identity id{executablePath.value_or(""), "inconnue", ""};
    if (!executablePath) return id;
    if (auto version = DaemonIdentity::bundleVersion(*executablePath)) {
        id.version = version->first;
        id.build = version->second;
    }
    return id;
}

std::string banner(const std::string& version) {
    std::string out = "\n";
    out += "╔" + repeated("═", 46) + "╗\n";
    out += "║" + std::string(14, ' ') + "Quorrin Daemon" + std::string(46 - 14 - 14, ' ') + "║\n";
    // 48 characters wide for a version of 5 characters, like every other line.
    out += "║" + std::string(18, ' ') + "version " + version + std::string(15, ' ') + "║\n";
    out += "║" + std::string(46, ' ') + "║\n";
    out += "║   Surveillance des assistants IA · Linux     ║\n";
    out += "╚" + repeated("═", 46) + "╝\n";
    return out;
}

std::string observationLine() {
    return "[lifecycle] Observation actuelle : inotify (zones sensibles ; exécutables et portées des apps, pour leurs "
           "lancements). Origine des changements et mode Protection : programme Endpoint Security (root), quand il "
           "répond.";
}

std::string endpointSecurityLinkLine(bool linked) {
    return linked ? "[es] programme Endpoint Security joint : l'origine des changements est connue."
                  : "[es] programme Endpoint Security injoignable : origine des changements inconnue, mode Protection "
                    "sans effet.";
}

std::string heartbeatLine(double uptimeSeconds) {
    return fmt::format("[heartbeat] daemon en vie · uptime processus {:.0f} s", uptimeSeconds);
}

std::string replacedLine() {
    return "[lifecycle] programme remplacé sur le disque : le nouveau prend la suite dans ce processus.";
}

double replacementInterval(const char* variableValue) {
    if (!variableValue || !*variableValue) return replacementCheckInterval;
    char* end = nullptr;
    double v = std::strtod(variableValue, &end);
    if (end == variableValue || *end != '\0' || !(v > 0) || v > 86400) return replacementCheckInterval;
    return v;
}

int run(std::vector<std::string> arguments) {
    const auto processStart = std::chrono::steady_clock::now();
    LogSink::openDefault("QuorrinDaemon");
    // Our own journal and log never count as activity in a watched folder.
    fsevents::ignoreOwnWrites(ActivityEventCollector::defaultJournalPath());
    fsevents::ignoreOwnWrites(LogStore::defaultPath("QuorrinDaemon"));

    // 1-2. Which build this is.
    const auto executable = currentExecutable();
    const Identity identity = identify(executable);
    const Logger logger("fr.quorrin.daemon", "lifecycle");

    // 3-5. Announce.
    printRaw(banner(identity.version) + "\n");
    const int pid = static_cast<int>(::getpid());
    logger.notice("Daemon démarré (PID {}, version {}, build {})",
                  {pub(pid), priv(identity.version), pub(identity.build)});
    printLine(fmt::format("[lifecycle] Daemon démarré · PID {}", pid));
    printLine(observationLine());
    printLine("");

    // 6. The scanner, which learns the running apps from the process list.
    ScanEnvironment scanEnv = ScanEnvironment::live();
    scanEnv.runningBundleIdentifiers = [] {
        std::set<std::string> ids;
        for (const auto& app : applaunch::AppLaunchMonitor::currentApplications(*ProcessInfo::live(), ::getuid()))
            if (app.bundleIdentifier) ids.insert(*app.bundleIdentifier);
        return ids;
    };
    // On Linux an app is its program: the catalogue knows it by its executable.
    scanEnv.runningPrograms = [] { return RunningAIApps::of(*ProcessInfo::live(), ::getuid()); };
    auto realScanner = std::make_shared<RealAppScanner>(scanEnv);

    // 7. The XPC service and its environment.
    DaemonXPCService::Environment env;
    env.version = identity.version;
    env.build = identity.build;
    env.executablePath = identity.executablePath;
    env.scan = [realScanner]() -> std::expected<ScanReport, std::string> { return realScanner->scanReport(); };
    env.events = [](std::int64_t limit) { return ActivityEventCollector::shared().recent(limit); };
    // Linux has no Full Disk Access to probe: the ping says "undetermined".
    env.endpointSecurityLinked = [] { return EndpointSecurityBridge::shared().isLinked(); };
    env.protectionApplied = [] { return EndpointSecurityBridge::shared().protectionApplied(); };
    env.protectionInterruptedSince = [] { return EndpointSecurityBridge::shared().interruptedSince(); };
    env.nextQuestion = [](QuorrinDaemonXPCProtocol::QuestionReply reply) {
        EndpointSecurityBridge::shared().nextQuestion(std::move(reply));
    };
    env.holdQuestion = [](std::int64_t id, QuorrinDaemonXPCProtocol::DictionaryReply reply) {
        EndpointSecurityBridge::shared().holdQuestion(id, std::move(reply));
    };
    env.answerQuestion = [](std::int64_t id, std::string answer, QuorrinDaemonXPCProtocol::BooleanReply reply) {
        EndpointSecurityBridge::shared().answerQuestion(id, answer, std::move(reply));
    };
    env.clearHistory = [] { return ActivityEventCollector::shared().clearAll(); };
    // Looked at again at each ping, but never waited for past a moment: an app's ping is how
    // it learns that Protection is interrupted, and the journal's opens wait meanwhile.
    env.journalProblem = [look = std::make_shared<HeldFileAccess>(
                              [](const std::string&) { return ActivityEventCollector::shared().problem(); },
                              Seconds(0.5))] {
        auto& journal = ActivityEventCollector::shared();
        const auto now = (*look)(journal.journalPath());
        return now.held ? journal.lastProblem() : now.result;
    };
    auto xpcService = std::make_shared<DaemonXPCService>(std::move(env));

    // 8-9. Listener, then the first scan in the background.
    // Whether a client belongs to an AI tool's run: the extension's tool tracker first.
    startDaemonXPCListener(xpcService, std::nullopt, AIToolPeerGuard::live([](pid_t pid, std::uint64_t version) {
                               auto answer = EndpointSecurityBridge::shared().toolOfProcess(pid, version);
                               if (!answer) return std::optional<PeerRun>();
                               if (!answer->answered) return std::optional<PeerRun>(PeerRun::unknown());
                               return std::optional<PeerRun>(PeerRun(answer->tool));
                           }));
    xpcService->prepare();

    // 10.
    printLine(fmt::format("[scanner] catalogue v{} · {} signatures · première analyse lancée", AIAppCatalog::version,
                          AIAppCatalog::entries().size()));

    // 11-12. Observers.
    AppLaunchObserver appLaunchObserver(AppLaunchObserver::Environment::live());
    printLine("[activity] observer de lancement d'apps IA actif");
    auto sensitiveZoneObserver = SensitiveZoneObserver::create(SensitiveZoneObserver::Environment::live());
    printLine("[activity] observer de zones sensibles (inotify) actif");

    // 13-14. Replacement check of our own executable: a new program at its path (a package
    // upgrade) takes this process over at once, by its path, so the daemon never stays down
    // and never runs the old program beside the new ones that refuse it.
    RunLoop& loop = RunLoop::main();
    const double interval = replacementInterval(std::getenv(replacementCheckVariable));
    auto check = std::make_shared<ProgramReplacement::Check>(ProgramReplacement::running());
    auto replacementWatch =
        loop.every(Seconds(interval), Seconds(interval), [&identity, &logger, check, arguments = std::move(arguments)] {
            if (identity.executablePath.empty() || !check->look(FileFingerprint::of(identity.executablePath))) return;
            logger.notice(logEvent("program-replaced"),
                          "Le programme du daemon a été remplacé sur le disque : le nouveau prend la suite.");
            printLine(replacedLine());
            LogSink::closeFile();  // what it holds back is written first
            const std::string problem = ProgramExec::replaceWith(identity.executablePath, arguments);
            // Still here: the old program goes on, and waits for another file at the path.
            LogSink::openDefault("QuorrinDaemon");
            check->failed();
            logger.error("Le nouveau programme du daemon ne démarre pas : {} ; l'ancien continue.", {pub(problem)});
            printLine("[lifecycle] le nouveau programme ne démarre pas : " + problem);
        });

    // 15. Signals: the handlers stop the run loop; the line is printed below.
    TerminationSignals::install(loop);

    // 16. Heartbeat.
    auto timer = loop.every(Seconds(heartbeatInterval), Seconds(heartbeatInterval), [processStart] {
        double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - processStart).count();
        printLine(heartbeatLine(uptime));
    });

    // The link to the Endpoint Security program, said when it comes and when it goes.
    EndpointSecurityBridge::shared().setLinkObserver(
        [&loop](bool linked) { loop.async([linked] { printLine(endpointSecurityLinkLine(linked)); }); });

    // 17-18.
    printLine("[lifecycle] Entrée dans la boucle d'exécution. (Ctrl-C ou kill -TERM " + std::to_string(pid) +
              " pour arrêter)");
    printLine("");
    loop.run();

    // Only a signal (or a stop of the loop) comes here; nothing is torn down.
    switch (TerminationSignals::received()) {
        case SIGTERM: printLine("[lifecycle] SIGTERM reçu — arrêt propre du daemon."); break;
        case SIGINT: printLine("[lifecycle] SIGINT reçu (Ctrl-C) — arrêt propre du daemon."); break;
        default: break;
    }
    std::_Exit(0);
}

}  // namespace quorrin::DaemonStartup
