/*
 * Gathers the MCP servers that AI tools have configured into one list, with a state telling
 * whether everything could be read. scanAll runs the sources one after another; most are single
 * files read by scanHostFile, which hands the bytes to a parse routine fitted to that file's
 * format, while Claude Desktop has two readers of its own. A missing file or folder counts as a
 * complete source with no servers, a present but unreadable one as partial. Each source returns
 * its own result, and scanAll joins records and states at the end.
 */
#include "daemon/Inventory/MCPConfigScanner.hpp"

#include <functional>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "Shared/Scan/CodexConfigParser.hpp"
#include "Shared/Scan/FileProbe.hpp"
#include "Shared/Scan/JSONC.hpp"
#include "Shared/Scan/MCPConfigParser.hpp"
#include "Shared/Scan/ScanText.hpp"
#include "daemon/Inventory/ScannerLogs.hpp"
#include "daemon/Inventory/SourceGuard.hpp"

namespace quorrin {

namespace {

using Records = std::vector<MCPServerRecord>;
using Result = ScanResult<Records>;
// A host file's servers, and whether the whole file could be read.
struct HostFileParse {
    Records records;
    // False when part of the file could not be read though the records are usable: the file then
    // ends partial but keeps its servers. Of the parse routines here only parseCodex can set it.
    bool complete = true;
};
using ParseRoutine = std::function<std::optional<HostFileParse>(std::string_view bytes, const std::string& bundleId,
                                                                const std::string& path)>;

// Shared by the legacy configuration and the extensions, so the servers of both land in one app
// record when RealAppScanner groups them by this identifier.
constexpr const char* kClaudeDesktop = "com.anthropic.claudefordesktop";
constexpr const char* kClaudeLegacyUnreadable = "Configuration MCP de Claude Desktop illisible";
constexpr const char* kExtensionsUnreadable = "Extensions Claude illisibles";

std::string hostFileReason(const std::string& label) { return "Configuration MCP de " + label + " illisible"; }

// Makes a parse routine for files that keep their servers under the given key. The key is moved
// into the closure because the routine runs after this function has returned. An empty optional
// means the bytes could not be parsed.
ParseRoutine serversUnder(std::string key) {
    return [key = std::move(key)](std::string_view bytes, const std::string& bundleId,
                                  const std::string& path) -> std::optional<HostFileParse> {
        auto records = MCPConfigParser::parseServers(bytes, bundleId, path, key);
        if (!records) return std::nullopt;
        return HostFileParse{std::move(*records)};
    };
}

std::optional<HostFileParse> parseClaudeCode(std::string_view bytes, const std::string& bundleId, const std::string& path) {
    auto records = MCPConfigParser::parseClaudeCode(bytes, bundleId, path);
    if (!records) return std::nullopt;
    return HostFileParse{std::move(*records)};
}

// Bytes that are not valid UTF-8 reject the whole file, with no records. Past that check the
// parser's own verdict is passed on, so a faulty file can still give the servers that were read.
std::optional<HostFileParse> parseCodex(std::string_view bytes, const std::string& bundleId, const std::string& path) {
    if (!TextServices::isValidUTF8(bytes)) return std::nullopt;
    auto result = CodexConfigParser::read(bytes, bundleId, path);
    return HostFileParse{std::move(result.records), result.complete};
}

// VS Code keeps MCP servers in its settings too, under "mcp" → "servers".
std::optional<HostFileParse> parseVSCodeSettings(std::string_view bytes, const std::string& bundleId,
                                                 const std::string& path) {
    auto root = JSONC::object(bytes);
    if (!root) return std::nullopt;
    auto mcp = root->find("mcp");
    // Settings without an "mcp" object are an ordinary case, not a failure: {"editor.fontSize":
    // 14} gives no servers and a complete state, while text without a root object makes the file
    // partial.
    if (mcp == root->end() || !mcp->is_object()) return HostFileParse{};
    auto servers = mcp->find("servers");
    return HostFileParse{MCPConfigParser::records(servers == mcp->end() ? nullptr : &*servers, "", bundleId, path)};
}

// Maps the outcome of one file to a state: absent is complete and empty, unreadable or rejected by
// parse is partial and empty, parsed in part is partial with its records, parsed whole is
// complete.
Result scanHostFile(const std::string& path, const std::string& label, const std::string& bundleId,
                    const ParseRoutine& parse) {
    const Logger& log = ScannerLogs::mcp();
    const std::string reason = hostFileReason(label);
    FileProbe::Read read = FileProbe::read(path);
    // Has to come before the test on data(): an absent file has no bytes either, and would
    // otherwise be reported as unreadable wherever the tool is not installed.
    if (read.isAbsent()) return {{}, ScanState::complete()};
    if (!read.data()) {
        log.notice("[mcp] {} : fichier présent mais illisible", {pub(label)});
        return {{}, ScanState::partial(reason)};
    }
    auto parsed = parse(*read.data(), bundleId, path);
    if (!parsed) {
        log.notice("[mcp] {} : fichier présent mais non parsable", {pub(label)});
        return {{}, ScanState::partial(reason)};
    }
    Records& records = parsed->records;
    if (!records.empty()) log.notice("[mcp] {} : {} serveur(s) MCP configurés", {pub(label), pub(records.size())});
    if (!parsed->complete) {
        // The servers that could be read are kept; the ones hidden by the faulty text are not
        // known, so the source cannot be called complete.
        log.notice("[mcp] {} : fichier en partie non parsable", {pub(label)});
        return {std::move(records), ScanState::partial(reason)};
    }
    return {std::move(records), ScanState::complete()};
}

Result scanClaudeLegacyConfig(const ScanEnvironment& env) {
    const Logger& log = ScannerLogs::mcp();
    const std::string path = MCPConfigScanner::claudeLegacyConfigPath(env);
    FileProbe::Read read = FileProbe::read(path);
    if (read.isAbsent()) {
        log.notice("[mcp] Claude legacy : pas de fichier à {}", {pub(path)});
        return {{}, ScanState::complete()};
    }
    if (!read.data()) {
        log.notice("[mcp] Claude legacy : fichier présent mais illisible");
        return {{}, ScanState::partial(kClaudeLegacyUnreadable)};
    }
    auto root = JSONC::object(*read.data());
    if (!root) {
        log.notice("[mcp] Claude legacy : fichier présent mais non parsable");
        return {{}, ScanState::partial(kClaudeLegacyUnreadable)};
    }
    auto it = root->find("mcpServers");
    // A file without the key passes a null pointer on instead of failing: its text was parsed, so
    // the state stays complete.
    Records records = MCPConfigParser::records(it == root->end() ? nullptr : &*it, "", kClaudeDesktop, path);
    if (!records.empty()) log.notice("[mcp] Claude legacy : {} serveur(s) MCP configurés", {pub(records.size())});
    return {std::move(records), ScanState::complete()};
}

// Each extension is a folder named by its identifier, with its settings kept in a separate folder.
// An extension "abc" is read from "Claude Extensions/abc/manifest.json" and "Claude Extensions
// Settings/abc.json"; parseExtension takes both and answers with a record, a disabled extension or
// neither.
Result scanClaudeExtensions(const ScanEnvironment& env) {
    const Logger& log = ScannerLogs::mcp();
    const std::string folder = MCPConfigScanner::claudeExtensionsDir(env);
    const std::string settingsFolder = MCPConfigScanner::claudeExtensionsSettingsDir(env);
    auto listing = FileProbe::list(folder, {.skipsHiddenFiles = true, .wantsIsDirectory = true});
    if (listing.isAbsent()) {
        log.notice("[mcp] Claude Extensions : répertoire absent à {}", {pub(folder)});
        return {{}, ScanState::complete()};
    }
    if (listing.isUnreadable()) {
        log.error("[mcp] Claude Extensions : répertoire illisible à {}", {pub(folder)});
        return {{}, ScanState::partial(kExtensionsUnreadable)};
    }
    Records records;
    // enabled, disabled and broken split the extensions between them; unreadableSettings and cut
    // are counted beside them, so one extension can raise several counters.
    long enabled = 0, disabled = 0, broken = 0, unreadableSettings = 0, cut = 0;
    for (const auto& entry : *listing.entries()) {
        if (!entry.isDirectory.value_or(false)) continue;
        const std::string& identifier = entry.name;
        const std::string manifestPath = joinPath(entry.path, "manifest.json");
        FileProbe::Read manifest = FileProbe::read(manifestPath);
        FileProbe::Read settings = FileProbe::read(joinPath(settingsFolder, identifier + ".json"));
        // Absent settings are not counted. A file that exists but cannot be read is a problem,
        // because the choices the user saved in it are then unknown.
        if (settings.isUnreadable()) ++unreadableSettings;
        // These views borrow the bytes held by manifest and settings, so both reads must outlive
        // the call to parseExtension. An optional left unset tells the parser that no bytes were
        // read.
        std::optional<std::string_view> manifestBytes, settingsBytes;
        if (manifest.data()) manifestBytes = *manifest.data();
        if (settings.data()) settingsBytes = *settings.data();
        auto parsed = MCPConfigParser::parseExtension(manifestBytes, settingsBytes, entry.path, manifestPath, kClaudeDesktop);
        if (const MCPServerRecord* r = parsed.record()) {
            records.push_back(*r);
            ++enabled;
            if (!parsed.complete) {
                // Shown as far as its bounds allowed: not the command line that runs.
                ++cut;
                log.notice("[mcp] Claude Extension {} : arguments trop nombreux ou trop longs, liste incomplète",
                           {pub(identifier)});
            }
        } else if (const auto* off = parsed.disabled()) {
            ++disabled;
            log.notice("[mcp] Claude Extension {} ({}) : désactivée par l'utilisateur", {pub(identifier), pub(off->name)});
        } else {
            ++broken;
            log.notice("[mcp] Claude Extension {} : manifest illisible", {pub(identifier)});
        }
    }
    log.notice("[mcp] Claude Extensions : {} activée(s), {} désactivée(s), {} illisible(s)",
               {pub(enabled), pub(disabled), pub(broken)});
    // Counts problems, not extensions: one with a broken manifest and unreadable settings adds 2.
    // Being disabled is no problem and adds nothing.
    long problems = broken + unreadableSettings + cut;
    if (problems > 0) return {std::move(records), ScanState::partial(fmt::format("{} : {}", kExtensionsUnreadable, problems))};
    return {std::move(records), ScanState::complete()};
}

}  // namespace

std::string MCPConfigScanner::claudeDesktopFolder(const ScanEnvironment& env) {
    // Claude Desktop's Linux builds are Electron apps: their folder is "Claude" in the
    // configuration folder.
    return joinPath(env.configHome, "Claude");
}
std::string MCPConfigScanner::claudeLegacyConfigPath(const ScanEnvironment& env) {
    return joinPath(claudeDesktopFolder(env), "claude_desktop_config.json");
}
std::string MCPConfigScanner::claudeExtensionsDir(const ScanEnvironment& env) {
    return joinPath(claudeDesktopFolder(env), "Claude Extensions");
}
std::string MCPConfigScanner::claudeExtensionsSettingsDir(const ScanEnvironment& env) {
    return joinPath(claudeDesktopFolder(env), "Claude Extensions Settings");
}

// Gives the folders in scan order, whether or not they exist; scanAll reads two files in each, and
// a missing one simply ends complete.
std::vector<MCPConfigScanner::EditorPlace> MCPConfigScanner::vsCodePlaces(const ScanEnvironment& env) {
    // The Snap builds of VS Code and VSCodium run unconfined (classic snaps) and use the
    // same folders as the distribution's packages.
    const std::string flatpaks = joinPath(env.home, ".var/app");
    return {
        {joinPath(env.configHome, "Code/User"), "VS Code"},
        {joinPath(env.configHome, "Code - Insiders/User"), "VS Code Insiders"},
        {joinPath(env.configHome, "VSCodium/User"), "VSCodium"},
        {joinPath(flatpaks, "com.visualstudio.code/config/Code/User"), "VS Code (Flatpak)"},
        {joinPath(flatpaks, "com.vscodium.codium/config/VSCodium/User"), "VSCodium (Flatpak)"},
    };
}

// Runs the sources in the order written, which is also the order of the records. Servers are not
// compared between sources, so one configured in two files appears twice.
ScanResult<std::vector<MCPServerRecord>> MCPConfigScanner::scanAll(const ScanEnvironment& env) {
    std::vector<Result> results;
    results.reserve(20);
    // A source whose files take more memory than there is ends alone, partial with its own
    // reason; the other sources and the daemon go on.
    auto run = [&](const std::string& label, const std::string& reason, auto&& routine) {
        results.push_back(scanWithinMemory(ScannerLogs::mcp(), "[mcp] " + label, reason, routine));
    };
    auto host = [&](const std::string& relativePath, const std::string& label, const std::string& bundleId,
                    const ParseRoutine& parse) {
        // A path that starts with a slash, as the editor folders' files do, is taken as it is;
        // others lie below the home folder, so ".cursor/mcp.json" with home "/home/ana" becomes
        // "/home/ana/.cursor/mcp.json".
        const std::string path = relativePath.starts_with('/') ? relativePath : joinPath(env.home, relativePath);
        run(label, hostFileReason(label), [&] { return scanHostFile(path, label, bundleId, parse); });
    };
    run("Claude legacy", kClaudeLegacyUnreadable, [&] { return scanClaudeLegacyConfig(env); });
    run("Claude Extensions", kExtensionsUnreadable, [&] { return scanClaudeExtensions(env); });
    host(".cursor/mcp.json", "Cursor", "com.todesktop.230313mzl4w4u92", serversUnder("mcpServers"));
    host(".codeium/windsurf/mcp_config.json", "Windsurf", "com.exafunction.windsurf", serversUnder("mcpServers"));
    host(".gemini/settings.json", "Gemini CLI", "com.google.gemini-cli", serversUnder("mcpServers"));
    host(".claude.json", "Claude Code", "com.anthropic.claude-code", parseClaudeCode);
    host(".codex/config.toml", "Codex", "com.openai.codex", parseCodex);
    // Every editor folder files its servers under the same bundle id, so those of VSCodium and
    // Insiders end up in VS Code's record; the labels tell them apart in the log and the reasons.
    for (const auto& place : vsCodePlaces(env)) {
        host(joinPath(place.userFolder, "mcp.json"), place.label, "com.microsoft.VSCode", serversUnder("servers"));
        host(joinPath(place.userFolder, "settings.json"), place.label + " (settings.json)", "com.microsoft.VSCode",
             parseVSCodeSettings);
    }
    host(".gemini/antigravity/mcp_config.json", "Antigravity", "com.google.antigravity", serversUnder("mcpServers"));
    host(".gemini/config/mcp_config.json", "Antigravity", "com.google.antigravity", serversUnder("mcpServers"));

    Records records;
    std::vector<ScanState> states;
    states.reserve(results.size());
    for (auto& r : results) {
        for (auto& record : r.items) records.push_back(std::move(record));
        states.push_back(std::move(r.state));
    }
    return {std::move(records), ScanState::combine(states)};
}

}  // namespace quorrin
