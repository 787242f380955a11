#pragma once
// One MCP server declared in an AI tool's configuration.
#include <optional>
#include <string>
#include <vector>

#include "Shared/Core/Hashing.hpp"
#include "app/Models/AIAppEnums.hpp"
#include "app/Models/UUID.hpp"

namespace quorrin {

struct MCPServer {
    enum class Transport { http, stdio, sse, websocket };
    enum class Trust { announcedOrigin, unverified, suspicious };

    UUID id;
    std::string name;
    std::string url;  // address or launch command
    Transport transport = Transport::stdio;
    std::vector<std::string> scopes;
    double lastSeen = 0;  // seconds since 1970
    bool isOfficial = false;
    std::optional<AIAppKind> host;  // kind of the app whose configuration declares the server
    Trust trust = Trust::unverified;
    // The file that declares it (a tool's configuration file), when the daemon names it.
    std::string sourceFile;

    bool operator==(const MCPServer&) const = default;
};

template <>
struct RawValues<MCPServer::Transport> {
    using T = MCPServer::Transport;
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<T, std::string_view>, 4> table{{
        {T::http, "HTTP"}, {T::stdio, "stdio (local)"}, {T::sse, "SSE"}, {T::websocket, "WebSocket"},
    }};
};

template <>
struct RawValues<MCPServer::Trust> {
    using T = MCPServer::Trust;
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<T, std::string_view>, 3> table{{
        {T::announcedOrigin, "Origine annoncée"}, {T::unverified, "Non vérifié"}, {T::suspicious, "Suspect"},
    }};
};

DSStatusKind statusKind(MCPServer::Trust trust);

}  // namespace quorrin

template <>
struct std::hash<quorrin::MCPServer> {
    std::size_t operator()(const quorrin::MCPServer& s) const {
        return quorrin::hashFields(s.id, s.name, s.url, s.transport, s.scopes, s.lastSeen, s.isOfficial, s.host,
                                   s.trust);
    }
};
