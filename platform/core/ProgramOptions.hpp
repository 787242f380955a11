#pragma once
// The two options every Quorrin program answers before it does anything else: `--help`
// (or `-h`) prints its usage text, in French or in English as its user reads, `--version`
// its name and the version of the build. Both end the program with status 0 having started
// nothing: no window, no service, no log.
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

namespace quorrin {

struct ProgramOptions {
    // A program's usage text in its two languages.
    struct Usage {
        std::string_view french;
        std::string_view english;
        // The text for `language` ("en": English; anything else: French).
        std::string_view in(std::string_view language) const { return language == "en" ? english : french; }
    };
    // The user's language, "fr" or "en" (PreferredLanguages); asked only for `--help`.
    using Language = std::function<std::string_view()>;

    // The status to end with when `argv` holds one of the two options (the answer written
    // to `out`, the usage text taking precedence), or nothing: the program goes on. The
    // arguments after a lone "--" are not looked at.
    static std::optional<int> answer(int argc, const char* const* argv, std::string_view program,
                                     std::string_view version, const Usage& usage, const Language& language,
                                     std::FILE* out = stdout);
};

}  // namespace quorrin
