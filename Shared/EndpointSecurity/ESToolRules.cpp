#include "Shared/EndpointSecurity/ESToolRules.hpp"

#include <algorithm>

#include "Shared/EndpointSecurity/ESPath.hpp"

namespace quorrin {

const std::vector<std::string>& ESToolRules::interpreters() {
    static const std::vector<std::string> names{"node", "bun", "deno", "python3", "python", "Python"};
    return names;
}

std::optional<std::string> ESToolRules::toolForProgram(std::string_view name, std::string_view path) {
    if (path.find("/.local/share/claude/versions/") != std::string_view::npos || name == "claude")
        return "com.anthropic.claude-code";
    if (name == "codex") return "com.openai.codex";
    if (name == "gemini") return "com.google.gemini-cli";
    if (name == "ollama") return "com.electron.ollama";
    return std::nullopt;
}

std::optional<std::string> ESToolRules::toolForScript(std::string_view argument) {
    if (argument.find("@anthropic-ai/claude-code") != std::string_view::npos) return "com.anthropic.claude-code";
    if (argument.find("@openai/codex") != std::string_view::npos) return "com.openai.codex";
    if (argument.find("@google/gemini-cli") != std::string_view::npos) return "com.google.gemini-cli";
    return toolForProgram(espath::lastComponent(argument), argument);
}

std::optional<std::string> ESToolRules::identify(std::string_view executable, const std::vector<std::string>& arguments) {
    auto name = espath::lastComponent(executable);
    if (auto tool = toolForProgram(name, executable)) return tool;
    const auto& names = interpreters();
    if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
    for (std::size_t i = 1; i < arguments.size() && i <= 3; ++i) {
        if (auto tool = toolForScript(arguments[i])) return tool;
    }
    return std::nullopt;
}

}  // namespace quorrin
