#pragma once
// The MCP servers configured for AI tools, read from each tool's own configuration files
// below the home folder. Read-only; every source ends complete or partial with its reason,
// and one unreadable source never stops the others.
#include <string>
#include <vector>

#include "Shared/Core/MCPServerRecord.hpp"
#include "Shared/Scan/ScanEnvironment.hpp"
#include "Shared/Scan/ScanState.hpp"

namespace quorrin {

class MCPConfigScanner {
public:
    MCPConfigScanner() = delete;

    // The ten sources in order; records in source order, states combined.
    static ScanResult<std::vector<MCPServerRecord>> scanAll(const ScanEnvironment& env);

    static std::string claudeLegacyConfigPath(const ScanEnvironment& env);
    static std::string claudeExtensionsDir(const ScanEnvironment& env);
    static std::string claudeExtensionsSettingsDir(const ScanEnvironment& env);
};

}  // namespace quorrin
