/*
 * Rewrites path texts without keeping state: expansion may query the user database and resolution
 * reads the disk, while homeRelative only compares characters, so a path reaching home through a
 * link stays unchanged.
 */
#include "daemon/Service/DaemonPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace quorrin::DaemonPaths {

std::string expandTilde(const std::string& path, const std::string& home) {
    if (path.empty() || path[0] != '~') return path;
    auto slash = path.find('/');
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::string base;
    if (user.empty()) {
        base = home;
    } else {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system sets no limit; 16384 bytes are used then.
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
            return path;
        // Copied here because pw_dir points into `buffer`, which ends with this block.
        base = found->pw_dir;
    }
    while (base.size() > 1 && base.back() == '/' && !rest.empty()) base.pop_back();
    return base + rest;
}

std::string resolvingSymlinks(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    // A failed lookup is reported in `ec` instead of thrown, and gives back the input.
    if (ec || resolved.empty()) return path;
    std::string out = resolved.string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string homeRelative(const std::string& path, const std::string& home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (h.empty() || h == "/") return path;
    if (path == h) return "~";
    // The slash check stops sibling names matching: with home "/home/al", "/home/alice" has 'i' at
    // index 8 and stays whole.
    if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
        return "~" + path.substr(h.size());
    return path;
}

}  // namespace quorrin::DaemonPaths
