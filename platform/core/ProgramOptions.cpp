/*
 * Looks for the help and version options, prints the answer and gives 0 as the exit status, or
 * returns nothing so that the caller goes on. The scan ends before anything is printed, so help
 * wins over version in either order.
 */
#include "platform/core/ProgramOptions.hpp"

namespace quorrin {

std::optional<int> ProgramOptions::answer(int argc, const char* const* argv, std::string_view program,
                                          std::string_view version, const Usage& usage, const Language& language,
                                          std::FILE* out) {
    bool help = false, showVersion = false;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") help = true;
        else if (argument == "--version") showVersion = true;
    }
    if (help) {
        // Calling an empty std::function would throw, so a missing callback means French.
        const std::string_view text = usage.in(language ? language() : std::string_view("fr"));
        std::fwrite(text.data(), 1, text.size(), out);
        if (!text.empty() && text.back() != '\n') std::fputc('\n', out);
    } else if (showVersion) {
        // The precision bounds each print, since a string_view need not end with a null character.
        std::fprintf(out, "%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
                     static_cast<int>(version.size()), version.data());
    } else {
        return std::nullopt;
    }
    std::fflush(out);
    return 0;
}

}  // namespace quorrin
