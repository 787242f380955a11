#include "Shared/Core/ZonePathRules.hpp"

#include "Shared/Core/TextServices.hpp"

namespace quorrin::ZonePathRules {

namespace T = TextServices;
using NameSet = std::set<std::string, std::less<>>;

namespace {

const NameSet& noiseNames() {
    static const NameSet set{".DS_Store", ".localized"};
    return set;
}

const NameSet& secretNames() {
    static const NameSet set{".env", ".netrc", ".npmrc", ".pgpass", ".git-credentials"};
    return set;
}

const NameSet& scriptExtensions() {
    static const NameSet set{"sh", "bash", "zsh", "command", "py", "js", "mjs",
                             "cjs", "rb", "pl", "php", "ps1", "scpt", "applescript"};
    return set;
}

// The sets hold composed ASCII names; a decomposed spelling of a name still belongs.
bool inSet(const NameSet& set, std::string_view name) {
    if (T::isASCII(name)) return set.contains(name);
    return set.contains(T::composed(name));
}

std::string_view normalized(std::string_view zonePath) {
    if (zonePath.size() > 1 && zonePath.back() == '/') zonePath.remove_suffix(1);
    return zonePath;
}

// The components below the zone (empty pieces dropped), or nothing when the path is not
// strictly below the zone.
std::optional<std::vector<std::string_view>> componentsBelow(std::string_view path, std::string_view zone) {
    const std::string prefix = std::string(zone) + "/";
    auto length = T::prefixLength(path, prefix);
    if (!length) return std::nullopt;
    std::vector<std::string_view> out;
    std::string_view rest = path.substr(*length);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) out.push_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

bool isGitDirectory(std::string_view name) { return T::characterCount(name) >= 5 && T::hasSuffix(name, ".git"); }

}  // namespace

const NameSet& ignoredDirectories() {
    static const NameSet set{".git", "node_modules", ".build", "DerivedData", "__pycache__", ".venv", ".cache"};
    return set;
}

const NameSet& generatedDirectories() {
    static const NameSet set{"vendor",        "Pods",           "Carthage", ".gradle",    ".next",
                             ".nuxt",         ".svelte-kit",    ".turbo",   ".parcel-cache", ".pytest_cache",
                             ".mypy_cache",   ".tox",           "venv",     ".terraform", ".swiftpm",
                             "test-results"};
    return set;
}

bool isInZone(std::string_view path, std::string_view zonePath) {
    const std::string_view z = normalized(zonePath);
    return T::canonicallyEqual(path, z) || T::hasPrefix(path, std::string(z) + "/");
}

bool isZoneFolder(std::string_view path, std::string_view zonePath) {
    return T::canonicallyEqual(normalized(path), normalized(zonePath));
}

std::optional<std::size_t> mostSpecificZone(std::string_view path, const std::vector<std::string>& zonePaths) {
    std::optional<std::size_t> best;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < zonePaths.size(); ++i) {
        if (!isInZone(path, zonePaths[i])) continue;
        const std::size_t length = T::characterCount(normalized(zonePaths[i]));
        if (!best || length > bestLength) {
            best = i;
            bestLength = length;
        }
    }
    return best;
}

bool isNoisy(std::string_view path, std::string_view zonePath) {
    if (auto below = componentsBelow(path, normalized(zonePath))) {
        for (std::string_view c : *below) {
            if (inSet(ignoredDirectories(), c) || isGitDirectory(c)) return true;
        }
    }
    return isNoisyFile(T::lastPathComponent(path));
}

bool isGenerated(std::string_view path, std::string_view zonePath) {
    auto below = componentsBelow(path, normalized(zonePath));
    if (!below) return false;
    for (std::string_view c : *below) {
        if (inSet(generatedDirectories(), c)) return true;
    }
    return false;
}

std::string projectFolder(std::string_view path, std::string_view zonePath) {
    const std::string_view z = normalized(zonePath);
    auto below = componentsBelow(path, z);
    if (below && below->size() >= 2) return std::string(z) + "/" + std::string((*below)[0]);
    return std::string(z);
}

bool isKnownHostsFile(std::string_view path) {
    const std::string name = T::lastPathComponent(path);
    if (!T::canonicallyEqual(name, "known_hosts") && !T::canonicallyEqual(name, "known_hosts.old")) return false;
    return T::canonicallyEqual(T::lastPathComponent(T::deletingLastPathComponent(path)), ".ssh");
}

bool isRoutineEvent(std::string_view kind, std::string_view severity) {
    return T::canonicallyEqual(severity, "info") &&
           (T::canonicallyEqual(kind, "Écriture fichier") || T::canonicallyEqual(kind, "Accès zone sensible"));
}

bool isScript(std::string_view path) {
    const std::string extension = T::pathExtension(path);
    return !extension.empty() && inSet(scriptExtensions(), T::lowercased(extension));
}

bool isSecretFile(std::string_view name) { return inSet(secretNames(), name) || T::hasPrefix(name, ".env."); }

bool isNoisyFile(std::string_view name) {
    if (isSecretFile(name)) return false;
    if (inSet(noiseNames(), name)) return true;
    if (T::contains(name, ".sb-")) return true;
    for (std::string_view ending : {".swp", ".swo", ".tmp", ".lock", "-wal", "-shm", "-journal", "~"}) {
        if (T::hasSuffix(name, ending)) return true;
    }
    return false;
}

bool isWatchable(std::string_view path, bool exists) {
    return exists || !(T::contains(path, "*") || T::contains(path, "?"));
}

}  // namespace quorrin::ZonePathRules
