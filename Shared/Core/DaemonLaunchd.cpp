/*
 * Builds the launchctl arguments that restart the daemon; "-k" kills a running instance first.
 */
#include "Shared/Core/DaemonLaunchd.hpp"

#include <fmt/format.h>

namespace quorrin::DaemonLaunchd {

std::vector<std::string> kickstartArguments(std::uint32_t uid) {
    return {"kickstart", "-k", fmt::format("gui/{}/{}", uid, label)};
}

}  // namespace quorrin::DaemonLaunchd
