#pragma once
// The daemon's start-up and run loop: it works out which build it belongs to, announces
// itself, builds the XPC service with its environment, opens the listener, starts the first
// scan, the app-launch observer and the sensitive-zone watcher (which brings up the bridge
// to the extension), then runs the main run loop with a replacement check of its own
// executable (every 15 s: exit 75 once the file changed) and a heartbeat (every 30 s).
// SIGTERM and SIGINT end it with status 0.
#include <optional>
#include <string>
#include <utility>

namespace quorrin::DaemonStartup {

inline constexpr int replacedExitStatus = 75;
inline constexpr double replacementCheckInterval = 15;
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
// The check interval: the variable's value when it is a positive number, else 15 s.
double replacementInterval(const char* variableValue);

// Runs the daemon; returns only when the run loop returns (status 0).
int run();

}  // namespace quorrin::DaemonStartup
