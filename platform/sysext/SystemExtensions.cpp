/*
 * Answers requests to activate, deactivate or describe the Endpoint Security program, either by
 * refusing them outright or by driving a root program on this machine. In the second case each
 * request gets its own thread, which may block on helper processes, and the outcome reaches the
 * delegate through the delegate queue. Activation first looks for a program already running, then
 * uses a systemd service where one is allowed, and otherwise a plain process; deactivation removes
 * the service before it stops leftover processes. Helpers are polled up to a limit and left
 * running once it passes.
 */
#include "platform/sysext/SystemExtensions.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "platform/core/Log.hpp"
#include "platform/core/SafeFile.hpp"
#include "platform/launch/ProcessControl.hpp"
#include "platform/sysext/SystemdService.hpp"

extern char** environ;

namespace quorrin {

namespace {
// Numbers requests from 1 upwards; the atomic increment keeps two requests made at once on
// different threads from sharing a number.
std::uint64_t nextIdentity() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}
}  // namespace

SystemExtensionRequest::SystemExtensionRequest(SystemExtensionRequestKind kind, std::string identifier)
    : kind_(kind), identifier_(std::move(identifier)), identity_(nextIdentity()) {}

namespace {
constexpr const char* kUnsupportedText =
    "Ce système n'active pas d'extension système : lancez le programme Endpoint Security en root (run.sh).";
}  // namespace

std::optional<std::string> UnsupportedSystemExtensionManager::activationUnavailable() const {
    return std::string(kUnsupportedText);
}

void UnsupportedSystemExtensionManager::submit(std::shared_ptr<SystemExtensionRequest> request) {
    // The task keeps the request alive but looks up its delegate only when it runs; if the
    // delegate is gone by then, the request ends without an answer.
    queue_([request] {
        auto delegate = request->delegate.lock();
        if (!delegate) return;
        // Asking for properties is no error here: it gets an empty list, while the two requests
        // that would change something fail.
        switch (request->kind()) {
            case SystemExtensionRequestKind::activation:
                delegate->didFail(*request, {"fr.quorrin.platform.sysext", 1, kUnsupportedText});
                break;
            case SystemExtensionRequestKind::deactivation:
                delegate->didFail(*request, {kSystemExtensionErrorDomain, SystemExtensionErrorCode::extensionNotFound,
                                             "Aucune extension système installée."});
                break;
            case SystemExtensionRequestKind::properties: delegate->foundProperties(*request, {}); break;
        }
    });
}

}  // namespace quorrin

// ---- The root program ----

namespace quorrin {

namespace {

// A helper program started in a session of its own, standard output to the null device and
// standard error to an unnamed file (a program that outlives the app never writes into a
// closed pipe); its end and what it wrote are recorded by a thread that waits for it.
class Helper {
public:
    // Shared by the waiting thread and whoever polls, so it outlives a caller that stopped waiting
    // at its limit. The other fields mean something only once `ended` is true, and all are read
    // and written under `lock`.
    struct State {
        std::mutex lock;
        bool ended = false;
        int status = 0;
        std::string errorText;
    };

    // Returns the failure text when the program could not be started, otherwise the state that the
    // waiting thread fills in. `program` must be a path, as posix_spawn does not search PATH.
    static std::variant<std::string, std::shared_ptr<State>> start(const std::string& program,
                                                                    const std::vector<std::string>& arguments) {
        // The file has no name, so nothing is left to delete. O_CLOEXEC keeps this descriptor out
        // of the helper, which gets only the copy made as descriptor 2. Where /tmp cannot hold
        // such a file, the helper's errors go to the null device and the recorded text stays
        // empty.
        int errorFile = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (errorFile >= 0)
            posix_spawn_file_actions_adddup2(&actions, errorFile, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // In its own session the helper is detached from the app's terminal, so an interrupt typed
        // there does not reach it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<std::string> storage{program};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers refer into `storage`, so it must be complete before this loop: a later
        // insertion could move the strings.
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // posix_spawn returns the error number itself rather than setting errno, hence
        // strerror(rc).
        if (rc != 0) {
            if (errorFile >= 0) ::close(errorFile);
            return fmt::format("Impossible de lancer « {} » : {}", program, std::strerror(rc));
        }
        auto state = std::make_shared<State>();
        // Waiting here also reaps the child, so no zombie remains even when nobody looks at the
        // state any more.
        std::thread([pid, errorFile, state] {
            int status = 0;
            // A signal can interrupt the wait before the child has ended; only that case is
            // retried.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::string text;
            if (errorFile >= 0) {
                char buffer[4096];
                // The helper wrote through the same open file, which left the shared offset at the
                // end of its text, so a plain read would find nothing. Reading from offset 0 gets
                // the start of the text, at most 4096 bytes of it.
                const ssize_t n = ::pread(errorFile, buffer, sizeof buffer, 0);
                if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
                ::close(errorFile);
            }
            // The lock is taken only after the wait and the read, so pollers are not held up;
            // setting all three fields under it means that whoever sees `ended` also sees the
            // matching status and text.
            std::lock_guard guard(state->lock);
            state->ended = true;
            // Follows the shell's convention for a death by signal: a helper killed by SIGTERM
            // (15) is recorded as 143, while one that exits with 3 is recorded as 3.
            state->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            state->errorText = std::move(text);
        }).detach();
        return state;
    }
};

// A helper run to its end, or until `limit`.
struct HelperRun {
    // Set when the helper did not start at all; `ended` is then false too, so callers must test
    // this first to tell it from a run that reached its limit.
    std::optional<std::string> startFailure;
    bool ended = false;  // false: still running at the limit
    int status = 0;
    std::string errorText;
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // At least one other character exists here, so the second search cannot fail. For "  abc\n",
    // first is 2 and the last is 4, giving 4 - 2 + 1 = 3 characters.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// What a refusal of pkexec (status 127) says, in place of polkit's English text: no
// authentication agent runs in the session, or the authorisation was refused.
constexpr std::string_view kNoPolkitAgentText =
    "Aucun agent d'authentification (polkit) ne tourne dans cette session : l'autorisation ne peut pas être "
    "demandée. Démarrez celui de votre bureau, ou lancez Quorrin en root (sudo ./run.sh).";
constexpr std::string_view kPolkitRefusalText = "L'autorisation a été refusée (polkit).";

// pkexec's own statuses: 126 the user dismissed the dialog, 127 not authorised (or no agent).
SystemExtensionError helperFailure(const std::string& helper, int status, const std::string& errorText) {
    // Tested before the helper's name, so a status of 126 counts as a cancellation whatever helper
    // is passed in.
    if (status == 126)
        return {kSystemExtensionErrorDomain, SystemExtensionErrorCode::requestCanceled,
                "L'authentification a été annulée."};
    std::string detail = trimmed(errorText);
    // pkexec's own refusal is written in English by polkit; it is told in the system's
    // words, and its raw text goes to the log.
    if (helper == "pkexec" && status == 127) {
        static const Logger log("fr.quorrin.platform", "sysext");
        log.notice("pkexec a refusé : {}", {pub(detail)});
        // The two refusals share status 127 and differ only in their text, so this depends on the
        // wording pkexec prints.
        if (detail.find("authentication agent") != std::string::npos)
            return {kProcessExtensionErrorDomain, status, std::string(kNoPolkitAgentText)};
        return {kProcessExtensionErrorDomain, status, std::string(kPolkitRefusalText)};
    }
    // A silent helper still yields a usable message: status 5 with no text becomes "code 5".
    if (detail.empty()) detail = fmt::format("code {}", status);
    return {kProcessExtensionErrorDomain, status, fmt::format("{} a refusé : {}", helper, detail)};
}

constexpr auto kPollEvery = std::chrono::milliseconds(100);
// How long systemctl may take to say whether the service is active.
constexpr auto kAskLimit = std::chrono::seconds(10);

// Blocks the calling thread until the helper ends or `limit` passes, looking every kPollEvery. At
// the limit the helper is not stopped, so its work may still take effect after the caller has
// reported a timeout.
HelperRun runHelper(const std::string& program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds limit) {
    auto started = Helper::start(program, arguments);
    HelperRun run;
    if (auto* failure = std::get_if<std::string>(&started)) {
        run.startFailure = *failure;
        return run;
    }
    auto state = std::get<std::shared_ptr<Helper::State>>(started);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            // The inner block releases the lock before the sleep; held any longer, it would keep
            // the waiting thread from recording the end.
            std::lock_guard guard(state->lock);
            if (state->ended) {
                run.ended = true;
                run.status = state->status;
                run.errorText = state->errorText;
                return run;
            }
        }
        // Checked after the state, so a helper that ended just before the limit still counts as
        // ended, and even a zero limit gives one look.
        if (std::chrono::steady_clock::now() >= deadline) return run;
        std::this_thread::sleep_for(kPollEvery);
    }
}

// Where the unit sits in the administrator's folder, as opposed to the unit a package ships.
std::string unitFile(const ExtensionProgram& program) {
    return program.unitDirectory + "/" + SystemdService::unitName(program.identifier);
}

// Trimming first drops the final newline, which would otherwise make the last line empty: "a\nb\n"
// becomes "a\nb", cut is 1, and the result is "b".
std::string lastLine(const std::string& text) {
    const std::string all = trimmed(text);
    const auto cut = all.find_last_of('\n');
    return cut == std::string::npos ? all : trimmed(all.substr(cut + 1));
}

}  // namespace

ProcessSystemExtensionManager::ProcessSystemExtensionManager(ExtensionProgram program, DelegateQueue queue)
    : program_(std::move(program)), queue_(std::move(queue)) {}

// Returns the first obstacle found, or nothing when activation can be tried. pkexec matters only
// when the app does not start the program directly, and the unit text only when the program would
// run as a service.
std::optional<std::string> ProcessSystemExtensionManager::activationUnavailable() const {
    if (::access(program_.executable.c_str(), X_OK) != 0)
        return std::string(
            "Le programme Endpoint Security n'est pas installé dans cette copie de Quorrin : rien ne peut le démarrer.");
    if (!program_.direct && ::access(program_.pkexec.c_str(), X_OK) != 0)
        return std::string(
            "pkexec (polkit) n'est pas installé : le programme Endpoint Security ne peut démarrer qu'avec Quorrin lancé "
            "en root (sudo ./run.sh).");
    if (asService()) {
        if (auto unit = SystemdService::unitText(program_.executable); !unit) return unit.error();
    }
    return std::nullopt;
}

std::vector<pid_t> ProcessSystemExtensionManager::running() const {
    return ProcessControl::find(program_.executable, program_.owner);
}

void ProcessSystemExtensionManager::submit(std::shared_ptr<SystemExtensionRequest> request) {
    // Activation can wait on a password dialog for the whole start limit, so the work leaves the
    // caller's thread. The thread shares ownership of the request but holds only a plain pointer
    // to the manager, which must therefore outlive requests in progress.
    std::thread([this, request] {
        switch (request->kind()) {
            case SystemExtensionRequestKind::activation: activate(request); break;
            case SystemExtensionRequestKind::deactivation: deactivate(request); break;
            case SystemExtensionRequestKind::properties: properties(request); break;
        }
    }).detach();
}

void ProcessSystemExtensionManager::fail(const std::shared_ptr<SystemExtensionRequest>& request,
                                         SystemExtensionError error) {
    // The error is moved into the task because this function returns without waiting for the
    // queue; the delegate is looked up only when the task runs.
    queue_([request, error = std::move(error)] {
        if (auto delegate = request->delegate.lock()) delegate->didFail(*request, error);
    });
}

void ProcessSystemExtensionManager::finish(const std::shared_ptr<SystemExtensionRequest>& request) {
    queue_([request] {
        if (auto delegate = request->delegate.lock()) delegate->didFinish(*request, SystemExtensionResult::completed);
    });
}

void ProcessSystemExtensionManager::properties(const std::shared_ptr<SystemExtensionRequest>& request) {
    std::vector<SystemExtensionProperties> found;
    std::error_code ec;
    // A missing program gives an empty list rather than a failure. With the error code passed in,
    // a path that cannot be examined counts as missing instead of throwing.
    if (std::filesystem::exists(program_.executable, ec)) {
        SystemExtensionProperties p;
        p.bundleIdentifier = program_.identifier;
        p.bundleVersion = program_.bundleVersion;
        p.bundleShortVersion = program_.bundleShortVersion;
        // The process search comes first, so systemctl, which can take up to kAskLimit, is asked
        // only when no running process is found.
        p.isEnabled = !running().empty() || (program_.systemd && serviceActive());
        found.push_back(std::move(p));
    }
    queue_([request, found = std::move(found)] {
        if (auto delegate = request->delegate.lock()) delegate->foundProperties(*request, found);
    });
}

// Chooses between a systemd service and a plain process. A service needs both the systemd setting
// and the `unsealed` check; the check returns a reason against it, or nothing to allow it.
bool ProcessSystemExtensionManager::asService() const {
    if (!program_.systemd || !program_.unsealed) return false;
    std::error_code ec;
    const auto real = std::filesystem::canonical(program_.executable, ec);
    // The check gets the path with symbolic links resolved, so it judges the file that would
    // really run. If resolving fails, it gets the configured path.
    const auto why = program_.unsealed(ec ? program_.executable : real.string());
    if (why) {
        static const Logger log("fr.quorrin.platform", "sysext");
        log.notice("programme Endpoint Security démarré comme processus et non comme service : {}", {pub(*why)});
    }
    return !why;
}

bool ProcessSystemExtensionManager::serviceActive() const {
    const auto run = runHelper(program_.systemctl,
                               {"is-active", "--quiet", SystemdService::unitName(program_.identifier)}, kAskLimit);
    // `is-active --quiet` tells its answer by exit status, 0 meaning active. A systemctl that is
    // missing or too slow counts as not active.
    return !run.startFailure && run.ended && run.status == 0;
}

std::optional<std::string> ProcessSystemExtensionManager::shippedUnit() const {
    return SystemdService::shippedUnit(SystemdService::unitName(program_.identifier), program_.executable,
                                       program_.shippedUnitDirectories);
}

// Tells whether the unit systemd would run starts this very copy of the program, not another
// installation using the same identifier.
bool ProcessSystemExtensionManager::serviceIsThisProgram() const {
    const auto installed = SafeFile::read(unitFile(program_));
    // A unit in the administrator's folder is the one systemd runs.
    if (installed.status != SafeFile::Status::absent) {
        const auto text = SystemdService::unitText(program_.executable);
        // The unit must match byte for byte what would be written for this executable. One that
        // exists but cannot be read, or was edited, is taken as another program's, and the shipped
        // unit is not consulted.
        return text && installed.ok() && installed.bytes == *text;
    }
    return shippedUnit().has_value();
}

// Decides whether deactivation has a service to remove. Unlike serviceIsThisProgram, it accepts
// any unit of this name in the administrator's folder, whatever it starts.
bool ProcessSystemExtensionManager::serviceUnitPresent() const {
    struct stat unit{};
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    if (::lstat(unitFile(program_).c_str(), &unit) == 0) return true;
    // The package's unit stays installed: there is something to take away while it is
    // enabled or runs.
    if (!shippedUnit()) return false;
    const auto enabled = runHelper(program_.systemctl,
                                   {"is-enabled", "--quiet", SystemdService::unitName(program_.identifier)}, kAskLimit);
    // A shipped unit can be disabled yet running, so the activity check follows when the enabled
    // check says no or gives no answer.
    return (!enabled.startFailure && enabled.ended && enabled.status == 0) || serviceActive();
}

// Runs the program itself with one argument, which installs or removes the service, as root
// through pkexec unless `direct` is set. Returns nothing on success. The limit includes the time
// the user spends on the password dialog.
std::optional<SystemExtensionError> ProcessSystemExtensionManager::serviceStep(const char* argument) const {
    const auto run = program_.direct ? runHelper(program_.executable, {argument}, program_.startLimit)
                                     : runHelper(program_.pkexec, {program_.executable, argument}, program_.startLimit);
    if (run.startFailure) return SystemExtensionError{kProcessExtensionErrorDomain, 1, *run.startFailure};
    if (!run.ended)
        return SystemExtensionError{kSystemExtensionErrorDomain, SystemExtensionErrorCode::authorizationRequired,
                                    "Le service Endpoint Security n'a pas été changé à temps."};
    if (run.status == 0) return std::nullopt;
    // pkexec's own refusals; any other status is the step's, which said why on its last line.
    if (!program_.direct && (run.status == 126 || run.status == 127))
        return helperFailure("pkexec", run.status, run.errorText);
    std::string said = lastLine(run.errorText);
    if (said.empty()) said = fmt::format("Le service Endpoint Security n'a pas pu être changé (code {}).", run.status);
    return SystemExtensionError{kProcessExtensionErrorDomain, run.status, said};
}

void ProcessSystemExtensionManager::activate(const std::shared_ptr<SystemExtensionRequest>& request) {
    // Running already, as this program's service or started another way (`sudo ./run.sh`):
    // nothing else starts, since a second program would contend with the first.
    if (!running().empty() || (program_.systemd && serviceIsThisProgram() && serviceActive())) {
        finish(request);
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(program_.executable, ec)) {
        fail(request, {kSystemExtensionErrorDomain, SystemExtensionErrorCode::extensionNotFound,
                       fmt::format("Le programme « {} » est introuvable dans l'app.", program_.executable)});
        return;
    }
    if (asService()) {
        // A path systemd could not be given is refused here, before anyone is asked for a
        // password (the step refuses it too).
        auto unit = SystemdService::unitText(program_.executable);
        std::optional<SystemExtensionError> failure;
        if (!unit) failure = SystemExtensionError{kProcessExtensionErrorDomain, 1, unit.error()};
        else failure = serviceStep(SystemdService::installArgument);
        if (failure) fail(request, *failure);
        else finish(request);
        return;
    }
    // Started directly, the program is the helper; otherwise pkexec is, with the program's path as
    // its first argument.
    std::string helper = program_.direct ? program_.executable : program_.pkexec;
    std::vector<std::string> arguments;
    if (!program_.direct) arguments.push_back(program_.executable);
    auto started = Helper::start(helper, arguments);
    if (auto* failure = std::get_if<std::string>(&started)) {
        fail(request, {kProcessExtensionErrorDomain, 1, *failure});
        return;
    }
    auto state = std::get<std::shared_ptr<Helper::State>>(started);
    const auto deadline = std::chrono::steady_clock::now() + program_.startLimit;
    for (;;) {
        // Success is a matching process being found, not the helper ending, because the program is
        // meant to keep running. Looking here first also means a program found running wins over a
        // helper that has already ended.
        if (!running().empty()) {
            finish(request);
            return;
        }
        {
            std::lock_guard guard(state->lock);
            // The helper ended with no matching process found, so even status 0 is a failure.
            // Under pkexec this is where a dismissed dialog (126) becomes a cancelled request.
            if (state->ended) {
                if (program_.direct)
                    fail(request, {kProcessExtensionErrorDomain, state->status,
                                   fmt::format("Le programme Endpoint Security s'est arrêté (code {}) : {}",
                                               state->status, trimmed(state->errorText))});
                else
                    fail(request, helperFailure("pkexec", state->status, state->errorText));
                return;
            }
        }
        // The start limit covers authorisation and start together. Nothing is stopped when it
        // passes, so a late approval can still start the program after this failure.
        if (std::chrono::steady_clock::now() >= deadline) {
            fail(request, {kSystemExtensionErrorDomain, SystemExtensionErrorCode::authorizationRequired,
                           "Le programme Endpoint Security n'a pas démarré à temps."});
            return;
        }
        std::this_thread::sleep_for(kPollEvery);
    }
}

void ProcessSystemExtensionManager::deactivate(const std::shared_ptr<SystemExtensionRequest>& request) {
    // The service first (its unit, whichever copy of Quorrin installed it): stopped, it
    // leaves only a program started another way to stop.
    bool wasService = false;
    if (program_.systemd && serviceUnitPresent()) {
        if (auto failure = serviceStep(SystemdService::removeArgument)) {
            fail(request, *failure);
            return;
        }
        wasService = true;
    }
    // Searched after the service step, so processes that ended with the service are not signalled
    // again.
    const auto pids = running();
    if (pids.empty()) {
        // An empty list is success only if a service was just removed; otherwise there was nothing
        // to deactivate.
        if (wasService) finish(request);
        else
            fail(request, {kSystemExtensionErrorDomain, SystemExtensionErrorCode::extensionNotFound,
                           "Le programme Endpoint Security ne tourne pas."});
        return;
    }
    // The first failure ends the request: processes already stopped stay stopped, and the
    // remaining ones are not tried. Without `direct`, each process gets its own pkexec run and its
    // own limits.
    for (pid_t pid : pids) {
        if (program_.direct) {
            if (auto failure = ProcessControl::terminate(pid, program_.executable, program_.stopLimit)) {
                fail(request, {kProcessExtensionErrorDomain, 1, *failure});
                return;
            }
            continue;
        }
        // The helper ends once the signal is sent (or refused); then the program must end.
        const auto run =
            runHelper(program_.pkexec, {program_.kill, "-TERM", "--", std::to_string(pid)}, program_.startLimit);
        if (run.startFailure) {
            fail(request, {kProcessExtensionErrorDomain, 1, *run.startFailure});
            return;
        }
        if (!run.ended) {
            fail(request, {kSystemExtensionErrorDomain, SystemExtensionErrorCode::authorizationRequired,
                           "L'arrêt du programme Endpoint Security n'a pas été autorisé à temps."});
            return;
        }
        if (run.status != 0) {
            fail(request, helperFailure("pkexec", run.status, run.errorText));
            return;
        }
        // A zero status from kill says only that the signal was sent; the program may still be
        // shutting down, so the request goes on only after its exit has been seen.
        if (!ProcessControl::waitForExit(pid, program_.stopLimit)) {
            fail(request, {kProcessExtensionErrorDomain, 1, "Le programme Endpoint Security est toujours en marche."});
            return;
        }
    }
    finish(request);
}

}  // namespace quorrin
