/*
 * Turns the JSON settings of AI tools into MCPServerRecord values. JSONC::object first yields the
 * top-level object, records() then walks one container of named servers, and each entry passes
 * through LegacyServerEntry::from and toRecord. Members of an unexpected type count as missing, so
 * a malformed entry costs only itself or one of its fields, while a text without a top-level
 * object gives no result at all. JSONValue serves to write env values that are not strings as
 * text.
 */
#include "Shared/Scan/MCPConfigParser.hpp"

#include <cmath>

#include <fmt/format.h>

#include "Shared/Scan/FileProbe.hpp"
#include "Shared/Scan/JSONC.hpp"
#include "Shared/Scan/ScanText.hpp"

namespace quorrin {

namespace {

// The pointer leads into the caller's JSON tree and is valid only while that tree lives unchanged.
// Null stands both for a missing key and for a value that is not an object.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* stringMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json* v = member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The upper bound is exclusive because 2^63 does not fit a long long, and converting it would be
// undefined. 8080.0 prints as "8080" and 0.5 as "0.5".
std::string renderNumber(double d) {
    // Integral values within the signed 64-bit range print as integers ("8080", "-2").
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return fmt::format("{}", static_cast<long long>(d));
    }
    return fmt::format("{}", d);  // shortest text that reads back as the same double
}

// Appends depth first, so nested arrays come out flat: ["a", [1, true], null] adds "a", "1" and
// "true". Objects and nulls add nothing.
void render(const MCPConfigParser::JSONValue& v, std::vector<std::string>& out) {
    using Kind = MCPConfigParser::JSONValue::Kind;
    switch (v.kind) {
        case Kind::string: out.push_back(v.string); break;
        case Kind::boolean: out.push_back(v.boolean ? "true" : "false"); break;
        case Kind::number: out.push_back(renderNumber(v.number)); break;
        case Kind::array:
            for (const auto& e : v.array) render(e, out);
            break;
        case Kind::object:
        case Kind::null: break;
    }
}

}  // namespace

// ---- JSONValue ----

MCPConfigParser::JSONValue MCPConfigParser::JSONValue::from(const nlohmann::json& json) {
    JSONValue v;
    switch (json.type()) {
        case nlohmann::json::value_t::string:
            v.kind = Kind::string;
            v.string = json.get_ref<const std::string&>();
            break;
        case nlohmann::json::value_t::boolean:
            v.kind = Kind::boolean;
            v.boolean = json.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            v.kind = Kind::number;
            // All three number kinds are held as double, so integers are sure to be exact only up
            // to 2^53.
            v.number = json.get<double>();
            break;
        case nlohmann::json::value_t::array:
            v.kind = Kind::array;
            v.array.reserve(json.size());
            // Recurses once per nesting level; for documents that came through JSONC::object the
            // depth is bounded by JSONC::maxDepth.
            for (const auto& e : json) v.array.push_back(from(e));
            break;
        case nlohmann::json::value_t::object:
            v.kind = Kind::object;
            for (const auto& [k, e] : json.items()) v.object.emplace(k, from(e));
            break;
        default: v.kind = Kind::null; break;
    }
    return v;
}

std::vector<std::string> MCPConfigParser::JSONValue::renderedStrings() const {
    std::vector<std::string> out;
    render(*this, out);
    return out;
}

// Joins the rendered parts with blanks: ["a", 2] gives "a 2", while null, an object or an empty
// array gives an empty string.
std::string MCPConfigParser::JSONValue::renderedScalar() const {
    std::string out;
    bool first = true;
    for (const auto& s : renderedStrings()) {
        if (!first) out += ' ';
        out += s;
        first = false;
    }
    return out;
}

// ---- Entries ----

MCPConfigParser::LegacyServerEntry MCPConfigParser::LegacyServerEntry::from(const nlohmann::json& entry) {
    LegacyServerEntry e;
    if (const std::string* s = stringMember(entry, "command")) e.command = *s;
    if (const nlohmann::json* a = member(entry, "args"); a && a->is_array()) {
        std::vector<std::string> args;
        args.reserve(a->size());
        // The list is taken whole or not at all: ["-y", 3] leaves args unset, since dropping a
        // single argument would shift the meaning of the others.
        bool allStrings = true;
        for (const auto& x : *a) {
            if (!x.is_string()) {
                allStrings = false;
                break;
            }
            args.push_back(x.get<std::string>());
        }
        if (allStrings) e.args = std::move(args);
    }
    // The first key that holds a string wins. With "url": 5 and "httpUrl": "x" the result is "x",
    // because a value of another type does not end the search.
    for (const char* key : {"url", "httpUrl", "serverUrl"}) {
        if (const std::string* s = stringMember(entry, key)) {
            e.url = *s;
            break;
        }
    }
    // An empty string ends this search as well, so an empty "transport" hides a filled "type", and
    // inferTransport then decides by the URL.
    for (const char* key : {"transport", "type"}) {
        if (const std::string* s = stringMember(entry, key)) {
            e.transport = *s;
            break;
        }
    }
    if (const nlohmann::json* env = member(entry, "env"); env && env->is_object()) {
        std::map<std::string, std::string> values;
        for (const auto& [k, v] : env->items()) {
            // Other values are kept as text, so the variable's name is not lost: 8080 becomes
            // "8080" and null becomes an empty string.
            if (v.is_string()) values.emplace(k, v.get<std::string>());
            else values.emplace(k, JSONValue::from(v).renderedScalar());
        }
        e.env = std::move(values);
    }
    return e;
}

MCPServerRecord MCPConfigParser::LegacyServerEntry::toRecord(const std::string& name,
                                                             const std::string& sourceAppBundleId,
                                                             const std::string& sourceConfigPath) const {
    MCPServerRecord r;
    r.name = name;
    r.sourceAppBundleId = sourceAppBundleId;
    r.sourceConfigPath = sourceConfigPath;
    // Only the presence of a URL counts: an entry with both a command and a URL, and no transport
    // named, is recorded as "HTTP".
    r.transportRaw = inferTransport(transport, url.has_value());
    r.command = command;
    // The record does not tell missing args or env from empty ones; both end up as empty
    // containers.
    r.args = args.value_or(std::vector<std::string>{});
    r.env = env.value_or(std::map<std::string, std::string>{});
    r.url = url;
    return r;
}

// A named transport takes precedence over the URL. Known words are compared in lower case, so
// "SSE" and "sse" both give "SSE"; an unknown word is returned exactly as the entry spells it.
std::string MCPConfigParser::inferTransport(const std::optional<std::string>& explicitTransport, bool hasURL) {
    if (!explicitTransport || explicitTransport->empty()) return hasURL ? "HTTP" : "stdio (local)";
    std::string word = TextServices::lowercased(*explicitTransport);
    if (word == "stdio") return "stdio (local)";
    if (word == "http" || word == "streamable-http" || word == "streamablehttp") return "HTTP";
    if (word == "sse") return "SSE";
    if (word == "websocket") return "WebSocket";
    return *explicitTransport;
}

// ---- Containers and files ----

std::vector<MCPServerRecord> MCPConfigParser::records(const nlohmann::json* container, const std::string& nameSuffix,
                                                      const std::string& sourceAppBundleId,
                                                      const std::string& sourceConfigPath) {
    std::vector<MCPServerRecord> out;
    // Callers pass the result of member() straight in, so a missing or mistyped container means no
    // servers rather than a failure.
    if (!container || !container->is_object()) return out;
    // Object keys are held in byte order, which is code-point order for UTF-8.
    for (const auto& [name, entry] : container->items()) {
        // A value that is not an object is skipped, and the servers around it are still recorded.
        if (!entry.is_object()) continue;
        out.push_back(LegacyServerEntry::from(entry).toRecord(name + nameSuffix, sourceAppBundleId, sourceConfigPath));
    }
    return out;
}

std::optional<std::vector<MCPServerRecord>> MCPConfigParser::parseServers(std::string_view bytes,
                                                                          const std::string& sourceAppBundleId,
                                                                          const std::string& sourceConfigPath,
                                                                          const std::string& serversKey) {
    auto root = JSONC::object(bytes);
    // No value means the text gave no top-level object; an empty list means it did, but held no
    // servers under the key.
    if (!root) return std::nullopt;
    return records(member(*root, serversKey.c_str()), "", sourceAppBundleId, sourceConfigPath);
}

std::optional<std::vector<MCPServerRecord>> MCPConfigParser::parseClaudeCode(std::string_view bytes,
                                                                             const std::string& sourceAppBundleId,
                                                                             const std::string& sourceConfigPath) {
    auto root = JSONC::object(bytes);
    if (!root) return std::nullopt;
    // Top-level servers come first and keep their plain names; those of the projects follow,
    // folder by folder in key order.
    auto out = records(member(*root, "mcpServers"), "", sourceAppBundleId, sourceConfigPath);
    if (const nlohmann::json* projects = member(*root, "projects"); projects && projects->is_object()) {
        for (const auto& [folder, project] : projects->items()) {
            if (!project.is_object()) continue;
            // Shows which project a server belongs to: "db" in a folder whose last component is
            // "app" becomes "db (app)". Two folders with the same last component give the same
            // suffix, so names in the result need not be unique, and nothing here merges them.
            std::string suffix = " (" + TextServices::lastPathComponent(folder) + ")";
            auto more = records(member(project, "mcpServers"), suffix, sourceAppBundleId, sourceConfigPath);
            out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
    }
    return out;
}

}  // namespace quorrin
