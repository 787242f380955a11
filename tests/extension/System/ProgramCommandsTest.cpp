// The root program's command line: the usage text, in both languages, names exactly the
// options the program takes, and each of them is read as its command.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extension/System/ProgramCommands.hpp"

namespace quorrin {
namespace {

using ProgramCommands::Command;

// A name counts only at the start of the text or after a space, "[", "|" or ",", so the hyphen
// inside a word is not taken for an option: "[-h|--help]" gives "-h" and "--help". The second
// group leaves the character before the name out.
std::set<std::string> optionsNamedIn(std::string_view text) {
    static const std::regex option(R"((^|[\s\[|,])(--?[a-z][a-z-]*))");
    std::set<std::string> out;
    // The match iterators point into this string, so it has to outlive the loop.
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), option); it != std::sregex_iterator(); ++it)
        out.insert((*it)[2]);
    return out;
}

// The program's name goes in first, as argv[0], so an empty list reaches parse with a count of 1.
// No null pointer ends the array: the count alone bounds it.
std::optional<Command> parsed(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "fr.quorrin.app.endpointsecurity");
    return ProgramCommands::parse(static_cast<int>(arguments.size()), arguments.data());
}

TEST(ProgramCommands, TheHelpNamesEveryOptionTheProgramTakesAndNoOther) {
    std::set<std::string> taken{"-h", "--help", "--version"};
    for (const auto& option : ProgramCommands::options()) taken.insert(std::string(option.name));
    const auto& usage = ProgramCommands::usage();
    for (const auto& [language, text] : {std::pair{"fr", usage.french}, std::pair{"en", usage.english}}) {
        SCOPED_TRACE(language);
        // Equal sets fail both ways, on an option the usage leaves out and on one it makes up.
        EXPECT_EQ(optionsNamedIn(text), taken);
    }
    EXPECT_TRUE(usage.french.starts_with("Usage : fr.quorrin.app.endpointsecurity "));
    EXPECT_TRUE(usage.english.starts_with("Usage: fr.quorrin.app.endpointsecurity "));
    EXPECT_NE(usage.english.find("prints this help"), std::string_view::npos);
    EXPECT_NE(usage.french.find("affiche cette aide"), std::string_view::npos);
}

TEST(ProgramCommands, EachOptionIsReadAsItsCommandAndAnythingElseIsRefused) {
    for (const auto& option : ProgramCommands::options()) {
        SCOPED_TRACE(std::string(option.name));
        const std::string name(option.name);
        // Two paths follow even an option that takes no files, and its command is still expected.
        EXPECT_EQ(parsed({name.c_str(), "/tmp/a", "/tmp/b"}), option.command);
        // A command on files needs one at least; the others take none.
        EXPECT_EQ(parsed({name.c_str()}), option.takesFiles ? std::nullopt : std::optional(option.command));
    }
    EXPECT_EQ(parsed({}), Command::run);
    // An empty argument is refused, unlike no argument at all, which means run.
    for (const char* unknown : {"--bogus", "--install", "install-service", "-v", ""}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(parsed({unknown}), std::nullopt);
    }
}

}  // namespace
}  // namespace quorrin
