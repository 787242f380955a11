#pragma once
// The "#!" line of a script, read as the kernel reads it when the script is executed
// (binfmt_script): from the file's first 256 bytes only, the interpreter's path up to the
// first space, tab or NUL, and at most one argument, the rest of the line (inner spaces
// kept, up to a NUL). A line that has no end within those bytes is taken only where the
// interpreter's path ends before them; the kernel refuses it otherwise.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin::es::kernel {

struct ScriptLine {
    // The bytes of a file the kernel reads to tell its kind.
    static constexpr std::size_t kHeadSize = 256;

    std::string interpreter;
    std::optional<std::string> argument{};
    bool operator==(const ScriptLine&) const = default;

    // `head`: the file's first bytes (at most kHeadSize are looked at; fewer where the file
    // is shorter). Nothing where the kernel would run no interpreter from them.
    static std::optional<ScriptLine> parse(std::string_view head);
};

}  // namespace quorrin::es::kernel
