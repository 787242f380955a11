#pragma once
// The part of TOML that the Codex agent's configuration needs for its MCP servers: the
// [mcp_servers.<name>] and [mcp_servers.<name>.env] tables and their "command", "url",
// "args" and "env" keys. Everything else is skipped; parsing never fails.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/MCPServerRecord.hpp"

namespace quorrin {

class CodexConfigParser {
public:
    // `text` is valid UTF-8 (the caller refuses other bytes).
    static std::vector<MCPServerRecord> parse(std::string_view text, const std::string& sourceAppBundleId,
                                              const std::string& sourceConfigPath);

    // Text functions, each one linear in its input.
    static std::string stripComment(std::string_view line);
    static std::vector<std::string> splitDotted(std::string_view key);
    static int depth(std::string_view text);
    static std::optional<std::string> parseString(std::string_view value);
    static std::string inner(std::string_view text, char open, char close);
    static std::vector<std::string> splitTopLevel(std::string_view text);
    static std::vector<std::string> parseArray(std::string_view value);
    static std::map<std::string, std::string> parseInlineTable(std::string_view value);
    static std::string unquote(std::string_view key);
};

}  // namespace quorrin
