/*
 * Finds the catalogue's AI applications on a Linux machine and works out their versions from file
 * names and metadata. discover runs its passes from strongest evidence to weakest: desktop
 * entries, programs on the PATH, npm packages, AppImage files, then settings folders. The passes
 * share one result keyed by bundle identifier, and an app already found is left as it is, so their
 * order decides which place and version are kept. Folders that exist but can't be listed are
 * logged and collected beside the apps. A missing version never drops an app.
 */
#include "daemon/Inventory/LinuxAppDiscovery.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <set>

#include "Shared/Scan/AIAppCatalog.hpp"
#include "Shared/Scan/DesktopEntry.hpp"
#include "Shared/Scan/FileProbe.hpp"
#include "Shared/Scan/JSONC.hpp"

namespace quorrin {

namespace {

// Size limit handed to FileProbe::read for package.json, metainfo and snap.yaml files.
constexpr std::uint64_t kSmallFile = 1024 * 1024;

// stat follows links, so a dangling link counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A regular file someone may run (the link followed).
bool isProgram(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Follows every link to the real file; a path that can't be resolved comes back unchanged, so
// callers always have something to inspect.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
    return path;
}

// Gives "/" for a top-level path such as "/opt", and also for text without any slash.
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares the last nine characters, the length of ".appimage", without regard to ASCII case.
bool endsWithAppImage(const std::string& name) {
    if (name.size() < 9) return false;
    std::string tail = name.substr(name.size() - 9);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".appimage";
}

// The "version" string of a package.json.
std::optional<std::string> packageVersion(const std::string& packageJSON) {
    FileProbe::Read read = FileProbe::read(packageJSON, kSmallFile);
    const std::string* bytes = read.data();
    if (!bytes) return std::nullopt;
    auto root = JSONC::parseStrict(*bytes);
    if (!root || !root->is_object()) return std::nullopt;
    auto v = root->find("version");
    if (v == root->end() || !v->is_string()) return std::nullopt;
    return LinuxAppDiscovery::sanitizedVersion(v->get_ref<const std::string&>());
}

// The program a desktop entry or a name stands for, searched on the program folders.
std::optional<std::string> onPrograms(const ScanEnvironment& env, const std::string& program) {
    // An absolute path is checked where it stands. A relative one with a slash is refused, as it
    // would depend on the daemon's working directory. A bare name takes the first folder that has
    // it, as a shell does with PATH.
    if (program.starts_with('/')) return isProgram(program) ? std::optional(program) : std::nullopt;
    if (program.find('/') != std::string::npos) return std::nullopt;
    for (const auto& dir : env.programDirectories) {
        std::string candidate = joinPath(dir, program);
        if (isProgram(candidate)) return candidate;
    }
    return std::nullopt;
}

// The catalogue row a desktop entry starts.
std::optional<AIAppSignature> rowOf(const std::string& id, const DesktopEntry& entry) {
    // The entry's own identities are tried before its commands: file id, Flatpak id, snap name,
    // then Exec and TryExec. The first catalogue match wins.
    if (auto row = AIAppCatalog::signature(LinuxIdentityKind::desktopFileId, id)) return row;
    if (entry.flatpakId)
        if (auto row = AIAppCatalog::signature(LinuxIdentityKind::flatpakId, *entry.flatpakId)) return row;
    if (entry.snapInstanceName)
        if (auto row = AIAppCatalog::signature(LinuxIdentityKind::snapName, *entry.snapInstanceName)) return row;
    for (const auto* program : {&entry.execProgram, &entry.tryExec}) {
        if (!*program) continue;
        const std::string& p = **program;
        // The form of the command picks the catalogue key: "/opt/x/Foo.AppImage" is looked up as
        // the file name "Foo.AppImage", "/usr/bin/foo" as a full path, and "foo" as a bare name.
        // The AppImage test comes first because such a file often has an absolute path too.
        const LinuxIdentityKind kind = endsWithAppImage(p)   ? LinuxIdentityKind::appImageName
                                       : p.starts_with('/') ? LinuxIdentityKind::executablePath
                                                            : LinuxIdentityKind::executableName;
        if (auto row = AIAppCatalog::signature(kind, kind == LinuxIdentityKind::appImageName ? lastComponent(p) : p))
            return row;
    }
    return std::nullopt;
}

// State of the desktop entry pass. One instance serves every applications folder, since the ids
// seen in earlier folders must hide those in later ones. It writes into the caller's result by
// reference.
struct Walk {
    const ScanEnvironment& env;
    const Logger& logger;
    LinuxAppDiscovery& out;
    std::set<std::string> seenIds;
    // Counts parsed entries, including hidden ones and those matching no catalogue row; used only
    // in the final log line.
    long entriesRead = 0;

    void folder(const std::string& applications, const std::string& path, const std::string& prefix, int depth) {
        auto listing = FileProbe::list(path, {.skipsHiddenFiles = true, .wantsIsDirectory = true});
        // A folder that doesn't exist is normal and passes silently; one that exists but can't be
        // listed is reported.
        if (listing.isAbsent()) return;
        if (!listing.entries()) {
            logger.notice("[scanner] répertoire ignoré (inaccessible): {}", {pub(path)});
            out.unreadableFolders.push_back(path);
            return;
        }
        for (const auto& e : *listing.entries()) {
            if (e.isDirectory.value_or(false)) {
                // Goes at most two levels below the applications folder, which also bounds the
                // recursion. The prefix gathers the subfolder names, so "foo.desktop" inside "kde"
                // reaches fileId as "kde/foo.desktop".
                if (depth < 2) folder(applications, e.path, prefix + e.name + "/", depth + 1);
                continue;
            }
            if (!e.name.ends_with(".desktop")) continue;
            const std::string id = DesktopEntry::fileId(prefix + e.name);
            // An entry of a folder before hides the same id further down, a hidden one too.
            if (!seenIds.insert(id).second) continue;
            // The id is already claimed here, so a file that can't be read or parsed still hides
            // its namesakes in later folders.
            FileProbe::Read read = FileProbe::read(e.path, DesktopEntry::maxBytes);
            if (!read.data()) continue;
            auto entry = DesktopEntry::parse(*read.data());
            if (!entry) continue;
            ++entriesRead;
            if (entry->hidden || entry->type != "Application") continue;
            auto row = rowOf(id, *entry);
            if (!row || out.apps.contains(row->bundleIdentifier)) continue;
            // TryExec names a program that must be there for the entry to count.
            if (entry->tryExec && !onPrograms(env, *entry->tryExec)) continue;
            // An entry that launches an AppImage: the app is that file, the entry only its shortcut.
            std::string place = e.path;
            // When the AppImage can't be found as a program, the place stays the desktop entry
            // itself.
            if (entry->execProgram && endsWithAppImage(*entry->execProgram))
                if (auto appImage = onPrograms(env, *entry->execProgram)) place = std::move(*appImage);
            out.apps.emplace(row->bundleIdentifier,
                             LinuxDiscoveredApp{row->bundleIdentifier, versionOf(*row, *entry), std::move(place), false});
        }
    }

    // Tries sources from the most specific to the most general. Once the entry is known to start
    // an AppImage file, a Flatpak or a snap, that source's answer is final, even when it is empty;
    // only an unusable appImageVersion falls through to the next source.
    std::optional<std::string> versionOf(const AIAppSignature& row, const DesktopEntry& entry) const {
        if (entry.appImageVersion)
            if (auto v = LinuxAppDiscovery::sanitizedVersion(*entry.appImageVersion)) return v;
        if (entry.execProgram && endsWithAppImage(*entry.execProgram))
            return LinuxAppDiscovery::appImageNameVersion(lastComponent(*entry.execProgram));
        const LinuxAppIdentities* ids = AIAppCatalog::linuxIdentities(row.bundleIdentifier);
        std::optional<std::string> flatpak = entry.flatpakId;
        // An entry that runs "flatpak" without giving an app id borrows the first Flatpak id of
        // its catalogue row.
        if (!flatpak && ids && !ids->flatpakIds.empty() && entry.execProgram &&
            lastComponent(*entry.execProgram) == "flatpak")
            flatpak = ids->flatpakIds.front();
        if (flatpak) return LinuxAppDiscovery::flatpakVersion(env, *flatpak);
        if (entry.snapInstanceName) return LinuxAppDiscovery::snapVersion(env, *entry.snapInstanceName);
        if (entry.execProgram) {
            if (entry.execProgram->starts_with("/snap/bin/"))
                return LinuxAppDiscovery::snapVersion(env, lastComponent(*entry.execProgram));
            if (auto program = onPrograms(env, *entry.execProgram)) {
                // The folder is compared before links are resolved: a snap command links to the
                // common launcher, and following it would lose the snap's name.
                if (parentOf(*program) == joinPath(env.snapRoot, "bin"))
                    return LinuxAppDiscovery::snapVersion(env, lastComponent(*program));
                return LinuxAppDiscovery::programVersion(resolved(*program));
            }
        }
        return std::nullopt;
    }
};

}  // namespace

// Reads the version from the first dash-separated part after the name that starts with a digit, or
// with "v" and a digit. "Foo-Bar-1.2.3-x86_64.AppImage" skips "Bar" and gives "1.2.3";
// "Foo-x86_64.AppImage" gives nothing, as "x86_64" starts with a letter.
std::optional<std::string> LinuxAppDiscovery::appImageNameVersion(std::string_view fileName) {
    if (!endsWithAppImage(std::string(fileName))) return std::nullopt;
    std::string_view stem = fileName.substr(0, fileName.size() - 9);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The first part is the name.
    std::size_t dash = stem.find('-');
    while (dash != std::string_view::npos) {
        const std::size_t start = dash + 1;
        dash = stem.find('-', start);
        const std::string_view part = stem.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        const bool numbered = !part.empty() && (isDigit(part[0]) || (part.size() > 1 && (part[0] == 'v' || part[0] == 'V') && isDigit(part[1])));
        // The first numbered part decides; if sanitizedVersion refuses it, later parts are not
        // tried.
        if (numbered) return sanitizedVersion(part);
    }
    return std::nullopt;
}

// The common gate for version text from files and names. One leading "v" is dropped, so "v1.2"
// becomes "1.2"; the rest must start with a digit, hold at most 64 characters and use only the
// letters, digits and marks below. Text that breaks a rule is refused whole, never shortened.
std::optional<std::string> LinuxAppDiscovery::sanitizedVersion(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    if (text.empty() || text.size() > 64 || text.front() < '0' || text.front() > '9') return std::nullopt;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
                  c == '~' || c == '_' || c == '-';
        if (!ok) return std::nullopt;
    }
    return std::string(text);
}

std::optional<std::string> LinuxAppDiscovery::flatpakVersion(const ScanEnvironment& env, const std::string& appId) {
    // The id becomes a folder name in the path below, so a slash or a leading dot, which could
    // lead elsewhere, is refused.
    if (appId.empty() || appId.find('/') != std::string::npos || appId.front() == '.') return std::nullopt;
    // The first metainfo file that can be read settles the answer, even when it holds no usable
    // version; later names and installations are tried only when reading fails.
    for (const auto& installation : env.flatpakInstallations) {
        const std::string files = joinPath(installation, "app/" + appId + "/current/active/files/share");
        for (const std::string& relative :
             {"metainfo/" + appId + ".metainfo.xml", "metainfo/" + appId + ".appdata.xml", "appdata/" + appId + ".appdata.xml"}) {
            FileProbe::Read read = FileProbe::read(joinPath(files, relative), kSmallFile);
            const std::string* xml = read.data();
            if (!xml) continue;
            // The newest release comes first in <releases>.
            auto releases = xml->find("<releases");
            if (releases == std::string::npos) return std::nullopt;
            // The trailing space keeps the search from matching "<releases" itself.
            auto release = xml->find("<release ", releases);
            if (release == std::string::npos) return std::nullopt;
            auto close = xml->find('>', release);
            std::string_view tag(xml->data() + release, (close == std::string::npos ? xml->size() : close) - release);
            auto attribute = tag.find(" version=");
            // " version=" is nine characters long, so the quote stands at +9 and the value starts
            // at +10. In <release version="1.4.2"> the attribute is at 8, the quote at 17 and the
            // value runs from 18 to 22. The bound ensures both positions exist.
            if (attribute == std::string_view::npos || attribute + 10 >= tag.size()) return std::nullopt;
            const char quote = tag[attribute + 9];
            if (quote != '"' && quote != '\'') return std::nullopt;
            auto end = tag.find(quote, attribute + 10);
            if (end == std::string_view::npos) return std::nullopt;
            return sanitizedVersion(tag.substr(attribute + 10, end - attribute - 10));
        }
    }
    return std::nullopt;
}

// Scans the installed snap's snap.yaml line by line for its version, without a YAML parser.
std::optional<std::string> LinuxAppDiscovery::snapVersion(const ScanEnvironment& env, const std::string& snapName) {
    if (snapName.empty() || snapName.find('/') != std::string::npos || snapName.front() == '.') return std::nullopt;
    FileProbe::Read read = FileProbe::read(joinPath(env.snapRoot, snapName + "/current/meta/snap.yaml"), kSmallFile);
    const std::string* yaml = read.data();
    if (!yaml) return std::nullopt;
    std::size_t start = 0;
    while (start < yaml->size()) {
        std::size_t end = yaml->find('\n', start);
        std::string_view line(yaml->data() + start, (end == std::string::npos ? yaml->size() : end) - start);
        // Moves on before the line is examined, so the continue below can't repeat the same line.
        start = end == std::string::npos ? yaml->size() : end + 1;
        // Matches only at the start of a line, so an indented "version:" of a nested section is
        // passed over.
        if (!line.starts_with("version:")) continue;
        line.remove_prefix(8);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        // Needs two characters, so that a lone quote isn't taken for both the opening and the
        // closing one.
        if (line.size() >= 2 && (line.front() == '\'' || line.front() == '"') && line.back() == line.front())
            line = line.substr(1, line.size() - 2);
        return sanitizedVersion(line);
    }
    return std::nullopt;
}

// Derives the version from where the program lies, so callers pass the path with links resolved: a
// link in a "bin" folder would show none of the layouts tested here.
std::optional<std::string> LinuxAppDiscovery::programVersion(const std::string& programPath) {
    constexpr std::string_view claudeVersions = "/.local/share/claude/versions/";
    // The version is the path component after "versions/": ".../claude/versions/1.0.5" gives
    // "1.0.5", with or without more folders behind it.
    if (auto at = programPath.find(claudeVersions); at != std::string::npos) {
        std::string rest = programPath.substr(at + claudeVersions.size());
        return sanitizedVersion(rest.substr(0, rest.find('/')));
    }
    // Inside an npm package: the package.json of the package folder.
    constexpr std::string_view modules = "/node_modules/";
    // Searches from the end, so with nested node_modules the innermost package, the one holding
    // the program, is used.
    if (auto at = programPath.rfind(modules); at != std::string::npos) {
        std::string rest = programPath.substr(at + modules.size());
        auto slash = rest.find('/');
        // A scoped package spans two components: "@scope/tool/cli.js" must be cut after "tool",
        // not after "@scope".
        if (!rest.empty() && rest.front() == '@' && slash != std::string::npos) slash = rest.find('/', slash + 1);
        if (slash != std::string::npos)
            return packageVersion(programPath.substr(0, at + modules.size() + slash) + "/package.json");
        return std::nullopt;
    }
    // An Electron app keeps its package beside its program, or one folder up ("bin/").
    const std::string folder = parentOf(programPath);
    for (const std::string& base : {folder, parentOf(folder)}) {
        const std::string package = joinPath(base, "resources/app/package.json");
        // The first package.json present decides, even when it yields no version.
        if (exists(package)) return packageVersion(package);
    }
    return std::nullopt;
}

LinuxAppDiscovery LinuxAppDiscovery::discover(const ScanEnvironment& env, const Logger& logger) {
    LinuxAppDiscovery out;
    // The walk fills out through a reference and is kept until the end for its entry count.
    Walk walk{env, logger, out, {}, 0};
    for (const auto& applications : env.desktopEntryDirectories) walk.folder(applications, applications, "", 0);

    const auto& catalogue = AIAppCatalog::entries();
    // Programs on the PATH and in npm's global folders.
    for (const auto& row : catalogue) {
        if (out.apps.contains(row.bundleIdentifier)) continue;
        const LinuxAppIdentities* ids = AIAppCatalog::linuxIdentities(row.bundleIdentifier);
        // Names are tried in catalogue order and the first one found is taken. The recorded place
        // is the path as found on the PATH; the resolved path serves only to find the version.
        for (const auto& name : ids->executableNames) {
            auto program = onPrograms(env, name);
            if (!program) continue;
            // A snap's command is a link to the snap launcher: the snap says the version.
            auto version = parentOf(*program) == joinPath(env.snapRoot, "bin") ? snapVersion(env, name)
                                                                               : programVersion(resolved(*program));
            out.apps.emplace(row.bundleIdentifier, LinuxDiscoveredApp{row.bundleIdentifier, version, *program, false});
            break;
        }
        if (out.apps.contains(row.bundleIdentifier)) continue;
        for (const auto& package : ids->npmPackages) {
            for (const auto& prefix : env.npmPrefixes) {
                const std::string folder = joinPath(prefix, "lib/node_modules/" + package);
                const std::string manifest = joinPath(folder, "package.json");
                // The package.json alone proves the package is installed; if it can't be parsed,
                // the app is still recorded, without a version.
                if (!exists(manifest)) continue;
                out.apps.emplace(row.bundleIdentifier,
                                 LinuxDiscoveredApp{row.bundleIdentifier, packageVersion(manifest), folder, false});
                break;
            }
            // The break above leaves only the loop over prefixes; this one stops the remaining
            // package names.
            if (out.apps.contains(row.bundleIdentifier)) break;
        }
    }

    // AppImages, one level deep where users keep them.
    for (const auto& dir : env.appImageDirectories) {
        auto listing = FileProbe::list(dir, {.skipsHiddenFiles = true, .wantsIsDirectory = true});
        // A missing folder is skipped without a word; only one that exists but can't be listed is
        // reported.
        if (listing.isUnreadable()) {
            logger.notice("[scanner] répertoire ignoré (inaccessible): {}", {pub(dir)});
            out.unreadableFolders.push_back(dir);
        }
        if (!listing.entries()) continue;
        for (const auto& e : *listing.entries()) {
            if (e.isDirectory.value_or(false) || !endsWithAppImage(e.name)) continue;
            auto row = AIAppCatalog::signature(LinuxIdentityKind::appImageName, e.name);
            if (!row || out.apps.contains(row->bundleIdentifier)) continue;
            out.apps.emplace(row->bundleIdentifier,
                             LinuxDiscoveredApp{row->bundleIdentifier, appImageNameVersion(e.name), e.path, false});
        }
    }

    // Settings folders: the tool was used here, its program was not found.
    for (const auto& row : catalogue) {
        if (out.apps.contains(row.bundleIdentifier)) continue;
        std::vector<std::string> places;
        // Paths under "~/Library/" belong to the Mac, so the row's shared paths are filtered
        // before its Linux ones are added.
        for (const auto& p : row.detectionPaths)
            if (!p.starts_with("~/Library/")) places.push_back(p);
        for (const auto& p : AIAppCatalog::linuxIdentities(row.bundleIdentifier)->detectionPaths) places.push_back(p);
        for (const auto& place : places) {
            const std::string path = env.expandHome(place);
            if (!exists(path)) continue;
            // No version can be told from a settings folder. The closing true marks this weaker
            // evidence; every other pass sets false.
            out.apps.emplace(row.bundleIdentifier, LinuxDiscoveredApp{row.bundleIdentifier, std::nullopt, path, true});
            break;
        }
    }

    // The folder counts are those configured in the environment, including folders that don't
    // exist or couldn't be read.
    logger.notice("[scanner] filesystem: {} applications IA trouvées ({} entrées de bureau lues dans {} répertoires, "
                  "programmes de {} répertoires du PATH et de npm, AppImages de {} répertoires + dossiers de configuration)",
                  {pub(out.apps.size()), pub(walk.entriesRead), pub(env.desktopEntryDirectories.size()),
                   pub(env.programDirectories.size()), pub(env.appImageDirectories.size())});
    return out;
}

}  // namespace quorrin
