#include "Shared/EndpointSecurity/ESToolRules.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "Shared/EndpointSecurity/ESPath.hpp"

namespace quorrin {
namespace {

constexpr std::string_view claudeCode = "com.anthropic.claude-code";
constexpr std::string_view codex = "com.openai.codex";
constexpr std::string_view geminiCLI = "com.google.gemini-cli";

// npm package folders of the tools. A tool may ship its native program in a package per
// platform, named after the main one with "-<system>-<processor>" appended
// ("@anthropic-ai/claude-code-linux-x64", "@openai/codex-darwin-arm64").
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> packages{{
    {"/@anthropic-ai/claude-code", claudeCode},
    {"/@openai/codex", codex},
    {"/@google/gemini-cli", geminiCLI},
}};
constexpr std::array<std::string_view, 3> platformSystems{"linux-", "darwin-", "win32-"};

// Whether `rest`, the text that follows a package name in a path, ends that package's
// folder name: a "/" (the main package) or a per-platform suffix up to the next "/".
bool endsPackageFolder(std::string_view rest) {
    if (rest.starts_with('/')) return true;
    if (!rest.starts_with('-')) return false;
    rest.remove_prefix(1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    rest = rest.substr(0, slash);
    return std::any_of(platformSystems.begin(), platformSystems.end(), [&](std::string_view system) {
        return rest.size() > system.size() && rest.starts_with(system);
    });
}

bool isOption(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

}  // namespace

const std::vector<std::string>& ESToolRules::interpreters() {
    static const std::vector<std::string> names{"node", "nodejs", "bun", "deno", "python3", "python", "Python"};
    return names;
}

std::optional<std::string> ESToolRules::toolForPackageFolder(std::string_view path) {
    for (const auto& [package, tool] : packages) {
        for (auto at = path.find(package); at != std::string_view::npos; at = path.find(package, at + 1)) {
            if (endsPackageFolder(path.substr(at + package.size()))) return std::string(tool);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ESToolRules::toolForProgram(std::string_view name, std::string_view path) {
    if (path.find("/.local/share/claude/versions/") != std::string_view::npos || name == "claude" ||
        name == "claude.exe")
        return std::string(claudeCode);
    if (name == "codex") return std::string(codex);
    if (name == "gemini") return std::string(geminiCLI);
    if (name == "ollama") return "com.electron.ollama";
    return toolForPackageFolder(path);
}

std::optional<std::string> ESToolRules::toolForScript(std::string_view argument) {
    if (argument.find("@anthropic-ai/claude-code") != std::string_view::npos) return std::string(claudeCode);
    if (argument.find("@openai/codex") != std::string_view::npos) return std::string(codex);
    if (argument.find("@google/gemini-cli") != std::string_view::npos) return std::string(geminiCLI);
    return toolForProgram(espath::lastComponent(argument), argument);
}

std::optional<std::string> ESToolRules::identify(std::string_view executable, const std::vector<std::string>& arguments) {
    auto name = espath::lastComponent(executable);
    if (auto tool = toolForProgram(name, executable)) return tool;
    const auto& names = interpreters();
    if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
    const std::size_t count = std::min(arguments.size(), maximumArguments);
    for (std::size_t i = 1; i < count && i <= 3; ++i) {
        if (auto tool = toolForScript(arguments[i])) return tool;
    }
    // The script after the interpreter's own options, however many there are
    // ("node --max-old-space-size=8192 --no-warnings … /path/to/script").
    std::size_t script = 1;
    while (script < count && isOption(arguments[script]) && arguments[script] != "--") ++script;
    if (script < count && arguments[script] == "--") ++script;
    if (script > 3 && script < count) return toolForScript(arguments[script]);
    return std::nullopt;
}

bool ESToolRules::mayStartRun(std::string_view executable) {
    const auto name = espath::lastComponent(executable);
    if (toolForProgram(name, executable)) return true;
    const auto& names = interpreters();
    return std::any_of(names.begin(), names.end(), [&](const std::string& interpreter) {
        return name.starts_with(interpreter);
    });
}

}  // namespace quorrin
