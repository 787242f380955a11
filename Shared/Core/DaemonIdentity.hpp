#pragma once
// Which build a program is: the version and build of the installation it belongs to.
#include <optional>
#include <string>
#include <utility>

namespace quorrin::DaemonIdentity {

// (CFBundleShortVersionString, CFBundleVersion) of the installation of the program at
// `containing` (platform/core/Installation); nothing when it belongs to none, its version
// information cannot be read, or either value is missing or not a string.
std::optional<std::pair<std::string, std::string>> bundleVersion(const std::string& containing);

}  // namespace quorrin::DaemonIdentity
