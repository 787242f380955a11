#include "platform/core/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorrin {

std::string Paths::home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string Paths::library(const std::string& sub) {
    std::string h = home();
    if (h.empty()) return {};
    std::string out = h + "/Library";
    if (!sub.empty()) out += "/" + sub;
    return out;
}

}  // namespace quorrin
