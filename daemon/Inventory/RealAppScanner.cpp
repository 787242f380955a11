/*
 * Builds the daemon's inventory by merging what several scanners found into one list of app
 * records. scanReport first gathers installed apps, running programs and MCP servers, keyed by
 * bundle identifier, then walks the catalogue once and fills one record per entry from them.
 * Browser extensions become extra records, grouped by extension identifier and appended after the
 * catalogue's. Where sources differ on how an app was detected, the order of the steps decides
 * which path and method stay. The scanner keeps only its environment, so each call starts afresh.
 */
#include "daemon/Inventory/RealAppScanner.hpp"


#include <algorithm>
#include <set>
#include <unordered_map>

#include "Shared/Core/AIToolCatalog.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"
#include "Shared/Core/TextServices.hpp"
#include "daemon/Inventory/AIKeywordMatcher.hpp"
#include "daemon/Inventory/BrowserExtensionScanner.hpp"
#include "daemon/Inventory/LinuxAppDiscovery.hpp"
#include "daemon/Inventory/MCPConfigScanner.hpp"
#include "daemon/Inventory/ScannerLogs.hpp"

namespace quorrin {

namespace {

// These texts go into detectionMethodRaw. scanReport also compares against this one: an app found
// on disk keeps its path and method whatever else is seen.
constexpr const char* kFoundOnDisk = "Scan du système de fichiers";
constexpr const char* kKnownBundleId = "Bundle ID connu";
constexpr const char* kExtensionManifest = "Manifest d'extension";
constexpr const char* kMCPConfig = "Config MCP";
constexpr const char* kConfigurationFound = "Configuration trouvée";
constexpr const char* kSeenRunning = "Vu en cours d'exécution";

}  // namespace

RealAppScanner::RealAppScanner(ScanEnvironment env) : env_(std::move(env)) {}

const Logger& RealAppScanner::logger() const { return ScannerLogs::scanner(); }

std::vector<AIAppRecord> RealAppScanner::scan() { return scanReport().records; }

// Copies the discovery's results into this class's own type, key by key. The list of unreadable
// folders replaces what the caller's vector held, and is dropped when no vector is given.
std::map<std::string, RealAppScanner::DiscoveredApp> RealAppScanner::discoverInstalledApps(
    const ScanEnvironment& env, const Logger& logger, std::vector<std::string>* unreadable) {
    std::map<std::string, DiscoveredApp> apps;
    auto discovery = LinuxAppDiscovery::discover(env, logger);
    for (auto& [id, app] : discovery.apps)
        apps.emplace(id, DiscoveredApp{app.bundleId, app.version, app.path, app.configurationOnly});
    if (unreadable) *unreadable = std::move(discovery.unreadableFolders);
    return apps;
}

std::string RealAppScanner::extensionMaker(const BrowserExtensionRecord& first) {
    if (first.author) return *first.author;
    if (auto maker = AIToolCatalog::extensionMaker(first.extensionId)) return std::string(*maker);
    return "—";
}

// Groups the items in one pass. For identifiers A, B, A the map gives A position 0 and B position
// 1, and the third item joins agent 0: two agents result, the first with two occurrences.
std::vector<AIAppRecord> RealAppScanner::makeVirtualBrowserExtensionRecords(std::vector<BrowserExtensionRecord> items) {
    std::vector<AIAppRecord> agents;
    // Holds positions in agents rather than pointers, since agents grows during the loop and may
    // move its elements.
    std::unordered_map<std::string, size_t> agentOf;
    for (auto& item : items) {
        auto [it, inserted] = agentOf.try_emplace(item.extensionId, agents.size());
        if (inserted) {
            // The first occurrence names the agent.
            AIAppRecord agent;
            agent.signature = AIAppSignature{"browser-extension:" + item.extensionId,
                                             item.name,
                                             extensionMaker(item),
                                             "Agent navigateur",
                                             "Agent navigateur",
                                             "puzzlepiece.extension.fill",
                                             "Modéré",
                                             {}};
            agent.detectedAtPath = item.manifestPath;
            // Version and path are those of the first occurrence, even where another browser holds
            // a different version.
            agent.version = item.version;
            agent.isRunning = false;
            agent.detectionMethodRaw = kExtensionManifest;
            agents.push_back(std::move(agent));
        }
        // Last in the loop body, because the move empties the item and the new agent above copies
        // its name, version and path from it.
        agents[it->second].browserExtensions.push_back(std::move(item));
    }
    return agents;
}

ScanReport RealAppScanner::scanReport() const {
    const Logger& log = logger();
    const auto& catalogue = AIAppCatalog::entries();
    log.notice("[scanner] scan() start (catalogue v{}, {} signatures connues)",
               {pub(AIAppCatalog::version), pub(catalogue.size())});

    std::vector<std::string> unreadableAppFolders;
    auto discovered = discoverInstalledApps(env_, log, &unreadableAppFolders);
    // Either hook of the environment may be unset, which reads as nothing running.
    std::set<std::string> running = env_.runningBundleIdentifiers ? env_.runningBundleIdentifiers() : std::set<std::string>{};
    const std::map<std::string, std::string> runningPrograms =
        env_.runningPrograms ? env_.runningPrograms() : std::map<std::string, std::string>{};
    // A program known by its path counts as running too, so isRunning is true when either hook
    // reports the identifier.
    for (const auto& [id, program] : runningPrograms) running.insert(id);

    auto mcp = MCPConfigScanner::scanAll(env_);
    // Servers are filed by owner so that the catalogue loop can pick them up. An owner that is no
    // catalogue entry gets no record, so the identifiers used in MCPConfigScanner have to match
    // the catalogue's.
    std::unordered_map<std::string, std::vector<MCPServerRecord>> serversByApp;
    for (auto& server : mcp.items) {
        std::string owner = server.sourceAppBundleId;
        serversByApp[owner].push_back(std::move(server));
    }

    // A Linux desktop keeps no privacy grants of apps: that source is unavailable, nothing
    // probed, and no record has any.
    const ScanState tcc = ScanState::unavailable(ScanLimit::tccNotOffered);

    ScanReport report;
    report.records.reserve(catalogue.size());
    // Later steps may replace the path and method set by earlier ones. A tool known only by
    // "/home/ana/.cursor/mcp.json" gets that path and "Config MCP"; if it is also seen running
    // from "/opt/x/cursor", the last step puts that program and "Vu en cours d'exécution" in their
    // place, and the servers stay.
    for (const auto& entry : catalogue) {
        AIAppRecord record;
        record.signature = entry;
        if (auto found = discovered.find(entry.bundleIdentifier); found != discovered.end()) {
            record.detectedAtPath = found->second.path;
            record.version = found->second.version;
            record.detectionMethodRaw = found->second.configurationOnly ? kConfigurationFound : kFoundOnDisk;
        } else {
            // Default for an entry that discovery did not find; the record is kept even if nothing
            // later gives it a path.
            record.detectionMethodRaw = kKnownBundleId;
        }
        record.isRunning = running.contains(entry.bundleIdentifier);
        // Each identifier appears once in the catalogue, so its lists can be moved out.
        if (auto s = serversByApp.find(entry.bundleIdentifier); s != serversByApp.end()) {
            record.mcpServers = std::move(s->second);
            // Its configuration was read: the tool is on this computer even where its program
            // is not found, and its servers (a database's address, a key) must be listed.
            if (!record.detectedAtPath && !record.mcpServers.empty()) {
                record.detectedAtPath = record.mcpServers.front().sourceConfigPath;
                record.detectionMethodRaw = kMCPConfig;
            }
        }
        // Seen running though installed nowhere the scan looks (a program started from a
        // folder of its own): it is on this computer, known by the program it runs.
        if (auto program = runningPrograms.find(entry.bundleIdentifier);
            program != runningPrograms.end() && record.detectionMethodRaw != kFoundOnDisk) {
            record.detectedAtPath = program->second;
            record.detectionMethodRaw = kSeenRunning;
        }
        report.records.push_back(std::move(record));
    }

    // Counted before the browser agents are appended, so the totals cover the catalogue's apps.
    // Installed here means having a path, which includes tools known just by their settings.
    long installed = 0, runningCount = 0, servers = 0, grants = 0;
    for (const auto& r : report.records) {
        if (r.detectedAtPath) ++installed;
        if (r.isRunning) ++runningCount;
        servers += static_cast<long>(r.mcpServers.size());
        grants += static_cast<long>(r.tccPermissions.size());
    }
    log.notice("[scanner] scan() done ({} records, {} installées, {} en cours d'exécution, {} serveurs MCP, {} permissions TCC)",
               {pub(report.records.size()), pub(installed), pub(runningCount), pub(servers), pub(grants)});

    auto browser = BrowserExtensionScanner::scanAll(env_);
    // Taken now because the items are moved away on the next line.
    const size_t occurrences = browser.items.size();
    auto agents = makeVirtualBrowserExtensionRecords(std::move(browser.items));
    if (!agents.empty()) {
        log.notice("[scanner] extensions IA navigateur : {} occurrence(s) regroupée(s) en {} extension(s) unique(s)",
                   {pub(occurrences), pub(agents.size())});
        for (const auto& agent : agents) {
            std::string browsers;
            for (const auto& occurrence : agent.browserExtensions) {
                if (!browsers.empty()) browsers += ", ";
                browsers += occurrence.browserDisplayName;
            }
            log.notice("[scanner]    └─ {}{} dans [{}]",
                       {pub(agent.signature.name), pub(agent.version ? " v" + *agent.version : std::string()),
                        pub(browsers)});
        }
    }

    for (const auto& r : report.records) {
        if (!r.detectedAtPath) continue;
        log.notice("[scanner] détectée: {} ({}){}{}{}{}",
                   {pub(r.signature.name), pub(r.signature.bundleIdentifier),
                    pub(r.version ? " v" + *r.version : std::string()),
                    pub(r.isRunning ? std::string(" · en cours d'exécution") : std::string()),
                    pub(r.mcpServers.empty() ? std::string() : fmt::format(" · {} MCP", r.mcpServers.size())),
                    pub(r.tccPermissions.empty() ? std::string() : fmt::format(" · {} TCC", r.tccPermissions.size()))});
        // Never the URL or the arguments themselves: they may carry access tokens.
        for (const auto& server : r.mcpServers)
            log.notice("[scanner]    └─ MCP {} [{}]: {}", {pub(server.name), pub(server.transportRaw), pub(server.logSummary())});
        for (const auto& grant : r.tccPermissions)
            log.notice("[scanner]    └─ TCC {} (auth={})", {pub(grant.service), pub(grant.authValueRaw)});
    }

    report.records.reserve(report.records.size() + agents.size());
    // Appended only after the log loops: the loop over detected apps is meant for the catalogue's
    // records, and these moves empty the agents.
    for (auto& agent : agents) report.records.push_back(std::move(agent));
    // Only the items of browser and mcp were moved out above; their states are still intact.
    report.states = {{ScanSource::tcc, tcc},
                     {ScanSource::browserExtensions, browser.state},
                     {ScanSource::mcp, mcp.state}};
    // A folder of apps that could not be read may hide an installed app: the walk is not
    // complete then, and says which folders.
    std::string folders;
    // Joins the folders with commas: "/a" and "/b" give "/a, /b". An empty result doubles as the
    // sign that no folder was unreadable.
    for (const auto& f : unreadableAppFolders) folders += (folders.empty() ? "" : ", ") + f;
    report.states.emplace(ScanSource::apps, folders.empty() ? ScanState::complete()
                                                            : ScanState::partial("Dossiers illisibles : " + folders));
    return report;
}

}  // namespace quorrin
