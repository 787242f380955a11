#pragma once
// The daemon's start-up and run loop: it works out which build it belongs to, announces
// itself, builds the XPC service with its environment, opens the listener, starts the first
// scan, the app-launch observer and the sensitive-zone watcher (which brings up the bridge
// to the extension), then runs the main run loop with a replacement check of its own
// executable and a heartbeat (every 30 s). A new program at the executable's path (an
// upgrade) is run in this same process as soon as it stands there, by its path, with the
// same arguments: the pid goes on, so neither the app nor the service manager sees the
// daemon end. SIGTERM and SIGINT end it with status 0.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrin::DaemonStartup {

// The daemon's status when a folder of the user's is reached through a link the places'
// rule refuses (EX_CONFIG): starting it again changes nothing until the link does.
inline constexpr int placesRefusedExitStatus = 78;
// The path is looked at twice a second; a new file there is started once it has stood
// unchanged from one look to the next, so within a second.
inline constexpr double replacementCheckInterval = 0.5;
inline constexpr double heartbeatInterval = 30;
// Environment variable that shortens the replacement check (seconds), for tests.
inline constexpr const char* replacementCheckVariable = "QUORRIN_DAEMON_REPLACEMENT_CHECK_INTERVAL";

struct Identity {
    std::string executablePath;  // empty when unknown
    std::string version;         // "inconnue" when unknown
    std::string build;           // empty when unknown
};
// From the executable's path and the Info.plist of the app bundle that encloses it.
Identity identify(const std::optional<std::string>& executablePath);
// The running program's executable (/proc/self/exe), when known.
std::optional<std::string> currentExecutable();

// The start banner, every line ended by a line feed (the first line is empty).
std::string banner(const std::string& version);
std::string heartbeatLine(double uptimeSeconds);
// What observes on this system, printed at start.
std::string observationLine();
// Printed when the link to the Endpoint Security program comes or goes.
std::string endpointSecurityLinkLine(bool linked);
// Printed when a new program at the executable's path takes over.
std::string replacedLine();
// The check interval: the variable's value when it is a positive number, else 0.5 s.
double replacementInterval(const char* variableValue);

// Runs the daemon; returns only when the run loop returns (status 0). `arguments` (argument 0
// first) are those a new program at the executable's path is run with.
int run(std::vector<std::string> arguments = {});

}  // namespace quorrin::DaemonStartup
