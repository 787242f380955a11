#pragma once
// The MCP servers configured for AI tools, read from each tool's own configuration files
// below the home folder (Claude Desktop's and VS Code's configuration folders, VS Code's
// settings.json as well). Read-only; every source ends complete or partial with its reason,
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

    // The sources in order (ten on a Mac); records in source order, states combined.
    static ScanResult<std::vector<MCPServerRecord>> scanAll(const ScanEnvironment& env);

    // Claude Desktop's folder: "~/Library/Application Support/Claude" on a Mac,
    // "$XDG_CONFIG_HOME/Claude" on Linux.
    static std::string claudeDesktopFolder(const ScanEnvironment& env);
    static std::string claudeLegacyConfigPath(const ScanEnvironment& env);
    static std::string claudeExtensionsDir(const ScanEnvironment& env);
    static std::string claudeExtensionsSettingsDir(const ScanEnvironment& env);

    // A VS Code "User" folder and the label its files go by in the log and the reasons.
    struct EditorPlace {
        std::string userFolder;
        std::string label;
    };
    // Mac: Code's. Linux: VS Code, Insiders, VSCodium and their Flatpak forms.
    static std::vector<EditorPlace> vsCodePlaces(const ScanEnvironment& env);
};

}  // namespace quorrin
