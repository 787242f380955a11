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

namespace {

using JSONValue = MCPConfigParser::JSONValue;

// What one option renders to, measured without building it: its strings and their bytes.
struct Measure {
    std::size_t strings = 0;
    std::size_t bytes = 0;
    // renderedScalar's length: the strings joined with one space.
    std::size_t scalarBytes() const { return bytes + (strings > 0 ? strings - 1 : 0); }
};

void measure(const JSONValue& v, Measure& m) {
    using Kind = JSONValue::Kind;
    switch (v.kind) {
        case Kind::string: ++m.strings, m.bytes += v.string.size(); break;
        case Kind::boolean: ++m.strings, m.bytes += v.boolean ? 4 : 5; break;
        case Kind::number: ++m.strings, m.bytes += v.renderedScalar().size(); break;
        case Kind::array:
            for (const auto& e : v.array) measure(e, m);
            break;
        case Kind::object:
        case Kind::null: break;
    }
}

// The placeholders of one record, filled within its bounds. Each option is measured once
// and rendered only when it fits, so a manifest that names one option many times costs
// its own length, whatever the option holds.
class Expansion {
public:
    Expansion(const std::string& dirname, const std::map<std::string, JSONValue>& userConfig)
        : dirname_(dirname), userConfig_(userConfig) {}

    // False once a bound left a placeholder as written or dropped a value.
    bool complete() const { return complete_; }

    // One more argument or environment entry; false (and nothing is to be added) past the cap.
    bool takeValue() {
        if (values_ == 0) {
            complete_ = false;
            return false;
        }
        --values_;
        return true;
    }

    std::string text(std::string_view text) {
        // Growth of this text: at most its own cap and what the record has left.
        std::size_t allowed = std::min(MCPConfigParser::kMaxTemplateGrowth, bytes_);
        std::size_t inserted = 0;
        auto fits = [&](std::size_t size) {
            if (size > allowed - inserted) {
                complete_ = false;
                return false;
            }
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
            if (fits(dirname_.size()))
                out += dirname_;
            else
                out += kDirnamePlaceholder;
            pos = hit + kDirnamePlaceholder.size();
        }
        // 2. Option values. Scanning resumes after each placeholder, so an inserted value
        // that holds a placeholder (even its own) stays plain text and is never expanded again.
        std::string result;
        result.reserve(out.size());
        size_t from = 0;
        for (;;) {
            size_t start = out.find(kUserConfigPrefix, from);
            if (start == std::string::npos) break;
            size_t close = out.find('}', start + kUserConfigPrefix.size());
            if (close == std::string::npos) break;  // an unclosed placeholder stays as written
            std::string_view name(out.data() + start + kUserConfigPrefix.size(), close - start - kUserConfigPrefix.size());
            result.append(out, from, start - from);
            if (Option* option = find(name)) {
                if (fits(option->measure.scalarBytes()))
                    result += scalar(*option);
                else
                    result.append(out, start, close + 1 - start);
            }
            from = close + 1;
        }
        result.append(out, from, std::string::npos);
        bytes_ -= inserted;
        return result;
    }

    void arguments(const std::vector<std::string>& texts, std::vector<std::string>& out) {
        out.reserve(std::min(texts.size(), values_));
        for (const auto& t : texts) {
            auto key = MCPConfigParser::extractExactUserConfigKey(t);
            if (!key) {
                if (!takeValue()) return;
                out.push_back(text(t));
                continue;
            }
            Option* option = find(*key);
            if (!option) continue;  // not set: the element disappears
            const Measure& m = option->measure;
            if (m.strings > values_ || m.bytes > bytes_) {
                // Past the record's bounds: left as written.
                complete_ = false;
                if (!takeValue()) return;
                out.push_back(t);
                continue;
            }
            values_ -= m.strings;
            bytes_ -= m.bytes;
            if (m.strings == 0) continue;
            if (!option->strings) option->strings = option->value->renderedStrings();
            out.insert(out.end(), option->strings->begin(), option->strings->end());
        }
    }

private:
    struct Option {
        const JSONValue* value = nullptr;
        Measure measure;
        // Rendered once, when first inserted (so within the record's bounds).
        std::optional<std::string> scalar;
        std::optional<std::vector<std::string>> strings;
    };

    Option* find(std::string_view name) {
        if (auto it = options_.find(name); it != options_.end()) return &it->second;
        auto it = userConfig_.find(std::string(name));
        if (it == userConfig_.end()) return nullptr;
        Option option{&it->second, {}, std::nullopt, std::nullopt};
        measure(it->second, option.measure);
        return &options_.emplace(std::string(name), std::move(option)).first->second;
    }
    static const std::string& scalar(Option& option) {
        if (!option.scalar) option.scalar = option.value->renderedScalar();
        return *option.scalar;
    }

    const std::string& dirname_;
    const std::map<std::string, JSONValue>& userConfig_;
    std::map<std::string, Option, std::less<>> options_;
    std::size_t bytes_ = MCPConfigParser::kMaxRecordGrowth;
    std::size_t values_ = MCPConfigParser::kMaxRecordValues;
    bool complete_ = true;
};

}  // namespace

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
    // One set of bounds for the whole record (arguments, then environment).
    Expansion expansion(dirname, settings.userConfig);
    if (manifest->args) expansion.arguments(*manifest->args, r.args);
    if (manifest->env) {
        for (const auto& [k, v] : *manifest->env) {
            if (!expansion.takeValue()) break;
            r.env.emplace(k, expansion.text(v));
        }
    }
    const bool complete = expansion.complete();
    return ExtensionParse{std::move(r), complete};
}

std::string MCPConfigParser::resolveTemplate(std::string_view text, const std::string& dirname,
                                             const std::map<std::string, JSONValue>& userConfig) {
    return Expansion(dirname, userConfig).text(text);
}

std::vector<std::string> MCPConfigParser::resolveTemplates(const std::vector<std::string>& texts,
                                                           const std::string& dirname,
                                                           const std::map<std::string, JSONValue>& userConfig) {
    std::vector<std::string> out;
    Expansion(dirname, userConfig).arguments(texts, out);
    return out;
}

std::optional<std::string> MCPConfigParser::extractExactUserConfigKey(std::string_view text) {
    if (text.size() <= kUserConfigPrefix.size() + 1) return std::nullopt;
    if (text.substr(0, kUserConfigPrefix.size()) != kUserConfigPrefix || text.back() != '}') return std::nullopt;
    return std::string(text.substr(kUserConfigPrefix.size(), text.size() - kUserConfigPrefix.size() - 1));
}

}  // namespace quorrin
