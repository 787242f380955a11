#pragma once
// One MCP server found in an AI tool's configuration.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct MCPServerRecord {
    std::string name{};               // its key (or table name) in the configuration
    std::string sourceAppBundleId{};  // the AI tool whose configuration declares it
    std::string sourceConfigPath{};   // the configuration file or extension manifest
    std::string transportRaw{};       // "HTTP", "stdio (local)", "SSE", "WebSocket" or the config's own text
    std::optional<std::string> command{};  // program of a local server
    std::vector<std::string> args{};       // arguments of `command`, in order
    std::map<std::string, std::string> env{};  // values may be credentials: never log or send them
    std::optional<std::string> url{};          // address of a remote server

    // sourceAppBundleId|name
    std::string id() const;

    // One line for display: the URL unchanged, else "stdio://<command> <args...>", else "(inconnu)".
    std::string summary() const;
    // One line safe for the log: for a URL only its scheme, host and port (its path and
    // query may hold access tokens; "(url illisible)" when it does not parse); for a
    // command "stdio://<command>" and the argument count, never the arguments.
    std::string logSummary() const;
    // The variable names, every value replaced by "***".
    std::map<std::string, std::string> maskedEnv() const;
    // The record as it may leave the daemon: env as maskedEnv(), and the credentials in
    // command, args and url masked (CredentialMask).
    MCPServerRecord masked() const;

    bool operator==(const MCPServerRecord&) const = default;
    std::size_t hashValue() const;

    nlohmann::json toJSON() const;
    static std::optional<MCPServerRecord> fromJSON(const nlohmann::json& json);
    // The dictionary the daemon sends: the record masked() (credentials never leave it).
    PlistValue::Dictionary dictionary() const;
    // A record read from the daemon's dictionary (RecordFields: forgiving); nothing when a
    // needed field does not read.
    static std::optional<MCPServerRecord> from(const PlistValue& dictionary);
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::MCPServerRecord> {
    std::size_t operator()(const quorrin::MCPServerRecord& v) const { return v.hashValue(); }
};
