#pragma once
// The AI command-line tools as their programs show them: the names of their commands, the
// npm packages and folders that install them, and the interpreters that run their scripts.
// Written once: the inventory's catalogue and the root program's recognition of a tool's
// run both read it.
#include <string_view>
#include <vector>

namespace quorrin {

struct AIToolPrograms {
    std::string_view identifier;  // the catalogue's identifier ("com.anthropic.claude-code")
    // File names of the tool's command ("claude"); the inventory lists these.
    std::vector<std::string_view> commandNames;
    // Other file names its programs run under, known to the recognition of runs only.
    std::vector<std::string_view> otherProgramNames;
    // npm packages that install it ("@anthropic-ai/claude-code").
    std::vector<std::string_view> npmPackages;
    // Folders whose files are the tool's programs, as a path's part
    // ("/.local/share/claude/versions/": the native installer keeps each version there).
    std::vector<std::string_view> programFolders;
};

struct AIToolTable {
    static const std::vector<AIToolPrograms>& tools();
    // The row with that identifier, or none.
    static const AIToolPrograms* tool(std::string_view identifier);
    // Program names of the interpreters that run the tools' scripts (exact,
    // case-sensitive; "Python" and "python" are two names).
    static const std::vector<std::string_view>& interpreters();
};

}  // namespace quorrin
