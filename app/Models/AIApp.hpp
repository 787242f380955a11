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
    std::string browser;  // the browser's display name
    bool enabled = false;
    std::vector<std::string> permissions;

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

    bool operator==(const AIApp&) const = default;
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::BrowserExtension> {
    std::size_t operator()(const quorrin::BrowserExtension& e) const {
        return quorrin::hashFields(e.id, e.name, e.browser, e.enabled, e.permissions);
    }
};

template <>
struct std::hash<quorrin::AIApp> {
    std::size_t operator()(const quorrin::AIApp& a) const {
        return quorrin::hashFields(a.name, a.vendor, a.bundleIdentifier, a.kind, a.category, a.version,
                                   a.installedAt, a.isRunning, a.iconSymbol, a.permissions, a.mcpServers,
                                   a.browserExtensions, a.riskLevel, a.detectionMethod, a.isHidden);
    }
};
