// Desktop extensions: a manifest with the server's command line, and a settings file with
// the user's switch and option values that fill the command line's placeholders.
#include "Shared/Scan/JSONC.hpp"
#include "Shared/Scan/MCPConfigParser.hpp"

#include <algorithm>

namespace quorrin {

namespace {

constexpr std::string_view kDirnamePlaceholder = "${__dirname}";
constexpr std::string_view kUserConfigPrefix = "${user_config.";

// A present, non-null member; null counts as missing.
const nlohmann::json* present(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Reads an optional string member; a member of another type clears `ok`.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key, bool& ok) {
    const nlohmann::json* v = present(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return v->get<std::string>();
}

}  // namespace

std::optional<MCPConfigParser::ExtensionManifest> MCPConfigParser::ExtensionManifest::from(std::string_view bytes) {
    auto root = JSONC::parseStrict(bytes);
    if (!root || !root->is_object()) return std::nullopt;
    bool ok = true;
    ExtensionManifest m;
    auto name = optionalString(*root, "name", ok);
    if (!name) return std::nullopt;
    m.name = std::move(*name);
    m.displayName = optionalString(*root, "display_name", ok);
    const nlohmann::json* server = present(*root, "server");
    if (!server || !server->is_object()) return std::nullopt;
    m.serverType = optionalString(*server, "type", ok);
    m.entryPoint = optionalString(*server, "entry_point", ok);
    const nlohmann::json* config = present(*server, "mcp_config");
    if (!config || !config->is_object()) return std::nullopt;
    m.command = optionalString(*config, "command", ok);
    if (const nlohmann::json* args = present(*config, "args")) {
        if (!args->is_array()) return std::nullopt;
        std::vector<std::string> list;
        list.reserve(args->size());
        for (const auto& a : *args) {
            if (!a.is_string()) return std::nullopt;
            list.push_back(a.get<std::string>());
        }
        m.args = std::move(list);
    }
    if (const nlohmann::json* env = present(*config, "env")) {
        if (!env->is_object()) return std::nullopt;
        std::map<std::string, std::string> values;
        for (const auto& [k, v] : env->items()) {
            if (!v.is_string()) return std::nullopt;
            values.emplace(k, v.get<std::string>());
        }
        m.env = std::move(values);
    }
    if (!ok) return std::nullopt;
    return m;
}

MCPConfigParser::ExtensionSettings MCPConfigParser::ExtensionSettings::from(const std::optional<std::string_view>& bytes) {
    ExtensionSettings s;
    if (!bytes) return s;
    auto root = JSONC::parseStrict(*bytes);
    if (!root || !root->is_object()) return s;
    if (auto it = root->find("isEnabled"); it != root->end() && it->is_boolean()) s.isEnabled = it->get<bool>();
    if (auto it = root->find("userConfig"); it != root->end() && it->is_object()) {
        for (const auto& [k, v] : it->items()) s.userConfig.emplace(k, JSONValue::from(v));
    }
    return s;
}

MCPConfigParser::ExtensionParse MCPConfigParser::parseExtension(const std::optional<std::string_view>& manifestData,
                                                                const std::optional<std::string_view>& settingsData,
                                                                const std::string& dirname,
                                                                const std::string& configPath,
                                                                const std::string& sourceAppBundleId) {
    if (!manifestData) return ExtensionParse{ExtensionParse::Broken{}};
    auto manifest = ExtensionManifest::from(*manifestData);
    if (!manifest) return ExtensionParse{ExtensionParse::Broken{}};
    ExtensionSettings settings = ExtensionSettings::from(settingsData);
    if (!settings.isEnabled) return ExtensionParse{ExtensionParse::Disabled{manifest->name}};

    MCPServerRecord r;
    r.name = manifest->displayName.value_or(manifest->name);
    r.sourceAppBundleId = sourceAppBundleId;
    r.sourceConfigPath = configPath;
    r.transportRaw = "stdio (local)";
    r.command = manifest->command;  // as written: placeholders are not filled in the command
    // One budget of inserted bytes for the whole record (arguments, then environment).
    std::size_t budget = kMaxRecordGrowth;
    if (manifest->args) r.args = resolveTemplates(*manifest->args, dirname, settings.userConfig, &budget);
    if (manifest->env) {
        for (const auto& [k, v] : *manifest->env)
            r.env.emplace(k, resolveTemplate(v, dirname, settings.userConfig, &budget));
    }
    return ExtensionParse{std::move(r)};
}

std::string MCPConfigParser::resolveTemplate(std::string_view text, const std::string& dirname,
                                             const std::map<std::string, JSONValue>& userConfig, std::size_t* budget) {
    // Growth is bounded: once a value would take the text past its own cap or the record's
    // budget, the placeholders left stay as written.
    std::size_t allowed = std::min(kMaxTemplateGrowth, budget ? *budget : kMaxTemplateGrowth);
    std::size_t inserted = 0;
    auto fits = [&](std::size_t size) {
        if (size > allowed - inserted) return false;
        inserted += size;
        return true;
    };
    // 1. The extension's folder, in one left-to-right pass.
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0;;) {
        size_t hit = text.find(kDirnamePlaceholder, pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, hit - pos));
        if (fits(dirname.size()))
            out += dirname;
        else
            out += kDirnamePlaceholder;
        pos = hit + kDirnamePlaceholder.size();
    }
    // 2. Option values. Scanning resumes after each placeholder, so an inserted value that
    // holds a placeholder (even its own) stays plain text and is never expanded again.
    std::string result;
    result.reserve(out.size());
    size_t from = 0;
    for (;;) {
        size_t start = out.find(kUserConfigPrefix, from);
        if (start == std::string::npos) break;
        size_t close = out.find('}', start + kUserConfigPrefix.size());
        if (close == std::string::npos) break;  // an unclosed placeholder stays as written
        std::string name = out.substr(start + kUserConfigPrefix.size(), close - start - kUserConfigPrefix.size());
        result.append(out, from, start - from);
        if (auto it = userConfig.find(name); it != userConfig.end()) {
            std::string value = it->second.renderedScalar();
            if (fits(value.size()))
                result += value;
            else
                result.append(out, start, close + 1 - start);
        }
        from = close + 1;
    }
    result.append(out, from, std::string::npos);
    if (budget) *budget -= inserted;
    return result;
}

std::vector<std::string> MCPConfigParser::resolveTemplates(const std::vector<std::string>& texts,
                                                           const std::string& dirname,
                                                           const std::map<std::string, JSONValue>& userConfig,
                                                           std::size_t* budget) {
    std::size_t own = kMaxRecordGrowth;
    if (!budget) budget = &own;
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) {
        if (auto key = extractExactUserConfigKey(t)) {
            auto it = userConfig.find(*key);
            if (it != userConfig.end()) {
                auto values = it->second.renderedStrings();
                std::size_t size = 0;
                for (const auto& v : values) size += v.size();
                if (size > *budget) {
                    out.push_back(t);  // past the record's budget: left as written
                    continue;
                }
                *budget -= size;
                for (auto& v : values) out.push_back(std::move(v));
            }
            continue;
        }
        out.push_back(resolveTemplate(t, dirname, userConfig, budget));
    }
    return out;
}

std::optional<std::string> MCPConfigParser::extractExactUserConfigKey(std::string_view text) {
    if (text.size() <= kUserConfigPrefix.size() + 1) return std::nullopt;
    if (text.substr(0, kUserConfigPrefix.size()) != kUserConfigPrefix || text.back() != '}') return std::nullopt;
    return std::string(text.substr(kUserConfigPrefix.size(), text.size() - kUserConfigPrefix.size() - 1));
}

}  // namespace quorrin
