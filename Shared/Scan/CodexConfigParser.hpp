#pragma once
// The part of TOML that the Codex agent's configuration needs for its MCP servers: the
// values under "mcp_servers.<name>" (written as [mcp_servers.<name>] and
// [mcp_servers.<name>.env] tables, dotted keys or inline tables) and their "command", "url",
// "args" and "env" keys. The whole TOML syntax is read (every string form with its escapes,
// arrays and inline tables over several lines, comments), so no value is ever read as a
// line of keys; values of other types and every other key are skipped. Parsing never fails:
// text that is not TOML loses the line it sits on (a value that runs over several lines
// loses everything up to the next table header line) and marks the result incomplete. So
// does text that breaks TOML's define-once rules (a key set twice, a table opened twice, a
// table extending an inline table or one made otherwise): Codex refuses such a file whole,
// so what is read from it (a later value replacing an earlier one) is not what runs.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/MCPServerRecord.hpp"

namespace quorrin {

class CodexConfigParser {
public:
    struct Result {
        std::vector<MCPServerRecord> records;
        // False when some of the text was not TOML and had to be skipped (servers it held,
        // or values of the servers listed, may be missing), or broke a define-once rule.
        bool complete = true;
        bool operator==(const Result&) const = default;
    };

    // `text` is valid UTF-8 (the caller refuses other bytes).
    static Result read(std::string_view text, const std::string& sourceAppBundleId,
                       const std::string& sourceConfigPath);
    // The records of read().
    static std::vector<MCPServerRecord> parse(std::string_view text, const std::string& sourceAppBundleId,
                                              const std::string& sourceConfigPath);

    // Text functions, each one linear in its input.
    // The parts of a dotted key, quotes removed and escapes decoded; empty when the text
    // (blanks around it aside) is not a key.
    static std::vector<std::string> splitDotted(std::string_view key);
    // The first part of splitDotted, or the empty text.
    static std::string unquote(std::string_view key);
    // The text of a value that is exactly one string of any of the four forms.
    static std::optional<std::string> parseString(std::string_view value);
    // The strings of a value that is an array, in order; other elements are dropped, and a
    // value that is not an array gives an empty list.
    static std::vector<std::string> parseArray(std::string_view value);
    // The string entries of a value that is an inline table (a later equal key replacing an
    // earlier one); an empty map when it is not one.
    static std::map<std::string, std::string> parseInlineTable(std::string_view value);
};

}  // namespace quorrin
