#pragma once
// Path texts of the daemon: tilde expansion, link resolution and the home-relative form
// shown to the user.
#include <string>

namespace quorrin::DaemonPaths {

// "~" and "~/x" become `home` and `home`/x; "~user/x" that user's home folder; any other
// path (and "~user" of an unknown user) is returned as written.
std::string expandTilde(const std::string& path, const std::string& home);
// The path with its symbolic links resolved as far as it exists; the rest kept as written.
std::string resolvingSymlinks(const std::string& path);
// "~/rest" for a path below `home` (the home folder itself followed by "/"), "~" for the
// home folder itself, any other path unchanged.
std::string homeRelative(const std::string& path, const std::string& home);

}  // namespace quorrin::DaemonPaths
