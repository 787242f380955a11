#include "Shared/EndpointSecurity/ESToolRules.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "Shared/Core/AIToolTable.hpp"
#include "Shared/EndpointSecurity/ESPath.hpp"

namespace quorrin {
namespace {

// A tool may ship its native program in an npm package per platform, named after the main
// one with "-<system>-<processor>" appended ("@anthropic-ai/claude-code-linux-x64",
// "@openai/codex-darwin-arm64").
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

constexpr std::string_view memfdPrefix = "/memfd:";
constexpr std::string_view deletedSuffix = " (deleted)";

// The path a deleted file had ("/tmp/x (deleted)" gives "/tmp/x").
std::string_view withoutDeleted(std::string_view path) {
    if (path.ends_with(deletedSuffix)) path.remove_suffix(deletedSuffix.size());
    return path;
}

bool isInterpreterName(std::string_view name) {
    if (name.empty()) return false;
    const auto& names = AIToolTable::interpreters();
    return std::any_of(names.begin(), names.end(), [&](std::string_view interpreter) { return name.starts_with(interpreter); });
}

// The dynamic loader's names, for a file whose identity could not be told.
bool isLoaderName(std::string_view name) {
    return name.starts_with("ld-linux") || name.starts_with("ld-musl-") || name == "ld.so" || name.starts_with("ld64.so");
}

// The loader's own options (glibc's ld.so): those that take a value, and those that do not.
constexpr std::array<std::string_view, 7> loaderOptionsWithValue{
    "--library-path", "--inhibit-rpath", "--audit", "--preload", "--argv0", "--glibc-hwcaps-prepend",
    "--glibc-hwcaps-mask"};

// A loader started through a loader (through a loader…): as deep as that is followed.
constexpr int loaderDepth = 4;

}  // namespace

struct ESToolRules::Kind {
    std::optional<std::string> tool;
    bool loader = false;
    bool interpreter = false;
};

const std::vector<std::string>& ESToolRules::interpreters() {
    static const std::vector<std::string> names(AIToolTable::interpreters().begin(), AIToolTable::interpreters().end());
    return names;
}

std::string_view ESToolRules::nameOf(std::string_view path) {
    if (path.starts_with(memfdPrefix)) return withoutDeleted(path.substr(memfdPrefix.size()));
    return espath::lastComponent(withoutDeleted(path));
}

std::optional<std::string> ESToolRules::toolForPackageFolder(std::string_view path) {
    for (const auto& tool : AIToolTable::tools()) {
        for (std::string_view name : tool.npmPackages) {
            const std::string package = "/" + std::string(name);
            for (auto at = path.find(package); at != std::string_view::npos; at = path.find(package, at + 1)) {
                if (endsPackageFolder(path.substr(at + package.size()))) return std::string(tool.identifier);
            }
        }
        for (std::string_view name : tool.pipPackages)
            if (path.find(AIToolCatalog::pipxFolder(name)) != std::string_view::npos) return std::string(tool.identifier);
    }
    return std::nullopt;
}

std::optional<std::string> ESToolRules::toolForProgram(std::string_view name, std::string_view path) {
    for (const auto& tool : AIToolTable::tools()) {
        const bool named = std::find(tool.commandNames.begin(), tool.commandNames.end(), name) != tool.commandNames.end() ||
                           std::find(tool.otherProgramNames.begin(), tool.otherProgramNames.end(), name) !=
                               tool.otherProgramNames.end();
        const bool inFolder = std::any_of(tool.programFolders.begin(), tool.programFolders.end(),
                                          [&](std::string_view folder) { return path.find(folder) != std::string_view::npos; });
        if (named || inFolder) return std::string(tool.identifier);
    }
    return toolForPackageFolder(path);
}

std::optional<std::string> ESToolRules::toolForScript(std::string_view argument) {
    for (const auto& tool : AIToolTable::tools())
        for (std::string_view package : tool.npmPackages)
            if (argument.find(package) != std::string_view::npos) return std::string(tool.identifier);
    return toolForProgram(espath::lastComponent(argument), argument);
}

ESToolRules::Kind ESToolRules::kindOf(const ESExecutable& executable) {
    Kind kind;
    const bool memfd = executable.path.starts_with(memfdPrefix);
    const std::string_view path = memfd ? std::string_view{} : withoutDeleted(executable.path);
    const std::string_view name = nameOf(executable.path);
    if (executable.sameAs) kind.tool = toolForProgram(*executable.sameAs, {});
    if (!kind.tool) kind.tool = toolForProgram(name, path);
    kind.loader = executable.loader || isLoaderName(name);
    kind.interpreter = isInterpreterName(name) || (executable.sameAs && isInterpreterName(*executable.sameAs));
    return kind;
}

std::optional<std::size_t> ESToolRules::loaderProgram(const std::vector<std::string>& arguments) {
    std::size_t at = 1;
    while (at < arguments.size()) {
        const std::string& argument = arguments[at];
        if (argument == "--") return at + 1 < arguments.size() ? std::optional<std::size_t>(at + 1) : std::nullopt;
        if (!argument.starts_with("--")) return at;
        const bool withValue = std::find(loaderOptionsWithValue.begin(), loaderOptionsWithValue.end(), argument) !=
                               loaderOptionsWithValue.end();
        at += withValue ? 2 : 1;
    }
    return std::nullopt;
}

std::optional<std::string> ESToolRules::identify(const ESExecutable& executable,
                                                 const std::vector<std::string>& arguments, const FileAt& fileAt,
                                                 int depth) {
    const Kind kind = kindOf(executable);
    if (kind.tool) return kind.tool;
    const std::size_t count = std::min(arguments.size(), maximumArguments);
    if (kind.loader && depth < loaderDepth) {
        const std::vector<std::string> seen(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(count));
        if (auto at = loaderProgram(seen)) {
            const std::string& program = seen[*at];
            ESExecutable runs = fileAt ? fileAt(program) : ESExecutable{program};
            if (runs.path.empty()) runs.path = program;
            // What it runs, judged with the arguments that follow it, as if executed itself;
            // a program named by the argument is known by that name too.
            std::vector<std::string> rest(seen.begin() + static_cast<std::ptrdiff_t>(*at), seen.end());
            if (auto tool = identify(runs, rest, fileAt, depth + 1)) return tool;
            if (runs.path != program) return identify(ESExecutable{program}, rest, fileAt, depth + 1);
        }
        return std::nullopt;
    }
    if (!kind.interpreter) return std::nullopt;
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

std::optional<std::string> ESToolRules::identify(const ESExecutable& executable,
                                                 const std::vector<std::string>& arguments, const FileAt& fileAt) {
    return identify(executable, arguments, fileAt, 0);
}

std::optional<std::string> ESToolRules::identify(std::string_view executable, const std::vector<std::string>& arguments) {
    return identify(ESExecutable{std::string(executable)}, arguments, {}, 0);
}

bool ESToolRules::mayStartRun(const ESExecutable& executable) {
    if (executable.unread) return true;
    const Kind kind = kindOf(executable);
    return kind.tool || kind.loader || kind.interpreter;
}

bool ESToolRules::mayStartRun(std::string_view executable) { return mayStartRun(ESExecutable{std::string(executable)}); }

bool ESToolRules::startsRun(const ESExecutable& executable, const std::vector<std::string>& arguments) {
    if (!mayStartRun(executable)) return false;
    const Kind kind = kindOf(executable);
    if (kind.tool || kind.loader || !kind.interpreter) return true;
    return identify(executable, arguments, {}, 0).has_value();
}

}  // namespace quorrin
