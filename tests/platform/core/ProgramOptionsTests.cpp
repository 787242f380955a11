// --help and --version, answered before a program starts anything, the help in the user's
// language; any other command line is left to the program.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/ProgramOptions.hpp"

namespace quorrin {
namespace {

TEST(ProgramOptions, HelpAndVersionAreAnsweredOtherArgumentsLeftToTheProgram) {
    struct Row {
        std::vector<const char*> arguments;
        // nullopt means that the command line was not answered and the program should go on; 0
        // means that it was answered.
        std::optional<int> status;
        std::string printed;
        // The default lets most rows leave the language out.
        std::string_view language = "fr";
    };
    const std::string usage = "Usage : prog [--help | --version]\n";
    const std::string english = "Usage: prog [--help | --version]";  // its line end added
    // Help wins over version when both are given, and either is found after other arguments.
    // "--versions" shows that a longer word does not match, and "--" ends the search, so the
    // "--help" behind it is left alone. A language with no text of its own, "de", gets the French
    // help.
    const std::vector<Row> rows = {
        {{}, std::nullopt, ""},
        {{"--install-service"}, std::nullopt, ""},
        {{"-platform", "offscreen"}, std::nullopt, ""},
        {{"--versions"}, std::nullopt, ""},
        {{"--", "--help"}, std::nullopt, ""},
        {{"--version"}, 0, "prog 1.2.3\n"},
        {{"-platform", "offscreen", "--version"}, 0, "prog 1.2.3\n"},
        {{"-h"}, 0, usage},
        {{"--version", "--help"}, 0, usage},
        {{"--install-service", "--help"}, 0, usage},
        {{"--help"}, 0, english + "\n", "en"},
        {{"--help"}, 0, usage, "de"},
        {{"--version"}, 0, "prog 1.2.3\n", "en"},
    };
    for (const auto& row : rows) {
        // The program name comes first, as in main, but no null pointer closes the list, so the
        // count passed below is its only bound.
        std::vector<const char*> argv{"prog"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        std::string trace;
        for (const char* a : argv) trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        int asked = 0;
        // Counts its calls, so the test can tell whether the language was looked up as well as
        // what was printed.
        const auto language = [&] {
            ++asked;
            return row.language;
        };
        EXPECT_EQ(ProgramOptions::answer(static_cast<int>(argv.size()), argv.data(), "prog", "1.2.3", {usage, english},
                                         language, out),
                  row.status);
        // The user's language is looked up only to print the help.
        EXPECT_EQ(asked, row.printed.starts_with("Usage") ? 1 : 0);
        // The stream was just written to; C requires repositioning before it is read, and reading
        // must start from the beginning.
        std::rewind(out);
        std::string printed;
        // An int is needed here so that EOF stays distinct from every byte value.
        for (int c; (c = std::fgetc(out)) != EOF;) printed += static_cast<char>(c);
        std::fclose(out);
        EXPECT_EQ(printed, row.printed);
    }
}

}  // namespace
}  // namespace quorrin
