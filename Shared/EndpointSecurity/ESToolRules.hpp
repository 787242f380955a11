#pragma once
// Recognition of the AI command-line tools from a program and its first arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct ESToolRules {
    // Program names whose arguments are inspected (exact, case-sensitive).
    static const std::vector<std::string>& interpreters();

    // The tool identifier of a process, from its executable path and its arguments
    // (program name first); only the three arguments after the program name are looked at.
    static std::optional<std::string> identify(std::string_view executable, const std::vector<std::string>& arguments);

private:
    static std::optional<std::string> toolForProgram(std::string_view name, std::string_view path);
    static std::optional<std::string> toolForScript(std::string_view argument);
};

}  // namespace quorrin
