#include "Shared/Core/AIAppRecord.hpp"

#include <nlohmann/json.hpp>

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/JSONFields.hpp"

namespace quorrin {

std::size_t AIAppRecord::hashValue() const {
    return hashFields(signature, detectedAtPath, version, isRunning, detectionMethodRaw, mcpServers,
                      browserExtensions, tccPermissions);
}

namespace {
template <typename T>
nlohmann::json arrayOf(const std::vector<T>& items) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& item : items) a.push_back(item.toJSON());
    return a;
}
}  // namespace

nlohmann::json AIAppRecord::toJSON() const {
    nlohmann::json j = nlohmann::json::object();
    j["signature"] = signature.toJSON();
    json_fields::putOptional(j, "detectedAtPath", detectedAtPath);
    json_fields::putOptional(j, "version", version);
    j["isRunning"] = isRunning;
    j["detectionMethodRaw"] = detectionMethodRaw;
    j["mcpServers"] = arrayOf(mcpServers);
    j["browserExtensions"] = arrayOf(browserExtensions);
    j["tccPermissions"] = arrayOf(tccPermissions);
    return j;
}

std::optional<AIAppRecord> AIAppRecord::fromJSON(const nlohmann::json& json) {
    json_fields::Reader r(json);
    AIAppRecord v{
        .signature = r.record<AIAppSignature>("signature"),
        .detectedAtPath = r.optionalString("detectedAtPath"),
        .version = r.optionalString("version"),
        .isRunning = r.boolean("isRunning"),
        .detectionMethodRaw = r.string("detectionMethodRaw"),
        .mcpServers = r.records<MCPServerRecord>("mcpServers"),
        .browserExtensions = r.records<BrowserExtensionRecord>("browserExtensions"),
        .tccPermissions = r.records<TCCRecord>("tccPermissions"),
    };
    if (!r.ok()) return std::nullopt;
    return v;
}

}  // namespace quorrin
