/*
 * Works out the folders of a user's files from a handed layout or from the environment. layout()
 * and refusals() first look for a layout set by use(); without one they go through
 * environmentLayout(), which names the folders with Layout::xdg(), passes them to resolve() and
 * remembers the result. The handed layout and the remembered one are shared by all threads under a
 * single mutex, which is not held while folders are being resolved.
 */
#include "platform/core/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/core/LinkedFolder.hpp"

namespace quorrin {

namespace {

// A static inside a function is built on first use, so the lock is ready even for code that runs
// during static initialisation. The two accessors below return bare references: hold this lock
// while using them.
std::mutex& overrideLock() {
    static std::mutex lock;
    return lock;
}
std::optional<Paths::Layout>& overridden() {
    static std::optional<Paths::Layout> layout;
    return layout;
}
// The environment's layout as named, and as resolved (under overrideLock()).
std::optional<std::pair<Paths::Layout, Paths::Resolved>>& resolvedOnce() {
    static std::optional<std::pair<Paths::Layout, Paths::Resolved>> cached;
    return cached;
}

// The environment's layout resolved, once per layout it names.
Paths::Resolved environmentLayout() {
    // Named afresh on each call, so a change of HOME or of an XDG variable is noticed and resolved
    // anew. A refusal is remembered as well, for as long as the names stay the same.
    const auto named = Paths::Layout::xdg(Paths::home());
    {
        std::lock_guard g(overrideLock());
        if (resolvedOnce() && resolvedOnce()->first == named) return resolvedOnce()->second;
    }
    auto resolved = Paths::resolve(named, ::getuid());
    std::lock_guard g(overrideLock());
    // Resolving ran without the lock, so another thread may have stored a result meanwhile. One
    // for the same names is kept and returned, so both threads get the same answer; one for other
    // names is replaced.
    if (!resolvedOnce() || resolvedOnce()->first != named) resolvedOnce() = std::make_pair(named, resolved);
    return resolvedOnce()->second;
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
    // sysconf gives -1 when the system states no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 also when the user has no entry, leaving `found` null, so both are
    // tested. pw_dir points into `buffer` and is copied into the returned string before the buffer
    // goes.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

Paths::Layout Paths::Layout::xdg(const std::string& home, const Variable& variable) {
    Layout l;
    // Without a home every folder stays empty, even where an XDG variable names an absolute path.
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

std::vector<std::string> Paths::components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The last pass, with start equal to the size, adds nothing and moves start past the end.
    // Empty pieces are dropped, while "." and ".." are kept as names.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

Paths::Resolved Paths::resolve(const Layout& layout, uid_t user) {
    Resolved out{layout, {}};
    // The pointers go to the copy in `out`, so each folder is rewritten in place and the caller's
    // layout is untouched.
    for (auto* folder : {&out.layout.settings, &out.layout.preferences, &out.layout.data, &out.layout.logs,
                         &out.layout.cache}) {
        if (folder->empty()) continue;
        auto real = LinkedFolder::resolve(*folder, user);
        if (real) {
            *folder = *real;
            continue;
        }
        Refusal refusal{*folder, real.error()};
        // In the XDG layout settings and preferences are the same folder, so one refusal would
        // otherwise be listed twice.
        if (std::find(out.refused.begin(), out.refused.end(), refusal) == out.refused.end())
            out.refused.push_back(std::move(refusal));
        folder->clear();
    }
    return out;
}

Paths::Layout Paths::layout() {
    {
        // The inner block frees the lock before environmentLayout() runs, which takes the same
        // non-recursive mutex.
        std::lock_guard g(overrideLock());
        if (overridden()) return *overridden();
    }
    return environmentLayout().layout;
}

std::vector<Paths::Refusal> Paths::refusals() {
    {
        std::lock_guard g(overrideLock());
        if (overridden()) return {};
    }
    return environmentLayout().refused;
}

std::string Paths::refusalText(const std::vector<Refusal>& refused) {
    std::string out;
    for (const auto& r : refused) {
        if (!out.empty()) out += "\n";
        out += fmt::format("Dossier {} refusé : {}.", r.folder, r.reason);
    }
    return out;
}

Paths::Layout Paths::layoutFor(const std::string& home) {
    {
        std::lock_guard g(overrideLock());
        if (overridden() && overridden()->home == home) return *overridden();
    }
    if (home == Paths::home()) return environmentLayout().layout;
    // Another user's home is resolved on each call, with nothing remembered; a refused folder
    // shows only as an empty member, not in refusals().
    return resolve(Layout::xdg(home), ::getuid()).layout;
}

void Paths::use(std::optional<Layout> layout) {
    std::lock_guard g(overrideLock());
    // The remembered environment layout is left alone, so going back to it with nothing handed
    // needs no new resolving while the names are unchanged.
    overridden() = std::move(layout);
}

}  // namespace quorrin
