#pragma once
// A detected AI app with its MCP servers, AI browser extensions and privacy permissions.
// Built from the daemon's records or taken from the demonstration data; never stored.
#include <string>
#include <vector>

#include "Shared/Core/Hashing.hpp"
#include "app/Models/AIAppEnums.hpp"
#include "app/Models/MCPServer.hpp"
#include "app/Models/TCCPermission.hpp"
#include "app/Models/UUID.hpp"

namespace quorrin {

struct BrowserExtension {
    UUID id;
    std::string name;
    std::string browser;  // the browser's display name ("Google Chrome", "Brave Browser (Flatpak)")
    bool enabled = false;
    // The browser's powers it asks for ("tabs", "scripting"), as its manifest writes them.
    std::vector<std::string> permissions;
    // The sites it may reach ("<all_urls>", "https://*/*"), as its manifest writes them.
    std::vector<std::string> hostPermissions;
    // The browser's profiles that hold it, as the browser names them; the folder's own
    // name ("Default", "Profile 1") where the browser names none.
    std::vector<std::string> profiles;
    std::string version;  // the manifest's, or empty

    bool operator==(const BrowserExtension&) const = default;
};

struct AIApp {
    using Kind = AIAppKind;
    using Category = AIAppCategory;
    using RiskLevel = AIAppRiskLevel;
    using DetectionMethod = AIAppDetectionMethod;

    std::string name;
    std::string vendor;
    std::string bundleIdentifier;
    Kind kind = Kind::desktopApp;
    Category category = Category::productivity;
    std::string version;
    double installedAt = 0;  // seconds since 1970
    bool isRunning = false;
    std::string iconSymbol;
    std::vector<TCCPermission> permissions;
    std::vector<MCPServer> mcpServers;
    std::vector<BrowserExtension> browserExtensions;
    RiskLevel riskLevel = RiskLevel::medium;
    DetectionMethod detectionMethod = DetectionMethod::bundleIdMatch;
    bool isHidden = false;
    // Where the scan found it on disk (a desktop entry, a program, an AppImage, a settings
    // folder, an MCP file, an extension's manifest); empty when not found.
    std::string detectedAtPath;

    // bundleIdentifier|kind|name, nothing escaped. Takes no part in equality.
    std::string id() const;
    // Only its configuration was found (a settings folder, an MCP configuration): the app
    // itself was not found installed.
    bool isConfigurationOnly() const {
        return detectionMethod == DetectionMethod::configurationFound || detectionMethod == DetectionMethod::mcpConfig;
    }
    // Found installed: neither configuration alone nor only seen running.
    bool isFoundInstalled() const {
        return !isConfigurationOnly() && detectionMethod != DetectionMethod::seenRunning;
    }
    // An extension of a browser found in a browser profile, not an app of this computer.
    bool isBrowserExtension() const { return detectionMethod == DetectionMethod::browserManifest; }

    bool operator==(const AIApp&) const = default;
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::BrowserExtension> {
    std::size_t operator()(const quorrin::BrowserExtension& e) const {
        return quorrin::hashFields(e.id, e.name, e.browser, e.enabled, e.permissions, e.hostPermissions, e.profiles,
                                  e.version);
    }
};

template <>
struct std::hash<quorrin::AIApp> {
    std::size_t operator()(const quorrin::AIApp& a) const {
        return quorrin::hashFields(a.name, a.vendor, a.bundleIdentifier, a.kind, a.category, a.version,
                                   a.installedAt, a.isRunning, a.iconSymbol, a.permissions, a.mcpServers,
                                   a.browserExtensions, a.riskLevel, a.detectionMethod, a.isHidden, a.detectedAtPath);
    }
};
