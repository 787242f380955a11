#include "Shared/Core/BrowserExtensionRecord.hpp"

#include <nlohmann/json.hpp>

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/JSONFields.hpp"

namespace quorrin {

std::string BrowserExtensionRecord::id() const { return browserId + "|" + extensionId; }

std::size_t BrowserExtensionRecord::hashValue() const {
    return hashFields(extensionId, name, version, browserId, browserDisplayName, manifestPath, aiKeywords, profiles,
                      hostPermissions, permissions, author);
}

nlohmann::json BrowserExtensionRecord::toJSON() const {
    nlohmann::json j{
        {"extensionId", extensionId},
        {"name", name},
        {"browserId", browserId},
        {"browserDisplayName", browserDisplayName},
        {"manifestPath", manifestPath},
        {"aiKeywords", aiKeywords},
    };
    json_fields::putOptional(j, "version", version);
    if (!profiles.empty()) j["profiles"] = profiles;
    if (!hostPermissions.empty()) j["hostPermissions"] = hostPermissions;
    if (!permissions.empty()) j["permissions"] = permissions;
    json_fields::putOptional(j, "author", author);
    return j;
}

std::optional<BrowserExtensionRecord> BrowserExtensionRecord::fromJSON(const nlohmann::json& json) {
    json_fields::Reader r(json);
    BrowserExtensionRecord v{
        .extensionId = r.string("extensionId"),
        .name = r.string("name"),
        .version = r.optionalString("version"),
        .browserId = r.string("browserId"),
        .browserDisplayName = r.string("browserDisplayName"),
        .manifestPath = r.string("manifestPath"),
        .aiKeywords = r.strings("aiKeywords"),
    };
    if (json.is_object() && json.contains("profiles")) v.profiles = r.strings("profiles");
    if (json.is_object() && json.contains("hostPermissions")) v.hostPermissions = r.strings("hostPermissions");
    if (json.is_object() && json.contains("permissions")) v.permissions = r.strings("permissions");
    v.author = r.optionalString("author");
    if (!r.ok()) return std::nullopt;
    return v;
}

}  // namespace quorrin
