/*
 * Turns a server record into text for display or logs, into a masked copy, and into JSON or a
 * property-list dictionary. One field table drives both serialised forms in both directions. The
 * dictionary is built from the masked copy, while the JSON and the display line carry the record's
 * values as they stand. The log line takes its own route, rebuilding a URL from its parsed origin
 * instead of masking it.
 */
#include "Shared/Core/MCPServerRecord.hpp"

#include <string_view>

#include <fmt/format.h>

#include "Shared/Core/CredentialMask.hpp"
#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/RecordFields.hpp"

namespace quorrin {

namespace {

bool isSchemeStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isSchemeChar(char c) {
    return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool isDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Characters a URL may not hold: controls, blanks and the excluded ASCII punctuation.
bool hasForbiddenCharacter(std::string_view url) {
    // Read as unsigned so that bytes from 0x80 up pass; as negative chars they would fall below
    // 0x21 and be refused.
    for (unsigned char c : url) {
        if (c < 0x21 || c == 0x7F) return true;
        switch (c) {
            case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
                return true;
            default: break;
        }
    }
    return false;
}

// The scheme, host and port of a URL ("https://example.com:8443"), or "scheme:" when it has
// no authority part. User, password, path, query and fragment are left out: a server's
// path and query often carry its access token. Nothing when the text is not a URL.
std::optional<std::string> loggableOrigin(std::string_view url) {
    if (url.empty() || hasForbiddenCharacter(url)) return std::nullopt;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isSchemeStart(url[0])) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    for (char c : scheme) {
        if (!isSchemeChar(c)) return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    // An address such as "mailto:x" yields just "mailto:", since what follows may be private.
    if (!rest.starts_with("//")) return fmt::format("{}:", scheme);
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" is the one that counts, so user information holding a raw "@" goes entirely:
    // "u:p@x@host" leaves "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view port;
    // A bracketed IPv6 host is cut out first because its own colons would pass for the port
    // separator: "[::1]:8080" gives host "[::1]" and port "8080".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const auto portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
    }
    // Catches stray brackets in an unbracketed host. Extra colons end up in the port instead,
    // where the digit test refuses them: "a:b:c" has port "b:c".
    if (host.find_first_of("[]:") != std::string_view::npos && !host.starts_with('[')) return std::nullopt;
    if (!isDigits(port)) return std::nullopt;
    std::string out = fmt::format("{}://{}", scheme, host);
    if (!port.empty()) out += fmt::format(":{}", port);
    return out;
}

}  // namespace

// The configuration path takes no part, so two records of one app with the same name share an id
// even when they come from different files.
std::string MCPServerRecord::id() const { return sourceAppBundleId + "|" + name; }

std::string MCPServerRecord::summary() const {
    // A URL wins when the record holds both a URL and a command.
    if (url) return *url;
    if (command) {
        std::string out = "stdio://" + *command;
        for (const auto& a : args) {
            out += ' ';
            out += a;
        }
        return out;
    }
    return "(inconnu)";
}

std::string MCPServerRecord::logSummary() const {
    if (url) return loggableOrigin(*url).value_or("(url illisible)");
    if (!command) return "(inconnu)";
    std::string out = "stdio://" + *command;
    if (!args.empty()) out += fmt::format(" ({} argument{})", args.size(), args.size() == 1 ? "" : "s");
    return out;
}

std::map<std::string, std::string> MCPServerRecord::maskedEnv() const {
    std::map<std::string, std::string> out;
    // The source map is already in key order, so each entry belongs at the end and the hint spares
    // a search.
    for (const auto& [k, v] : env) out.emplace_hint(out.end(), k, "***");
    return out;
}

// The command is masked as a whole line because it may carry arguments of its own. The arguments
// are masked as a list, since an option's name decides whether the next one is hidden.
MCPServerRecord MCPServerRecord::masked() const {
    MCPServerRecord out = *this;
    out.env = maskedEnv();
    if (command) out.command = CredentialMask::commandLine(*command);
    out.args = CredentialMask::arguments(args);
    if (url) out.url = CredentialMask::url(*url);
    return out;
}

// Covers the same fields as the defaulted equality, so equal records hash alike. A value that
// equality ignores must not be added here.
std::size_t MCPServerRecord::hashValue() const {
    return hashFields(name, sourceAppBundleId, sourceConfigPath, transportRaw, command, args, env, url);
}

namespace {

using M = MCPServerRecord;
// Pairs each key with its member for both formats. A member left out of this table is neither
// written nor read back.
constexpr auto serverFields = std::make_tuple(
    record_fields::field("name", &M::name),
    record_fields::field("sourceAppBundleId", &M::sourceAppBundleId).mayLackInMessages(),
    record_fields::field("sourceConfigPath", &M::sourceConfigPath).mayLackInMessages(),
    record_fields::field("transportRaw", &M::transportRaw).mayLackInMessages(),
    record_fields::field("command", &M::command),
    record_fields::field("args", &M::args).mayLackInMessages(),
    record_fields::field("env", &M::env).mayLackInMessages(),
    record_fields::field("url", &M::url));

}  // namespace

nlohmann::json MCPServerRecord::toJSON() const { return record_fields::toJSON(*this, serverFields); }
std::optional<MCPServerRecord> MCPServerRecord::fromJSON(const nlohmann::json& json) {
    return record_fields::fromJSON<MCPServerRecord>(json, serverFields);
}
// Masking cannot be undone: a record read back through from() holds "***" for each environment
// value.
PlistValue::Dictionary MCPServerRecord::dictionary() const { return record_fields::dictionary(masked(), serverFields); }
std::optional<MCPServerRecord> MCPServerRecord::from(const PlistValue& dictionary) {
    return record_fields::fromDictionary<MCPServerRecord>(dictionary, serverFields);
}

}  // namespace quorrin
