/*
 * Turns the daemon's records into plist dictionaries for XPC, with one overload per record type.
 * An app's dictionary nests those of its MCP servers, browser extensions and TCC permissions, so a
 * change to one of these overloads also changes what is sent inside an app. Optional values that
 * are absent leave their key out. MCP servers are masked first, whichever way they are reached.
 */
#include "daemon/Service/RecordSerialization.hpp"

namespace quorrin {

namespace {

PlistValue::Array texts(const std::vector<std::string>& values) {
    PlistValue::Array out;
    out.reserve(values.size());
    for (const auto& v : values) out.emplace_back(v);
    return out;
}

template <typename Record>
PlistValue::Array dictionaries(const std::vector<Record>& records) {
    PlistValue::Array out;
    out.reserve(records.size());
    // The overload is chosen by Record, so servers listed under an app pass through the masking
    // one too.
    for (const auto& r : records) out.emplace_back(asXPCDictionary(r));
    return out;
}

// An empty text is still written; only an absent value drops the key, so the receiver can tell the
// two apart.
void putOptional(PlistValue::Dictionary& d, const char* key, const std::optional<std::string>& value) {
    if (value) d.emplace(key, *value);
}

}  // namespace

PlistValue::Dictionary asXPCDictionary(const AIAppRecord& record) {
    const auto& s = record.signature;
    PlistValue::Dictionary d{
        {"bundleIdentifier", s.bundleIdentifier},
        {"name", s.name},
        {"vendor", s.vendor},
        {"kindRaw", s.kindRaw},
        {"categoryRaw", s.categoryRaw},
        {"iconSymbol", s.iconSymbol},
        {"defaultRiskLevelRaw", s.defaultRiskLevelRaw},
        {"isRunning", record.isRunning},
        {"detectionMethodRaw", record.detectionMethodRaw},
        {"mcpServers", dictionaries(record.mcpServers)},
        {"browserExtensions", dictionaries(record.browserExtensions)},
        {"tccPermissions", dictionaries(record.tccPermissions)},
    };
    putOptional(d, "detectedAtPath", record.detectedAtPath);
    putOptional(d, "version", record.version);
    return d;
}

PlistValue::Dictionary asXPCDictionary(const ActivityEventRecord& record) {
    PlistValue::Dictionary d{
        {"timestampEpoch", record.timestamp},
        {"appName", record.appName},
        {"appIconSymbol", record.appIconSymbol},
        {"bundleIdentifier", record.bundleIdentifier},
        {"kindRaw", record.kindRaw},
        {"target", record.target},
        {"severityRaw", record.severityRaw},
    };
    putOptional(d, "details", record.details);
    // A reader must expect this key and the next to be missing: origin is sent only when
    // originWritten() says so.
    if (record.facts) d.emplace("facts", PlistValue(record.facts->dictionary()));
    if (record.originWritten()) d.emplace("origin", PlistValue(ActivityEventRecord::rawValue(record.origin)));
    return d;
}

PlistValue::Dictionary asXPCDictionary(const MCPServerRecord& original) {
    // Credentials never leave the daemon: environment values, and those written into the
    // command line or the address.
    const MCPServerRecord record = original.masked();
    // Everything from here on reads record, the masked copy; taking a field from original would
    // send it unmasked. The names of the environment variables stay readable, only their values
    // are masked.
    PlistValue::Dictionary env;
    for (const auto& [name, masked] : record.env) env.emplace(name, masked);
    PlistValue::Dictionary d{
        {"name", record.name},
        {"sourceAppBundleId", record.sourceAppBundleId},
        {"sourceConfigPath", record.sourceConfigPath},
        {"transportRaw", record.transportRaw},
        {"args", texts(record.args)},
        {"env", std::move(env)},
    };
    putOptional(d, "command", record.command);
    putOptional(d, "url", record.url);
    return d;
}

PlistValue::Dictionary asXPCDictionary(const BrowserExtensionRecord& record) {
    PlistValue::Dictionary d{
        {"extensionId", record.extensionId},
        {"name", record.name},
        {"browserId", record.browserId},
        {"browserDisplayName", record.browserDisplayName},
        {"manifestPath", record.manifestPath},
        {"aiKeywords", texts(record.aiKeywords)},
    };
    putOptional(d, "version", record.version);
    // Empty lists drop their key from here on, while an empty aiKeywords above is sent as an empty
    // array.
    if (!record.profiles.empty()) d.emplace("profiles", texts(record.profiles));
    if (!record.hostPermissions.empty()) d.emplace("hostPermissions", texts(record.hostPermissions));
    if (!record.permissions.empty()) d.emplace("permissions", texts(record.permissions));
    return d;
}

PlistValue::Dictionary asXPCDictionary(const TCCRecord& record) {
    PlistValue::Dictionary d{
        {"service", record.service},
        {"bundleIdentifier", record.bundleIdentifier},
        {"authValueRaw", record.authValueRaw},
    };
    // putOptional takes only texts, so this value is handled here; when it is not known the key is
    // missing rather than 0.
    if (record.lastModifiedEpoch) d.emplace("lastModifiedEpoch", *record.lastModifiedEpoch);
    return d;
}

}  // namespace quorrin
