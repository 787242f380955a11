#include "Shared/Core/AIToolTable.hpp"

namespace quorrin {

const std::vector<AIToolPrograms>& AIToolTable::tools() {
    static const std::vector<AIToolPrograms> rows{
        {"com.anthropic.claude-code", {"claude"}, {"claude.exe"}, {"@anthropic-ai/claude-code"},
         {"/.local/share/claude/versions/"}},
        {"com.openai.codex", {"codex"}, {}, {"@openai/codex"}, {}},
        {"com.google.gemini-cli", {"gemini"}, {}, {"@google/gemini-cli"}, {}},
        {"com.electron.ollama", {"ollama"}, {}, {}, {}},
    };
    return rows;
}

const AIToolPrograms* AIToolTable::tool(std::string_view identifier) {
    for (const auto& row : tools())
        if (row.identifier == identifier) return &row;
    return nullptr;
}

const std::vector<std::string_view>& AIToolTable::interpreters() {
    static const std::vector<std::string_view> names{"node", "nodejs", "bun", "deno", "python3", "python", "Python"};
    return names;
}

}  // namespace quorrin
