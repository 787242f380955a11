#pragma once
// How launchd knows the daemon: its label and the restart arguments for launchctl.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::DaemonLaunchd {

// The launch agent's label (also the daemon's log subsystem).
inline constexpr std::string_view label = "fr.quorrin.daemon";
// The daemon's program name.
inline constexpr std::string_view executableName = "QuorrinDaemon";

// Arguments for /bin/launchctl: "kickstart", "-k", "gui/<uid>/fr.quorrin.daemon".
std::vector<std::string> kickstartArguments(std::uint32_t uid);

}  // namespace quorrin::DaemonLaunchd
