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

// node's options that load code: a file (a module) or a text.
constexpr std::array<std::string_view, 6> nodeModuleOptions{"-r", "--require", "--import", "--loader",
                                                             "--experimental-loader", "--experimental-policy"};
constexpr std::array<std::string_view, 5> nodeCodeOptions{"-e", "--eval", "-p", "--print", "-pe"};
// node's other options whose value is the next word when not given with "=".
constexpr std::array<std::string_view, 62> nodeOptionsWithValue{
    "-C", "--conditions", "--input-type", "--inspect-port", "--debug-port", "--title", "--cpu-prof-dir",
    "--cpu-prof-name", "--cpu-prof-interval", "--heap-prof-dir", "--heap-prof-name", "--heap-prof-interval",
    "--diagnostic-dir", "--report-dir", "--report-directory", "--report-filename", "--report-signal",
    "--redirect-warnings", "--icu-data-dir", "--openssl-config", "--tls-keylog", "--tls-cipher-list",
    "--unhandled-rejections", "--dns-result-order", "--disable-warning", "--env-file", "--env-file-if-exists",
    "--policy-integrity", "--heapsnapshot-signal", "--heapsnapshot-near-heap-limit", "--secure-heap",
    "--secure-heap-min", "--max-http-header-size", "--snapshot-blob", "--trace-event-categories",
    "--trace-event-file-pattern", "--use-largepages", "--watch-path", "--test-reporter",
    "--test-reporter-destination", "--test-name-pattern", "--test-skip-pattern", "--test-shard",
    "--test-concurrency", "--test-timeout", "--experimental-default-type", "--run", "--inspect-publish-uid",
    "--localstorage-file", "--experimental-sea-config", "--allow-fs-read", "--allow-fs-write",
    "--es-module-specifier-resolution", "--experimental-specifier-resolution", "--openssl-shared-config",
    "--stack-trace-limit", "--max-old-space-size", "--max-semi-space-size", "--stack-size", "--trace-require-module",
    "--experimental-config-file", "--watch-kill-signal"};
// python's options whose value is the next word; -c and -m end its options.
constexpr std::array<std::string_view, 3> pythonOptionsWithValue{"-W", "-X", "--check-hash-based-pycs"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

enum class Reader { node, python, shell, other };

// The shells, which run a script they are handed like any interpreter: a script's "#!" line
// names one, and the kernel hands it the script.
constexpr std::array<std::string_view, 8> shellNames{"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish"};
// Their options whose value is the next word; -c ends them (its value is code).
constexpr std::array<std::string_view, 4> shellOptionsWithValue{"-o", "+o", "-O", "+O"};

// The other programs a script's "#!" line may name, or that are handed a script: like the
// shells, each runs a script a tool's run wrote for that run (its first word that is not an
// option, or an option's value such as awk's -f). A name that begins with one is one too
// ("perl5.36", "ruby3.1").
constexpr std::array<std::string_view, 13> scriptRunnerNames{"perl", "ruby", "awk", "gawk", "mawk", "nawk", "php",
                                                             "lua", "tclsh", "Rscript", "julia", "raku", "pwsh"};

bool isScriptRunnerName(std::string_view name) {
    return std::any_of(scriptRunnerNames.begin(), scriptRunnerNames.end(),
                       [&](std::string_view runner) { return name.starts_with(runner); });
}

Reader readerOf(std::string_view name) {
    if (name.starts_with("node")) return Reader::node;
    if (name.starts_with("python") || name.starts_with("Python")) return Reader::python;
    if (listed(shellNames, name)) return Reader::shell;
    return Reader::other;
}

}  // namespace

struct ESToolRules::Kind {
    std::optional<std::string> tool;
    bool loader = false;
    bool interpreter = false;
    // A shell: it starts a run only with a script a tool's run wrote.
    bool shell = false;
};

std::vector<std::string_view> ESToolRules::namesKnownByContent() {
    std::vector<std::string_view> names(AIToolTable::interpreters().begin(), AIToolTable::interpreters().end());
    names.insert(names.end(), shellNames.begin(), shellNames.end());
    names.insert(names.end(), scriptRunnerNames.begin(), scriptRunnerNames.end());
    return names;
}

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
    // Its file written by a tool's run: that tool's program, whatever it is.
    kind.tool = executable.madeBy;
    if (!kind.tool && executable.sameAs) kind.tool = toolForProgram(*executable.sameAs, {});
    if (!kind.tool) kind.tool = toolForProgram(name, path);
    kind.loader = executable.loader || isLoaderName(name);
    kind.interpreter = isInterpreterName(name) || (executable.sameAs && isInterpreterName(*executable.sameAs));
    kind.shell = !kind.interpreter && (readerOf(name) == Reader::shell || isScriptRunnerName(name));
    return kind;
}

std::vector<std::string> ESToolRules::nodeOptionWords(std::string_view value) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\' && i + 1 < value.size()) {
            word += value[++i];
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::vector<ESToolRules::Loaded> ESToolRules::loadedBy(std::string_view name, const std::vector<std::string>& arguments,
                                                       const std::optional<std::string>& nodeOptions) {
    std::vector<Loaded> out;
    const Reader reader = readerOf(name);
    // node's options, from NODE_OPTIONS then from the arguments; true once they name the code
    // it runs (-e, -p), so that no script follows.
    const auto nodeOption = [&](const std::vector<std::string>& words, std::size_t& at, bool& code) {
        std::string_view word = words[at];
        std::optional<std::string_view> value;
        if (const auto equals = word.find('='); word.starts_with("--") && equals != std::string_view::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        const bool module = listed(nodeModuleOptions, word), text = listed(nodeCodeOptions, word);
        const bool takesValue = module || text || listed(nodeOptionsWithValue, word);
        if (takesValue && !value && at + 1 < words.size()) value = words[++at];
        if (value && (module || text)) out.push_back(Loaded{std::string(*value), module});
        code = code || text;
        // An option this list does not know (a later node's) may take a value: the next word
        // is a candidate script, and the search goes on past it.
        if (!takesValue && !value && word.starts_with("--") && at + 1 < words.size() && !isOption(words[at + 1]))
            out.push_back(Loaded{words[++at], true});
    };
    if (reader == Reader::node && nodeOptions) {
        const auto words = nodeOptionWords(*nodeOptions);
        bool code = false;
        for (std::size_t at = 0; at < words.size() && at < maximumArguments; ++at)
            if (isOption(words[at])) nodeOption(words, at, code);
    }
    bool code = false;
    std::size_t at = 1;
    for (; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        if (word == "--") {
            ++at;
            break;
        }
        if (!isOption(word)) break;
        if (reader == Reader::node) {
            nodeOption(arguments, at, code);
        } else if (reader == Reader::shell) {
            // "-c" alone or among others ("-ec"): the code is the next word.
            if (word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find('c') != std::string::npos) {
                if (at + 1 < arguments.size()) out.push_back(Loaded{arguments[at + 1], false});
                return out;
            }
            if (listed(shellOptionsWithValue, word)) ++at;
        } else if (reader == Reader::python) {
            if (word == "-c") {
                // Code: known by its text only.
                if (at + 1 < arguments.size()) out.push_back(Loaded{arguments[at + 1], false});
                return out;
            }
            if (word == "-m") {
                // A module's name, and the files python looks for it in first (its working
                // folder leads its path with -m): module a.b is a/b.py, or the package a/b's
                // __main__.py, each package on the way running its __init__.py too.
                if (at + 1 >= arguments.size()) return out;
                const std::string& module = arguments[at + 1];
                out.push_back(Loaded{module, false});
                if (module.empty() || module.find('/') != std::string::npos || module.find('\0') != std::string::npos)
                    return out;
                std::string path;
                for (std::size_t from = 0; from <= module.size();) {
                    const auto dot = std::min(module.find('.', from), module.size());
                    const std::string part = module.substr(from, dot - from);
                    if (part.empty() || part == "." || part == "..") return out;
                    path += part;
                    if (dot == module.size()) break;
                    out.push_back(Loaded{path + "/__init__.py", true});
                    path += "/";
                    from = dot + 1;
                }
                out.push_back(Loaded{path + ".py", true});
                out.push_back(Loaded{path + "/__init__.py", true});
                out.push_back(Loaded{path + "/__main__.py", true});
                return out;
            }
            if (word.starts_with("-c") && word.size() > 2) {
                out.push_back(Loaded{word.substr(2), false});
                return out;
            }
            if (listed(pythonOptionsWithValue, word)) ++at;
        }
    }
    if (!code && at < arguments.size() && (out.empty() || !(out.back() == Loaded{arguments[at], true})))
        out.push_back(Loaded{arguments[at], true});
    return out;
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
                                                 const ESStartContext& context, int depth) {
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
            if (auto tool = identify(runs, rest, fileAt, context, depth + 1)) return tool;
            if (runs.path != program) return identify(ESExecutable{program}, rest, fileAt, context, depth + 1);
        }
        return std::nullopt;
    }
    if (!kind.interpreter && !kind.shell) return std::nullopt;
    for (std::size_t i = 1; kind.interpreter && i < count && i <= 3; ++i) {
        if (auto tool = toolForScript(arguments[i])) return tool;
    }
    // What it loads code from, as it reads its options ("node --max-old-space-size=8192 -r a
    // -r b … /path/to/script"), known by its text, its real path and who wrote it.
    const std::vector<std::string> seen(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(count));
    const std::string_view name = executable.sameAs ? std::string_view(*executable.sameAs) : nameOf(executable.path);
    std::optional<std::string> nodeOptions;
    if (context.nodeOptions && readerOf(name) == Reader::node) nodeOptions = context.nodeOptions();
    for (const auto& loaded : loadedBy(name, seen, nodeOptions)) {
        // A shell is known by who wrote its script only.
        if (kind.interpreter)
            if (auto tool = toolForScript(loaded.text)) return tool;
        if (!loaded.path || loaded.text.empty()) continue;
        if (kind.interpreter && context.resolved) {
            const std::string real = context.resolved(loaded.text);
            if (!real.empty() && real != loaded.text)
                if (auto tool = toolForScript(real)) return tool;
        }
        if (context.madeBy)
            if (auto tool = context.madeBy(loaded.text)) return tool;
    }
    return std::nullopt;
}

std::optional<std::string> ESToolRules::identify(const ESExecutable& executable,
                                                 const std::vector<std::string>& arguments, const FileAt& fileAt,
                                                 const ESStartContext& context) {
    return identify(executable, arguments, fileAt, context, 0);
}

std::optional<std::string> ESToolRules::identify(std::string_view executable, const std::vector<std::string>& arguments) {
    return identify(ESExecutable{std::string(executable)}, arguments, {}, {}, 0);
}

bool ESToolRules::runsCode(const ESExecutable& executable) {
    if (executable.unread) return true;
    const Kind kind = kindOf(executable);
    return kind.interpreter || kind.loader;
}

std::optional<ESToolRules::Package> ESToolRules::packageOf(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    for (const auto& tool : AIToolTable::tools())
        for (std::string_view name : tool.npmPackages) {
            const std::string package = "/" + std::string(name) + "/";
            if (const auto at = path.find(package); at != std::string_view::npos)
                return Package{std::string(tool.identifier), std::string(path.substr(0, at + package.size() - 1))};
        }
    return std::nullopt;
}

bool ESToolRules::mayStartRun(const ESExecutable& executable) {
    if (executable.unread) return true;
    const Kind kind = kindOf(executable);
    return kind.tool || kind.loader || kind.interpreter || kind.shell;
}

bool ESToolRules::mayStartRun(std::string_view executable) { return mayStartRun(ESExecutable{std::string(executable)}); }

bool ESToolRules::startsRun(const ESExecutable& executable, const std::vector<std::string>& arguments,
                            const ESStartContext& context) {
    if (!mayStartRun(executable)) return false;
    const Kind kind = kindOf(executable);
    if (kind.tool || kind.loader || !(kind.interpreter || kind.shell)) return true;
    return identify(executable, arguments, {}, context, 0).has_value();
}

}  // namespace quorrin
