#include "platform/core/ProgramOptions.hpp"

namespace quorrin {

std::optional<int> ProgramOptions::answer(int argc, const char* const* argv, std::string_view program,
                                          std::string_view version, std::string_view usage, std::FILE* out) {
    bool help = false, showVersion = false;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") help = true;
        else if (argument == "--version") showVersion = true;
    }
    if (help) {
        std::fwrite(usage.data(), 1, usage.size(), out);
        if (!usage.empty() && usage.back() != '\n') std::fputc('\n', out);
    } else if (showVersion) {
        std::fprintf(out, "%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
                     static_cast<int>(version.size()), version.data());
    } else {
        return std::nullopt;
    }
    std::fflush(out);
    return 0;
}

}  // namespace quorrin
