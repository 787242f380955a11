// Start-up of the extension: the shared objects, the three Endpoint Security clients, the
// XPC listener and the three timers.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <set>

#include "extension/Service/Answers.hpp"
#include "extension/Service/Extension.hpp"
#include "extension/Kernel/linux/ProvenanceWatch.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "extension/Service/ListenerDelegate.hpp"
#include "Shared/EndpointSecurity/ESToolRules.hpp"
#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"
#include "platform/core/AtomicFile.hpp"
#include "platform/core/SafeFile.hpp"
#include "platform/core/SerialQueue.hpp"
#include "extension/Kernel/InMemoryBackend.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"
#include "extension/Kernel/linux/ProcessReader.hpp"
#include "extension/System/FileDescriptorStore.hpp"
#include "extension/System/ServiceStarter.hpp"
#include "extension/System/ServiceReadiness.hpp"
#include "platform/xpc/CodeIdentity.hpp"

namespace quorrin {
namespace {

// The starter that executed this program under systemd (ServiceStarter.hpp), when the group
// of executions can be kept for it: a system program's file, and a systemd that starts
// services without its executor (whose loader the kept group would hold). Empty otherwise.
std::string keptExecutionsStarter() {
    const char* named = std::getenv(servicestart::kStarterVariable);
    const std::string starter = named ? named : "";
    // Not handed on to anything this program starts.
    ::unsetenv(servicestart::kStarterVariable);
    if (starter.empty()) return {};
    if (!es::kernel::ProcessReader::isSystemProgram(starter)) {
        extensionLog().error(logEvent("starter-ignored"), "démarreur {} ignoré : pas un programme du système ; les exécutions ne sont pas "
                             "retenues pendant un redémarrage",
                             {pub(starter)});
        return {};
    }
    if (servicestart::systemdStartsThroughExecutor()) {
        extensionLog().notice(LogFields{{"event", "executions-not-kept"}, {"cause", "systemd-executor"}},
                              "exécutions non retenues pendant un redémarrage : systemd lance ses services par "
                              "systemd-executor, dont le chargeur serait retenu");
        return {};
    }
    return starter;
}

// The local accounts, from /etc/passwd itself rather than the name service: nothing at boot
// waits for a network directory (whose accounts wait for their daemon instead); within the
// tests' scope when there is one.
std::vector<ExtensionEnvironment::Account> localAccounts(const std::optional<std::set<uid_t>>& scope) {
    std::vector<ExtensionEnvironment::Account> out;
    FILE* file = std::fopen("/etc/passwd", "re");
    if (!file) return out;
    struct passwd entry{};
    struct passwd* read = nullptr;
    std::vector<char> buffer(16384);
    while (::fgetpwent_r(file, &entry, buffer.data(), buffer.size(), &read) == 0 && read) {
        if (scope && !scope->contains(read->pw_uid)) continue;
        if (read->pw_dir && read->pw_dir[0] == '/') out.push_back({read->pw_uid, read->pw_dir});
    }
    std::fclose(file);
    return out;
}

using es::EventType;

const std::vector<EventType> fileEvents = {EventType::notifyCreate, EventType::notifyClose,  EventType::notifyRename,
                                           EventType::notifyUnlink, EventType::notifyClone, EventType::notifyCopyfile};
const std::vector<EventType> processEvents = {EventType::notifyExec, EventType::notifyFork, EventType::notifyExit,
                                              EventType::notifyTrace};

const std::vector<std::pair<EventType, const char*>>& authEvents() {
    static const std::vector<std::pair<EventType, const char*>> list = {
        {EventType::authOpen, "open"},
        {EventType::authCreate, "create"},
        {EventType::authRename, "rename"},
        {EventType::authUnlink, "unlink"},
        {EventType::authTruncate, "truncate"},
        {EventType::authClone, "clone"},
        {EventType::authLink, "link"},
        {EventType::authCopyfile, "copyfile"},
        {EventType::authExchangedata, "exchangedata"},
        {EventType::authSetmode, "setmode"},
        {EventType::authSetowner, "setowner"},
        {EventType::authSetflags, "setflags"},
        {EventType::authSetacl, "setacl"},
        {EventType::authSetattrlist, "setattrlist"},
        {EventType::authSetextattr, "setextattr"},
        {EventType::authDeleteextattr, "deleteextattr"},
        {EventType::authMount, "mount"},
    };
    return list;
}

template <typename Handle>
es::Client::Handler handlerOf(const std::weak_ptr<Extension>& weak, Handle handle) {
    return [weak, handle](es::Client& client, const es::MessagePtr& message) {
        if (auto ext = weak.lock()) handle(*ext, client, message);
    };
}

}  // namespace

std::string explain(es::NewClientResult result) {
    using R = es::NewClientResult;
    switch (result) {
        case R::errInvalidArgument: return "argument invalide";
        case R::errInternal: return "erreur interne d'Endpoint Security";
        case R::errNotEntitled: return "pas de droit Endpoint Security (profil ou signature)";
        case R::errNotPermitted: return "accès complet au disque non accordé à l'extension";
        case R::errNotPrivileged: return "pas lancé en root";
        case R::errTooManyClients: return "trop de clients Endpoint Security sur cet ordinateur";
        case R::errNotSupported: return "Endpoint Security non pris en charge sur ce système";
        default: return "résultat inconnu " + std::to_string(static_cast<int>(result));
    }
}

namespace {

// A client's result by a stable name, for the fields of a line.
const char* resultName(es::NewClientResult result) {
    using R = es::NewClientResult;
    switch (result) {
        case R::errInvalidArgument: return "invalid-argument";
        case R::errInternal: return "internal";
        case R::errNotEntitled: return "not-entitled";
        case R::errNotPermitted: return "not-permitted";
        case R::errNotPrivileged: return "not-privileged";
        case R::errTooManyClients: return "too-many-clients";
        case R::errNotSupported: return "not-supported";
        default: return "unknown";
    }
}

// The fields of a line saying a client of `client` ("files", "processes", "authorisations")
// could not be made.
LogFields clientUnavailable(const char* client, es::NewClientResult result) {
    return LogFields{{"event", "client-unavailable"}, {"client", client}, {"result", resultName(result)}};
}

// The answer time of open authorisations: the default, or the environment's value in
// seconds, kept between 6 s (Ask mode still has time to ask) and 120 s.
double authDeadline() {
    double seconds = es::LinuxBackend::defaultAuthDeadline;
    if (const char* text = std::getenv("QUORRIN_ES_AUTH_DEADLINE")) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && *end == '\0' && value == value) seconds = std::clamp(value, 6.0, 120.0);
    }
    return seconds;
}

// Whether this program is the extension that the app bundle records (the counterpart of
// the signature and entitlement that let a system extension have Endpoint Security): the
// kernel's hooks go to no other program, whatever runs it.
bool isRecordedExtension() {
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 && static_cast<std::size_t>(n) < path.size() ? static_cast<std::size_t>(n) : 0);
    const auto identity = path.empty() ? xpc::PeerIdentity{} : xpc::identifyExecutable(fd, path);
    ::close(fd);
    return identity.recorded && identity.identifier == QuorrinESXPC::extensionIdentifier &&
           identity.teamIdentifier == XPCSecurity::teamID;
}

}  // namespace

std::optional<std::set<uid_t>> testScopeFrom(const char* users, const char* invocation) {
    if (!users || !*users) return std::nullopt;
    if (invocation && *invocation) {
        extensionLog().error(LogFields{{"event", "test-scope-ignored"}, {"cause", "systemd"}},
                             "portée de test ignorée : lancé par systemd, tous les processus sont suivis");
        return std::nullopt;
    }
    std::set<uid_t> scope;
    for (std::string_view rest = users;;) {
        const auto comma = rest.find(',');
        const std::string item(rest.substr(0, comma));
        char* end = nullptr;
        errno = 0;
        const unsigned long uid = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || item.front() < '0' || item.front() > '9' || *end != '\0' || errno != 0 ||
            uid >= static_cast<uid_t>(-1)) {
            extensionLog().error(LogFields{{"event", "test-scope-ignored"}, {"cause", "unreadable"}},
                                 "portée de test illisible : tous les processus sont suivis");
            return std::nullopt;
        }
        scope.insert(static_cast<uid_t>(uid));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::string listed;
    for (uid_t uid : scope) listed += (listed.empty() ? "" : ", ") + std::to_string(uid);
    extensionLog().notice(LogFields{{"event", "test-scope"}, {"users", listed}},
                          "portée de test : seuls les processus des utilisateurs {} peuvent lancer un outil IA",
                          {pub(listed)});
    return scope;
}

ExtensionEnvironment ExtensionEnvironment::live() {
    ExtensionEnvironment env;
    auto available = es::LinuxBackend::probe();
    if (available.usable() && !isRecordedExtension()) {
        available.notifications = false;
        available.reason = "ce programme n'est pas l'extension enregistrée dans le paquet de l'app";
    }
    env.borrowedCode = [](pid_t pid, const std::string& executable) { return xpc::borrowedCode(pid, executable); };
    env.filesNamedBy = [](pid_t pid, const std::vector<std::string>& arguments) { return quorrin::filesNamedBy(pid, arguments); };
    env.programs = ProgramFiles::live(ESToolRules::namesKnownByContent());
    env.provenance = std::make_shared<Provenance>(Provenance::liveRecordFile());
    env.programs->useProvenance(env.provenance);
    env.markWrites = available.usable();
    env.testUsers = testScopeFrom(std::getenv("QUORRIN_ES_TEST_USERS"), std::getenv("INVOCATION_ID"));
    if (available.usable()) {
        es::LinuxBackend::Options options;
        options.authDeadline = Seconds(authDeadline());
        options.processes = ProcessInfo::live();
        options.log = [](LogLevel level, const LogFields& fields, std::string_view format,
                         const std::vector<LogArg>& args) { extensionLog().log(level, fields, format, args); };
        // Under systemd, the permission groups go to the service's file descriptor store,
        // and those an earlier instance kept come back from it.
        if (FileDescriptorStore::available()) {
            for (auto& received : FileDescriptorStore::takeReceived()) {
                if (received.name.starts_with("fanotify-writes-") && env.keptWrites < 0) {
                    env.keptWrites = received.fd;
                    env.keptWritesName = received.name;
                } else if (received.name.starts_with("fanotify-writes-")) {
                    ::close(received.fd);
                    FileDescriptorStore::remove(received.name);
                } else if (received.name.starts_with("fanotify-")) {
                    options.keptGroups.push_back({received.name, received.fd});
                } else {
                    ::close(received.fd);
                    FileDescriptorStore::remove(received.name);
                }
            }
            options.keepGroup = [](const std::string& name, int fd) { return FileDescriptorStore::store(name, fd); };
            options.forgetKeptGroup = [](const std::string& name) { FileDescriptorStore::remove(name); };
            options.executionsStarter = keptExecutionsStarter();
            env.keepWrites = options.keepGroup;
            env.forgetWrites = options.forgetKeptGroup;
        }
        env.backend = es::LinuxBackend::make(options);
        // Another root program on this machine (a build's beside the package's, a test's) keeps
        // its state elsewhere: its groups are in a folder of its own, and neither counts the
        // other's runs.
        const char* state = std::getenv("QUORRIN_ES_STATE_DIR");
        const std::string instance = ToolGroups::instanceOf(state && state[0] == '/' ? state : "");
        if (auto groups = ToolGroups::live(instance)) {
            env.toolGroups = *groups;
            env.runsRecord = (std::filesystem::path(Provenance::liveRecordFile()).parent_path() / "runs").string();
        } else
            extensionLog().error(logEvent("tool-groups-unavailable"),
                                 "groupes des exécutions des outils IA indisponibles ({}) : un processus qui se fait "
                                 "adopter par le parent de l'outil n'est plus suivi",
                                 {pub(groups.error())});
        env.backendName = fmt::format("fanotify et connecteur de processus (réponse aux ouvertures attendue {:.0f} s)",
                                      options.authDeadline.count());
        if (!available.reason.empty()) env.backendName += " ; " + available.reason;
    } else {
        env.backend = std::make_shared<es::UnsupportedBackend>();
        env.backendName = "aucune (" + available.reason + ")";
        env.unavailableReason = available.reason;
    }
    env.keptRulesFolder = KeptRules::liveFolder();
    env.serviceStatus = [](const std::string& line) { ServiceReadiness::status(line); };
    env.accounts = [scope = env.testUsers] { return localAccounts(scope); };
    env.processes = ProcessInfo::live();
    env.clock = Clock::live();
    env.utilityQueue = std::make_shared<SerialQueue>("fr.quorrin.endpointsecurity.utility");
    env.userInitiatedQueue = std::make_shared<SerialQueue>("fr.quorrin.endpointsecurity.ask");
    env.apps = ResponsibleApps::Lookups::live();
    env.makeListener = [](const std::string& name) {
        xpc::ConnectionOptions options;
        options.privileged = true;
        return xpc::Listener::create(name, options);
    };
    return env;
}

Extension::Extension(ExtensionEnvironment environment)
    : env(std::move(environment)),
      responsibleApps(env.apps),
      store(responsibleApps),
      runGroups(env.toolGroups, env.runsRecord),
      asker(std::make_shared<Asker>(store, env.clock, env.utilityQueue)),
      keptRules(env.keptRulesFolder),
      countsMark(env.keptRulesFolder.empty() ? std::string()
                                             : std::filesystem::path(env.keptRulesFolder).parent_path().string()),
      unreadPath(env.keptRulesFolder.empty()
                     ? std::string()
                     : (std::filesystem::path(env.keptRulesFolder).parent_path() / "events-unread.json").string()) {
    for (const auto& [type, name] : authEvents()) authKindName[es::raw(type)] = name;
}

Extension::~Extension() { stop(); }

void Extension::stop() {
    for (auto* t : {&timer, &askTimer, &policyTimer}) {
        if (*t) (*t)->cancel();
        t->reset();
    }
    if (listener) listener->invalidate();
    // The questions still open end here, each access they hold refused and journaled under
    // the stop's own reason, before the source's close would answer them with no record.
    if (asker) asker->refuseEveryone(es::AnswerReason::stopping);
    for (auto* c : {&authClient, &processClient, &sharedClient})
        if (*c) (*c)->deleteClient();
    stopWriteWatch(*this);
    runGroups.release();
}

void Extension::keepUnreadEvents() {
    if (unreadPath.empty()) return;
    const std::string text = store.unreadText();
    if (text.empty()) return;
    if (!AtomicFile::write(unreadPath, text, 0600))
        extensionLog().error(logEvent("unread-events-not-kept"),
                             "événements non lus par les démons des utilisateurs non gardés pour le prochain "
                             "démarrage : ils manqueront à leurs journaux");
}

void Extension::minuteSummary() {
    const auto& log = extensionLog();
    const auto count = store.takeCount();
    if (count.minute > 0)
        log.notice(LogFields{{"event", "minute-summary"},
                             {"events", std::to_string(count.minute)},
                             {"held", std::to_string(count.held)}},
                   "bilan : {} événements de fichiers cette minute, {} gardés", {pub(count.minute), pub(count.held)});
    forgetEndedToolProcesses(*this);
    runGroups.sweep();
    if (auto summary = deadlines.takeSummary())
        log.notice(LogFields{{"event", "deadlines-summary"}, {"deadlines", *summary}},
                   "échéances des autorisations (temps laissé) : {}", {pub(*summary)});
    // Every answer of the minute by its reason, allowed/refused, whoever gave it (the event
    // source itself: a program outside every tool's run, a file not protected…; the handler;
    // the Asker), and the first answer of each reason.
    if (auto client = authClient) {
        auto now = client->answerCounts();
        std::string text;
        for (const auto& c : now) {
            std::uint64_t allowed = c.allowed, refused = c.refused;
            for (const auto& b : answersBefore)
                if (b.reason == c.reason) {
                    allowed -= std::min(allowed, b.allowed);
                    refused -= std::min(refused, b.refused);
                }
            if (!allowed && !refused) continue;
            if (!text.empty()) text += ", ";
            text += std::string(es::rawValue(c.reason)) + " " + std::to_string(allowed) + "/" + std::to_string(refused);
        }
        if (!text.empty())
            log.notice(LogFields{{"event", "answers-summary"}, {"answers", text}},
                       "réponses aux accès protégés cette minute (raison autorisés/refusés) : {}", {pub(text)});
        for (const auto& c : now) {
            if (!c.first) continue;
            // The reason in the template: these lines fold by it.
            log.notice(LogFields{{"event", "first-answer"},
                                 {"reason", es::rawValue(c.reason)},
                                 {"verdict", c.first->allow ? "allowed" : "refused"}},
                       std::string("première réponse « ") + es::rawValue(c.reason) + " » de la minute (" +
                           es::textOf(c.reason) + ") : {} — processus {} → {}",
                       {pub(c.first->allow ? "autorisée" : "refusée"), pub(c.first->process), priv(c.first->path)});
        }
        for (auto& c : now) c.first.reset();
        answersBefore = std::move(now);
        countsMark.written(wallNow());
        // Whether the protected folders' accesses are held now, and how many programs that
        // could start a run (each holding them again for a while) were executed this minute.
        const std::uint64_t lifts = quietLifts.exchange(0);
        if (lifts > 0)
            log.notice(LogFields{{"event", "quiet-summary"},
                                 {"state", es::rawValue(client->quietState())},
                                 {"lifts", std::to_string(lifts)}},
                       "accès aux dossiers protégés : {} ; {} lancement(s) de programme pouvant démarrer un outil IA cette minute",
                       {pub(es::rawValue(client->quietState())), pub(lifts)});
    }
}

void Extension::writeLastCounts() {
    if (!env.utilityQueue) return minuteSummary();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::weak_ptr<Extension> weak = weak_from_this();
    env.utilityQueue->async([weak, done] {
        if (auto e = weak.lock()) e->minuteSummary();
        done->set_value();
    });
    finished.wait_for(std::chrono::seconds(5));
}

void Extension::markHeldCounts() {
    auto client = authClient;
    if (!client) return;
    std::uint64_t refused = 0;
    for (const auto& c : client->answerCounts()) {
        std::uint64_t before = 0;
        for (const auto& b : answersBefore)
            if (b.reason == c.reason) before = b.refused;
        refused += c.refused - std::min(c.refused, before);
    }
    countsMark.holding(refused);
}

// "2026-12-15 19:04:55 UTC".
static std::string utcText(double seconds) {
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!::gmtime_r(&whole, &parts)) return fmt::format("{:.0f}", seconds);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

namespace {

// The events the previous instance's readers had not read when it stopped in order, taken
// back before any reader comes (a file of this program's own: root's, no link), and the file
// removed at once, so that they are told once.
void takeBackUnreadEvents(Extension& ext) {
    if (ext.unreadPath.empty()) return;
    auto opened = SafeFile::open(ext.unreadPath, {.maxBytes = 64u * 1024u * 1024u});
    if (opened.status == SafeFile::Status::absent) return;
    std::string text;
    struct stat st {};
    const bool own = opened.ok() && ::fstat(opened.fd(), &st) == 0 && st.st_uid == ::geteuid();
    if (own) SafeFile::readRange(opened.fd(), 0, static_cast<std::size_t>(opened.size()), text);
    ::unlink(ext.unreadPath.c_str());
    const std::size_t taken = own ? ext.store.restore(text) : 0;
    extensionLog().notice(LogFields{{"event", "unread-events-taken-back"}, {"events", std::to_string(taken)}},
                          "événements laissés non lus par l'instance précédente repris : {}", {pub(taken)});
}

// A line about the counts the previous instance did not write (killed outright): they are
// lost, and this says since when.
void sayLostCounts(Extension& ext) {
    if (auto lost = ext.countsMark.begin(ext.wallNow()))
        extensionLog().error(LogFields{{"event", "counts-lost"}, {"refused", std::to_string(lost->refused)}},
                             "comptes de l'instance précédente perdus (arrêt sans les écrire) : au moins {} refus "
                             "depuis {} non comptés, ni les lignes regroupées depuis",
                             {pub(lost->refused), pub(utcText(lost->since))});
}

// File events of the watched folders. Without this client the program cannot run: the exit
// code says whether what the system lacks stays lacking.
std::expected<void, int> openFileClient(Extension& ext, const std::weak_ptr<Extension>& weak) {
    const auto& log = extensionLog();
    es::Backend& backend = *ext.env.backend;
    auto created = es::Client::create(backend, handlerOf(weak, [](Extension& e, es::Client& c, const es::MessagePtr& m) {
                                          handleFileEvent(e, c, *m);
                                      }));
    if (created.result != es::NewClientResult::success || !created.client) {
        log.error(clientUnavailable("files", created.result), "client Endpoint Security impossible : {}",
                  {pub(explain(created.result))});
        // What the system lacks stays lacking: the program ends for good, saying so.
        using R = es::NewClientResult;
        const auto r = created.result;
        if (r == R::errNotSupported || r == R::errNotPrivileged || r == R::errNotEntitled || r == R::errNotPermitted) {
            log.fault(LogFields{{"event", "protection-unavailable"}, {"result", resultName(r)}},
                      "Protection indisponible sur ce système ({}) : le programme s'arrête (code {}) et n'est pas relancé",
                      {pub(ext.env.unavailableReason.empty() ? explain(r) : ext.env.unavailableReason),
                       pub(kExitProtectionUnavailable)});
            return std::unexpected(kExitProtectionUnavailable);
        }
        return std::unexpected(1);
    }
    auto fileClient = created.client;
    // Not muted: this program's own changes (undoing an AI tool's, putting settings back)
    // are stored as its own, so that the daemon journals nobody's change for them.
    ext.selfToken = backend.ownAuditToken();
    fileClient->unmuteAllTargetPaths();
    if (!fileClient->invertTargetPathMuting()) {
        log.error(LogFields{{"event", "path-filter-unavailable"}, {"client", "files"}},
                  "filtrage par dossier indisponible : les événements seront filtrés après coup");
    } else {
        ext.fileClientInverted = true;
    }
    ext.sharedClient = fileClient;
    if (!fileClient->subscribe(fileEvents)) {
        log.error(LogFields{{"event", "subscription-refused"}, {"client", "files"}}, "abonnement aux événements de fichiers refusé");
        fileClient->deleteClient();
        return std::unexpected(1);
    }
    return {};
}

// Process launches, forks and exits (not filtered); the program runs on without them.
void openProcessClient(Extension& ext, const std::weak_ptr<Extension>& weak) {
    const auto& log = extensionLog();
    auto created = es::Client::create(*ext.env.backend,
                                      handlerOf(weak, [](Extension& e, es::Client& c, const es::MessagePtr& m) {
                                          handleProcessEvent(e, c, *m);
                                      }));
    if (created.result != es::NewClientResult::success || !created.client) {
        log.error(clientUnavailable("processes", created.result),
                  "second client Endpoint Security impossible : {}", {pub(explain(created.result))});
        return;
    }
    ext.processClient = created.client;
    if (ext.selfToken) ext.processClient->muteProcess(*ext.selfToken);
    if (!ext.processClient->subscribe(processEvents))
        log.error(LogFields{{"event", "subscription-refused"}, {"client", "processes"}},
                  "abonnement aux lancements de processus refusé : les outils en ligne de commande ne seront pas reconnus");
}

// The runs still running, once known (what a kept group heard while no program ran is read
// at once), and before the permission groups are kept.
void followRunningTools(Extension& ext) {
    seedRunningTools(ext);
    startWriteWatch(ext);
    watchWrites(ext, ext.tools.trackedCount() > 0);
    ext.runGroups.sweep();
}

// Protection's judges on the authorisation client, then the rules it starts under.
void startProtection(Extension& ext, const std::shared_ptr<es::Client>& client) {
    ext.sharedAuthClient = client;
    ext.asker->setClient(client);
    if (auto processes = ext.env.processes)
        ext.asker->setProcessGone([processes](const ESProcessKey& key) {
            // A process this program cannot name (outside its pid namespace) is not known gone.
            if (key.pid <= 0) return false;
            const auto record = processes->record(key.pid);
            return !record || (key.version != 0 && record->startTime != key.version);
        });
    // Runs on the event source's reading thread, which deleting the client (first thing the
    // extension does when it goes) stops and joins: the extension outlives every call, and
    // the reading thread never ends up releasing it.
    client->setQuickJudge(
        [raw = &ext](const es::Message& m, es::OpenedFileStatus& status) { return judgeQuickly(*raw, m, status); });
    client->setQuickProcessJudge([raw = &ext](const es::Process& p) { return mayOpenAnyFile(*raw, p); });
    // The same for what the source answers without a judgement.
    client->setDefaultJudge(
        [raw = &ext](pid_t pid, es::AnswerReason why) { return knownOutsideEveryRun(*raw, pid, why); });
    watchForQuiet(ext);
    holdToolCode(ext);
    // Protection as it stood when this program last ran, before any daemon speaks; the users'
    // settings outrank it; then what groups kept through the restart hold is judged under it.
    protectFromSettings(ext, restoreKeptRules(ext));
    client->resumeKeptGroups();
    // What the earlier instance held for a question and left unanswered was refused as this
    // one started: journaled now, with the reason it ended with.
    // A removal written down before it was judged has no note: given back, and said so in
    // the log, it has nothing to journal under anyone.
    for (const auto& left : client->takeLeftByEarlierInstance())
        if (!left.note.empty() && !recordLeftByEarlierInstance(ext.store, ext.wallNow(), left))
            extensionLog().error(logEvent("held-note-unreadable"),
                                 "accès laissé sans réponse par l'instance précédente, refusé : sa note est illisible");
}

// Authorisations of the protected folders (selected when rules arrive). The same source
// reports new names (hard links) given to protected files anywhere. Without it the program
// runs on, and Protection is off.
void openAuthorisationClient(Extension& ext, const std::weak_ptr<Extension>& weak) {
    const auto& log = extensionLog();
    auto created = es::Client::create(*ext.env.backend,
                                      handlerOf(weak, [](Extension& e, es::Client& c, const es::MessagePtr& m) {
                                          if (es::isAuthorisation(m->type)) {
                                              handleAuthorization(e, c, m);
                                          } else {
                                              handleFileEvent(e, c, *m);
                                          }
                                      }));
    if (created.result != es::NewClientResult::success || !created.client) {
        log.error(clientUnavailable("authorisations", created.result), "client d'autorisation impossible : {}",
                  {pub(explain(created.result))});
        return;
    }
    auto client = created.client;
    ext.authClient = client;
    if (ext.selfToken) client->muteProcess(*ext.selfToken);
    client->unmuteAllTargetPaths();
    if (!client->invertTargetPathMuting()) {
        log.error(LogFields{{"event", "path-filter-unavailable"}, {"client", "authorisations"}},
                  "filtrage par dossier indisponible pour les autorisations : le mode Protection reste coupé");
        client->deleteClient();
        return;
    }
    std::vector<EventType> types;
    for (const auto& [type, _] : authEvents()) types.push_back(type);
    types.push_back(EventType::notifyLink);
    if (!client->subscribe(types)) {
        log.error(LogFields{{"event", "subscription-refused"}, {"client", "authorisations"}},
                  "abonnement aux autorisations refusé : le mode Protection est indisponible");
        return;
    }
    startProtection(ext, client);
}

// The daemon's service.
void listenToDaemons(Extension& ext, const std::weak_ptr<Extension>& weak) {
    ext.delegate = std::make_shared<ListenerDelegate>(weak);
    if (ext.env.makeListener) ext.listener = ext.env.makeListener(kQuorrinESMachServiceName);
    if (!ext.listener) return;
    std::weak_ptr<ListenerDelegate> delegate = ext.delegate;
    ext.listener->setDelegate([delegate](std::shared_ptr<xpc::Connection> connection) {
        auto d = delegate.lock();
        return d && d->shouldAcceptNewConnection(connection);
    });
    if (!ext.listener->resume())
        extensionLog().error(logEvent("service-unavailable"), "service XPC {} indisponible : écoute impossible", {pub(kQuorrinESMachServiceName)});
}

// The minute's summary, the rules kept from the setting, and the questions' deadlines.
void startTimers(Extension& ext, const std::weak_ptr<Extension>& weak) {
    if (ext.env.utilityQueue) {
        ext.timer = ext.env.utilityQueue->every(Seconds(60), Seconds(60), [weak] {
            if (auto e = weak.lock()) e->minuteSummary();
        });
        ext.policyTimer = ext.env.utilityQueue->every(Seconds(2), Seconds(2), [weak] {
            if (auto e = weak.lock()) {
                keepRulesFromTheSetting(*e);
                keepQuiet(*e);
                holdToolCode(*e);
                e->markHeldCounts();
            }
        });
    }
    if (ext.env.userInitiatedQueue) {
        std::weak_ptr<Asker> asker = ext.asker;
        ext.askTimer = ext.env.userInitiatedQueue->every(Seconds(0.25), Seconds(1), [asker] {
            if (auto a = asker.lock(); a && a->isHolding()) a->tick();
        });
    }
}

}  // namespace

std::expected<std::shared_ptr<Extension>, int> startExtension(ExtensionEnvironment environment) {
    const auto& log = extensionLog();
    if (!environment.backendName.empty())
        log.notice(LogFields{{"event", "event-source"},
                             {"source", environment.backendName.starts_with("fanotify") ? "fanotify" : "none"}},
                   "source des événements Endpoint Security : {}", {pub(environment.backendName)});
    auto ext = std::make_shared<Extension>(std::move(environment));
    sayLostCounts(*ext);
    takeBackUnreadEvents(*ext);
    std::weak_ptr<Extension> weak = ext;
    if (auto opened = openFileClient(*ext, weak); !opened) return std::unexpected(opened.error());
    openProcessClient(*ext, weak);
    followRunningTools(*ext);
    openAuthorisationClient(*ext, weak);
    listenToDaemons(*ext, weak);
    // The service's status line from the start: the rules kept, or no folder yet.
    if (ext->sharedAuthClient) {
        std::lock_guard g(ext->protectLock);
        sayProtectionStatusLocked(*ext);
    }
    log.notice(logEvent("ready"), "client Endpoint Security prêt : événements de fichiers des dossiers surveillés ; service XPC {}",
               {pub(kQuorrinESMachServiceName)});
    startTimers(*ext, weak);
    return ext;
}

}  // namespace quorrin
