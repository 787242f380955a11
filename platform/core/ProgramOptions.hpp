#pragma once
// The two options every Quorrin program answers before it does anything else: `--help`
// (or `-h`) prints its usage text, `--version` its name and the version of the build. Both
// end the program with status 0 having started nothing: no window, no service, no log.
#include <cstdio>
#include <optional>
#include <string_view>

namespace quorrin {

struct ProgramOptions {
    // The status to end with when `argv` holds one of the two options (the answer written
    // to `out`, the usage text taking precedence), or nothing: the program goes on. The
    // arguments after a lone "--" are not looked at.
    static std::optional<int> answer(int argc, const char* const* argv, std::string_view program,
                                     std::string_view version, std::string_view usage, std::FILE* out = stdout);
};

}  // namespace quorrin
