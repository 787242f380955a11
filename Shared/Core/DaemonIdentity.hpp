#pragma once
// Which build a program is: the version and build of the app bundle that encloses it.
#include <optional>
#include <string>
#include <utility>

namespace quorrin::DaemonIdentity {

// (CFBundleShortVersionString, CFBundleVersion) of the bundle enclosing `containing`; nothing
// when there is no such bundle, its Info.plist cannot be read, or either value is missing or
// not a string.
std::optional<std::pair<std::string, std::string>> bundleVersion(const std::string& containing);

// "<bundle>" for a program at "<bundle>/Contents/MacOS/<program>"; nothing for a program
// anywhere else. Judged on the path alone; the bundle's extension plays no part.
std::optional<std::string> appBundleURL(const std::string& containing);

}  // namespace quorrin::DaemonIdentity
