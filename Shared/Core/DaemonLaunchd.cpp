#include "Shared/Core/DaemonLaunchd.hpp"

#include <fmt/format.h>

namespace quorrin::DaemonLaunchd {

std::vector<std::string> kickstartArguments(std::uint32_t uid) {
    return {"kickstart", "-k", fmt::format("gui/{}/{}", uid, label)};
}

std::string embeddedDaemonURL(const std::string& inApp) {
    std::string out = inApp;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += "Contents/MacOS/";
    out += executableName;
    return out;
}

}  // namespace quorrin::DaemonLaunchd
