#pragma once
// Recognition of the AI command-line tools from a program and its first arguments.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct ESToolRules {
    // The most elements of a process's argument list (program name first) that recognition
    // looks at; callers need not pass more.
    static constexpr std::size_t maximumArguments = 16;

    // Program names whose arguments are inspected (exact, case-sensitive).
    static const std::vector<std::string>& interpreters();

    // The tool identifier of a process, from its executable path and its arguments
    // (program name first). For an interpreter, the three arguments after the program name
    // are looked at, and then the first one after the interpreter's own leading options
    // (the script), however many options come first.
    static std::optional<std::string> identify(std::string_view executable, const std::vector<std::string>& arguments);
    // Whether executing the program at `executable` (the program's own file, a script, or an
    // interpreter, as the kernel names the file it opens to execute) could start an AI tool's
    // run, whatever its arguments turn out to be: every program `identify` may recognise,
    // and any whose name begins with an interpreter's (python3.12, node22).
    static bool mayStartRun(std::string_view executable);

private:
    static std::optional<std::string> toolForProgram(std::string_view name, std::string_view path);
    static std::optional<std::string> toolForScript(std::string_view argument);
    // The tool whose npm package folder (or one of its per-platform packages) holds `path`.
    static std::optional<std::string> toolForPackageFolder(std::string_view path);
};

}  // namespace quorrin
