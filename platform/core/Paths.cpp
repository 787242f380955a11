#include "platform/core/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace quorrin {

namespace {

std::mutex& overrideLock() {
    static std::mutex lock;
    return lock;
}
std::optional<Paths::Layout>& overridden() {
    static std::optional<Paths::Layout> layout;
    return layout;
}

// The base folder a variable names, when absolute; otherwise `fallback` below the home.
std::string base(const Paths::Layout::Variable& variable, const char* name, const std::string& home,
                 const char* fallback) {
    const char* value = variable ? variable(name) : std::getenv(name);
    if (value && value[0] == '/') return value;
    return home + "/" + fallback;
}

}  // namespace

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

Paths::Layout Paths::Layout::xdg(const std::string& home, const Variable& variable) {
    Layout l;
    if (home.empty()) return l;
    l.home = home;
    const std::string folder = std::string("/") + programFolder;
    l.settings = base(variable, "XDG_CONFIG_HOME", home, ".config") + folder;
    l.preferences = l.settings;
    l.data = base(variable, "XDG_DATA_HOME", home, ".local/share") + folder;
    l.logs = base(variable, "XDG_STATE_HOME", home, ".local/state") + folder;
    l.cache = base(variable, "XDG_CACHE_HOME", home, ".cache") + folder;
    return l;
}

Paths::Layout Paths::Layout::library(const std::string& home) {
    Layout l;
    if (home.empty()) return l;
    l.home = home;
    l.settings = home + "/Library/Application Support/Quorrin";
    l.preferences = home + "/Library/Preferences";
    l.data = l.settings;
    l.logs = home + "/Library/Logs/Quorrin";
    l.cache = home + "/Library/Caches/Quorrin";
    return l;
}

Paths::Layout Paths::layout() {
    {
        std::lock_guard g(overrideLock());
        if (overridden()) return *overridden();
    }
    return Layout::xdg(home());
}

Paths::Layout Paths::layoutFor(const std::string& home) {
    {
        std::lock_guard g(overrideLock());
        if (overridden() && overridden()->home == home) return *overridden();
    }
    return Layout::xdg(home);
}

void Paths::use(std::optional<Layout> layout) {
    std::lock_guard g(overrideLock());
    overridden() = std::move(layout);
}

}  // namespace quorrin
