/*
 * Tells which catalogued app a bundle identifier or a Linux program name belongs to. The rows of
 * AIToolCatalog are converted once, on first use, into a list of signatures in catalogue order and
 * a map from identifier to Linux names. Lookups by Linux name walk the list and fetch each row's
 * names from the map, so the first matching row wins. An executable path is tried by its folders
 * first and then goes back through the same lookup with only its file name.
 */
#include "Shared/Scan/AIAppCatalog.hpp"

#include <algorithm>
#include <map>

#include "Shared/Core/AIToolCatalog.hpp"
#include "Shared/Scan/ScanText.hpp"

namespace quorrin {

namespace {

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

std::vector<AIAppSignature> buildEntries() {
    std::vector<AIAppSignature> out;
    for (const auto& row : AIToolCatalog::rows())
        out.push_back(AIAppSignature{std::string(row.identifier), std::string(row.name), std::string(row.maker),
                                     std::string(row.kind), std::string(row.category), std::string(row.icon),
                                     std::string(row.risk), strings(row.configurationPlaces)});
    return out;
}

std::map<std::string, LinuxAppIdentities, std::less<>> buildLinuxIdentities() {
    std::map<std::string, LinuxAppIdentities, std::less<>> table;
    for (const auto& row : AIToolCatalog::rows())
        table[std::string(row.identifier)] = {.desktopFileIds = strings(row.desktopFileIds),
                                              .executableNames = strings(row.commandNames),
                                              .flatpakIds = strings(row.flatpakIds),
                                              .snapNames = strings(row.snapNames),
                                              .appImageNames = strings(row.appImageNames),
                                              .npmPackages = strings(row.npmPackages),
                                              .pipPackages = strings(row.pipPackages),
                                              .detectionPaths = strings(row.linuxConfigurationPlaces)};
    return table;
}

// Never changed after it is built, so the pointers linuxIdentities gives out stay valid. The
// std::less<> order lets find take a string_view without making a string.
const std::map<std::string, LinuxAppIdentities, std::less<>>& linuxTable() {
    static const auto table = buildLinuxIdentities();
    return table;
}

bool lists(const std::vector<std::string>& names, std::string_view value) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// Keeps the length and leaves bytes outside A to Z alone, whatever the locale.
std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "Cursor-1.2.3-x86_64.AppImage" begins with the name "Cursor" and a separator.
bool isAppImageOf(std::string_view fileName, const std::string& name) {
    const std::string file = lowercasedASCII(fileName);
    const std::string wanted = lowercasedASCII(name);
    if (!file.ends_with(".appimage") || !file.starts_with(wanted)) return false;
    // When the name is the whole file name, this reads the string's terminating null, which is no
    // separator. "Cursor-1.2.3.AppImage" gives '-' and matches the name "Cursor";
    // "Cursorless.AppImage" gives 'l' and does not.
    const char next = file[wanted.size()];
    return next == '-' || next == '_' || next == '.';
}

// The npm package folder a path lies in: "/node_modules/<package>/" (or one of the
// package's per-platform builds, "<package>-linux-x64/").
bool liesInPackage(std::string_view path, const std::string& package) {
    const std::string folder = "/node_modules/" + package;
    // A first hit may be only the start of a longer package name, so the search goes on. For
    // package foo in "/node_modules/foo-bar/node_modules/foo/cli.js" the first rest begins with
    // "-bar" and fails, the second begins with a slash and matches.
    for (auto at = path.find(folder); at != std::string_view::npos; at = path.find(folder, at + 1)) {
        std::string_view rest = path.substr(at + folder.size());
        if (rest.starts_with('/')) return true;
        if (rest.starts_with("-linux-") || rest.starts_with("-darwin-")) {
            const auto slash = rest.find('/');
            if (slash != std::string_view::npos && slash > 7) return true;
        }
    }
    return false;
}

// "/opt/claude/" gives "claude"; "/" gives an empty text, which signature turns into nothing.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const LinuxAppIdentities* AIAppCatalog::linuxIdentities(std::string_view bundleIdentifier) {
    static const LinuxAppIdentities none;
    if (auto it = linuxTable().find(bundleIdentifier); it != linuxTable().end()) return &it->second;
    for (const auto& row : entries())
        if (row.bundleIdentifier == bundleIdentifier) return &none;
    return nullptr;
}

std::optional<AIAppSignature> AIAppCatalog::signature(LinuxIdentityKind kind, std::string_view value) {
    if (value.empty() || value.find('\0') != std::string_view::npos) return std::nullopt;
    if (kind == LinuxIdentityKind::executablePath) {
        if (!value.starts_with('/')) return std::nullopt;
        // A folder whose files are a tool's programs (Claude Code's native installer keeps
        // each version as a file of its folder).
        for (const auto& row : AIToolCatalog::rows())
            for (auto folder : row.programFolders)
                if (value.find(folder) != std::string_view::npos) return signature(row.identifier);
        // All folder tests of one row come before the next row, so catalogue order decides between
        // two apps here, not the kind of folder.
        for (const auto& row : entries()) {
            // Never null: the map and entries() are built from the same rows.
            const LinuxAppIdentities* ids = linuxIdentities(row.bundleIdentifier);
            for (const auto& package : ids->npmPackages)
                if (liesInPackage(value, package)) return row;
            for (const auto& package : ids->pipPackages)
                if (value.find(AIToolCatalog::pipxFolder(package)) != std::string_view::npos) return row;
            // The closing slash keeps the snap "code" from claiming "/snap/code-insiders/".
            for (const auto& snap : ids->snapNames)
                if (value.starts_with("/snap/" + snap + "/")) return row;
        }
        const std::string_view name = lastComponent(value);
        // Reached when no folder matched. These calls cannot recurse further, since neither kind
        // is executablePath; the exact executable name goes before the looser AppImage match.
        if (auto byName = signature(LinuxIdentityKind::executableName, name)) return byName;
        return signature(LinuxIdentityKind::appImageName, name);
    }
    for (const auto& row : entries()) {
        const LinuxAppIdentities* ids = linuxIdentities(row.bundleIdentifier);
        switch (kind) {
            case LinuxIdentityKind::executableName:
                if (lists(ids->executableNames, value)) return row;
                break;
            case LinuxIdentityKind::desktopFileId:
                if (lists(ids->desktopFileIds, value)) return row;
                break;
            case LinuxIdentityKind::flatpakId:
                if (lists(ids->flatpakIds, value)) return row;
                break;
            case LinuxIdentityKind::snapName:
                if (lists(ids->snapNames, value)) return row;
                break;
            case LinuxIdentityKind::appImageName:
                for (const auto& name : ids->appImageNames)
                    if (isAppImageOf(value, name)) return row;
                break;
            // Already answered above; named so that the switch covers the whole enum.
            case LinuxIdentityKind::executablePath: break;
        }
    }
    return std::nullopt;
}

// Row order is the catalogue's, and the first-match lookups rely on it.
const std::vector<AIAppSignature>& AIAppCatalog::entries() {
    static const std::vector<AIAppSignature> rows = buildEntries();
    return rows;
}

std::optional<AIAppSignature> AIAppCatalog::signature(std::string_view bundleIdentifier) {
    if (bundleIdentifier.empty()) return std::nullopt;
    // The rows are ASCII; a non-ASCII text can only match through its composed form.
    std::string wanted = TextServices::composed(bundleIdentifier);
    for (const auto& row : entries()) {
        if (row.bundleIdentifier == wanted) return row;
    }
    return std::nullopt;
}

}  // namespace quorrin
