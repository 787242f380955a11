#pragma once
// One detected AI app, with the MCP servers, browser extensions and TCC grants found for it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/PlistValue.hpp"

#include "Shared/Core/AIAppSignature.hpp"
#include "Shared/Core/BrowserExtensionRecord.hpp"
#include "Shared/Core/MCPServerRecord.hpp"
#include "Shared/Core/TCCRecord.hpp"

namespace quorrin {

struct AIAppRecord {
    AIAppSignature signature{};
    std::optional<std::string> detectedAtPath{};  // where the scan found the app on disk
    std::optional<std::string> version{};         // the app's version as read by the scan
    bool isRunning = false;
    std::string detectionMethodRaw{};  // "Bundle ID connu", "Scan du système de fichiers", ...
    std::vector<MCPServerRecord> mcpServers{};
    std::vector<BrowserExtensionRecord> browserExtensions{};  // only in records made for extensions
    std::vector<TCCRecord> tccPermissions{};

    // signature.bundleIdentifier
    const std::string& id() const { return signature.bundleIdentifier; }
    bool isInstalled() const { return detectedAtPath.has_value(); }

    bool operator==(const AIAppRecord&) const = default;
    std::size_t hashValue() const;

    nlohmann::json toJSON() const;
    static std::optional<AIAppRecord> fromJSON(const nlohmann::json& json);
    // The dictionary the daemon sends: the signature's fields beside the record's own (see
    // AIAppSignature and MCPServerRecord), and a record read from one (RecordFields:
    // forgiving); nothing when a needed field does not read.
    PlistValue::Dictionary dictionary() const;
    static std::optional<AIAppRecord> from(const PlistValue& dictionary);
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::AIAppRecord> {
    std::size_t operator()(const quorrin::AIAppRecord& v) const { return v.hashValue(); }
};
