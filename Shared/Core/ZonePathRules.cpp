/*
 * Classifies paths and file names by their text alone, without touching the disk. The zone rules
 * drop one trailing "/" from the zone and then use belowStart to find where the path continues
 * below it; the folder rules walk the components from there and stop at the first one that
 * decides. Name checks go through constant sets, each built on first use. ASCII text is mostly
 * compared as bytes, and other text goes through TextServices so that equivalent spellings match.
 */
#include "Shared/Core/ZonePathRules.hpp"

#include "Shared/Core/TextServices.hpp"

#include <algorithm>
#include <array>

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
    // The sets' transparent std::less<> lets an ASCII name be looked up without building a string.
    if (T::isASCII(name)) return set.contains(name);
    return set.contains(T::composed(name));
}

std::string_view normalized(std::string_view zonePath) {
    // The size check keeps "/" from turning into empty text. Only one slash goes: "/a//" becomes
    // "/a/".
    if (zonePath.size() > 1 && zonePath.back() == '/') zonePath.remove_suffix(1);
    return zonePath;
}

// Where the part of `path` below `zone` starts (after "zone/"), or nothing when the path is
// not strictly below the zone. ASCII texts compare as bytes; others as TextServices does.
std::optional<std::size_t> belowStart(std::string_view path, std::string_view zone) {
    if (T::isASCII(path) && T::isASCII(zone)) {
        // The test for "/" keeps "/a/bc" out of the zone "/a/b". For "/a/b/c" the result is 5, the
        // offset of "c"; for "/a/b/" it is also 5, the end of the path, so nothing is left to
        // walk.
        if (path.size() > zone.size() && path.starts_with(zone) && path[zone.size()] == '/') return zone.size() + 1;
        return std::nullopt;
    }
    // The callers cut `path` at this offset, so it must count bytes of `path`, which can differ
    // from the zone's when the two spell a character differently.
    return T::prefixLength(path, std::string(zone) + "/");
}

// Calls `visit` with each component below the zone (empty pieces dropped) until it answers
// true; false when the path is not strictly below the zone or no component answered true.
template <class Visit>
bool anyComponentBelow(std::string_view path, std::string_view zone, Visit&& visit) {
    const auto start = belowStart(path, zone);
    if (!start) return false;
    std::string_view rest = path.substr(*start);
    // "a//b" visits "a" and "b". The last component is visited too, so a file's own name is tested
    // like a folder's.
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        if (!piece.empty() && visit(piece)) return true;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return false;
}

// Five characters ask for at least one before ".git": "x.git" matches here, while plain ".git" is
// left to ignoredDirectories().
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
    return T::canonicallyEqual(path, z) || belowStart(path, z).has_value();
}

bool isZoneFolder(std::string_view path, std::string_view zonePath) {
    return T::canonicallyEqual(normalized(path), normalized(zonePath));
}

std::optional<std::size_t> mostSpecificZone(std::string_view path, const std::vector<std::string>& zonePaths) {
    std::optional<std::size_t> best;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < zonePaths.size(); ++i) {
        if (!isInZone(path, zonePaths[i])) continue;
        // Measured without the trailing slash, so "/a/" gains nothing over "/a".
        const std::size_t length = T::characterCount(normalized(zonePaths[i]));
        // The strict comparison keeps the earlier of two equally long zones. With zones "/a" and
        // "/a/b", the path "/a/b/c" gives index 1.
        if (!best || length > bestLength) {
            best = i;
            bestLength = length;
        }
    }
    return best;
}

bool isNoisy(std::string_view path, std::string_view zonePath) {
    // Folders are tested before the name, so a secret file such as "node_modules/.env" is still
    // noisy.
    if (anyComponentBelow(path, normalized(zonePath), [](std::string_view c) {
            return inSet(ignoredDirectories(), c) || isGitDirectory(c);
        }))
        return true;
    // Also reached for a path outside the zone, where the file name alone decides.
    return isNoisyFile(T::lastPathComponent(path));
}

bool isGenerated(std::string_view path, std::string_view zonePath) {
    return anyComponentBelow(path, normalized(zonePath),
                             [](std::string_view c) { return inSet(generatedDirectories(), c); });
}

std::string projectFolder(std::string_view path, std::string_view zonePath) {
    const std::string_view z = normalized(zonePath);
    // The first component, when a second one follows it.
    std::optional<std::string_view> first;
    // The visitor stores the first component and answers true on the second, so `deeper` implies
    // that `first` is set. In zone "/z", "/z/a/f" gives "/z/a" and "/z/f" gives "/z".
    const bool deeper = anyComponentBelow(path, z, [&](std::string_view c) {
        if (first) return true;
        first = c;
        return false;
    });
    std::string out;
    out.reserve(z.size() + (deeper ? 1 + first->size() : 0));
    out += z;
    if (deeper) {
        out += '/';
        out += *first;
    }
    return out;
}

bool isKnownHostsFile(std::string_view path) {
    const std::string name = T::lastPathComponent(path);
    if (!T::canonicallyEqual(name, "known_hosts") && !T::canonicallyEqual(name, "known_hosts.old")) return false;
    // The name alone is not enough: the folder directly above must be ".ssh".
    return T::canonicallyEqual(T::lastPathComponent(T::deletingLastPathComponent(path)), ".ssh");
}

bool isRoutineEvent(std::string_view kind, std::string_view severity) {
    // The accented kinds need canonical comparison, as "É" may arrive as one code point or as a
    // letter and a combining mark.
    return T::canonicallyEqual(severity, "info") &&
           (T::canonicallyEqual(kind, "Écriture fichier") || T::canonicallyEqual(kind, "Accès zone sensible"));
}

bool isScript(std::string_view path) {
    const std::string extension = T::pathExtension(path);
    // The set is lower case and has no dots, so "RUN.SH" is looked up as "sh".
    return !extension.empty() && inSet(scriptExtensions(), T::lowercased(extension));
}

// The prefix ends in a dot: ".env.local" is secret, ".environment" is not.
bool isSecretFile(std::string_view name) { return inSet(secretNames(), name) || T::hasPrefix(name, ".env."); }

bool isNoisyFile(std::string_view name) {
    // Must come first: ".env.tmp" would otherwise be dropped as noise by its ending.
    if (isSecretFile(name)) return false;
    if (inSet(noiseNames(), name)) return true;
    constexpr std::string_view middle = ".sb-";
    constexpr std::array<std::string_view, 8> endings{".swp", ".swo", ".tmp", ".lock", "-wal", "-shm", "-journal", "~"};
    if (T::isASCII(name)) {
        // Bytes suffice: no piece begins with a line feed or ends with a carriage return,
        // so no match splits the one two-byte character of ASCII (CR LF).
        if (name.find(middle) != std::string_view::npos) return true;
        // "data.db-wal" and "notes.txt~" match; "my.lock.txt" does not, since the ending must
        // close the name.
        return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
    }
    if (T::contains(name, middle)) return true;
    return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return T::hasSuffix(name, e); });
}

bool isWatchable(std::string_view path, bool exists) {
    // An existing file stays watchable even with "*" or "?" in its name; only a missing path is
    // taken for a pattern.
    return exists || !(T::contains(path, "*") || T::contains(path, "?"));
}

}  // namespace quorrin::ZonePathRules
