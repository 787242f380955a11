#pragma once
// The daemon's whole inventory in one call: one record per catalogue app (found or not,
// with its MCP servers and TCC grants), then one browser-agent record per distinct AI
// browser extension, and the completeness of the three scanned sources.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Core/AIAppRecord.hpp"
#include "Shared/Core/BrowserExtensionRecord.hpp"
#include "Shared/Scan/ScanEnvironment.hpp"
#include "Shared/Scan/ScanState.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

struct ScanReport {
    std::vector<AIAppRecord> records;
    // tcc (unavailable: Linux keeps no privacy grants), browserExtensions, mcp and apps
    // (the folders apps are kept in).
    std::map<ScanSource, ScanState> states;
    bool operator==(const ScanReport&) const = default;
};

// What the daemon's service asks of a scanner.
class AIAppScanner {
public:
    virtual ~AIAppScanner() = default;
    virtual std::string identifier() const = 0;
    virtual std::vector<AIAppRecord> scan() = 0;
};

class RealAppScanner final : public AIAppScanner {
public:
    explicit RealAppScanner(ScanEnvironment env = ScanEnvironment::live());

    std::string identifier() const override { return "RealAppScanner"; }
    // The records of scanReport(), states dropped.
    std::vector<AIAppRecord> scan() override;
    // Reads everything again from the disk; never fails (trouble is logged or in `states`).
    ScanReport scanReport() const;

    const ScanEnvironment& environment() const { return env_; }
    const Logger& logger() const;

    struct DiscoveredApp {
        std::string bundleId;
        std::optional<std::string> version;
        std::string path;  // the app bundle, or the configuration folder that revealed the app
        // Only a settings folder revealed the app: its program was not found.
        bool configurationOnly = false;
        bool operator==(const DiscoveredApp&) const = default;
    };
    // Desktop entries, programs and AppImages of the catalogue, then catalogue apps revealed
    // by their settings folders (LinuxAppDiscovery).
    // `unreadable` (when given) receives the app folders that exist but could not be read.
    static std::map<std::string, DiscoveredApp> discoverInstalledApps(const ScanEnvironment& env, const Logger& logger,
                                                                      std::vector<std::string>* unreadable = nullptr);

    // The maker of an extension, from its first occurrence: its manifest's author, else the
    // catalogue's maker of its identifier, else "—". Never guessed from its words: a
    // description names every model a client offers.
    static std::string extensionMaker(const BrowserExtensionRecord& first);
    // One agent record per extension identifier, in order of first occurrence, listing
    // every occurrence.
    static std::vector<AIAppRecord> makeVirtualBrowserExtensionRecords(std::vector<BrowserExtensionRecord> items);

private:
    ScanEnvironment env_;
};

}  // namespace quorrin
