// Which language a program speaks to its user: the app's choice, else the locale
// environment's first English or French language, else French.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.hpp"
#include "platform/core/PlistValue.hpp"
#include "platform/core/PreferredLanguages.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {
namespace {

// Both loops of LocaleEnvironment walk this list, so a variable that a row sets must be named
// here, or its value would outlast the row.
constexpr const char* kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Sets the locale variables for one case and puts the test's own back afterwards.
class LocaleEnvironment {
public:
    // Every listed variable is cleared before the row's own are set, so a row sees nothing of the
    // machine's locale. The environment belongs to the whole process, so two of these objects must
    // not overlap except nested.
    explicit LocaleEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) {
            // The value is copied into a string before the variable is removed, because the
            // pointer from getenv may not stay valid after that.
            if (const char* v = std::getenv(name)) saved_[name] = v;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Each variable is removed first and set again only if it was saved, so one that did not exist
    // before ends up absent, not empty.
    ~LocaleEnvironment() {
        for (const char* name : kVariables) {
            ::unsetenv(name);
            if (auto it = saved_.find(name); it != saved_.end()) ::setenv(name, it->second.c_str(), 1);
        }
    }

private:
    // Holds only the variables that were set at construction; one set to an empty string is kept
    // as such.
    std::map<std::string, std::string> saved_;
};

TEST(PreferredLanguages, TheAppsChoiceElseTheLocaleElseFrench) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> environment;
        // nullopt stores nothing at all, which is a different case from storing an empty list.
        std::optional<PlistValue> stored;  // the app's "AppleLanguages"
        std::string system;                // interface(system())
        std::string user;                  // ofUser
    };
    // Wraps the items in an array, the form a valid choice takes. The "damaged" row skips this
    // helper and stores a bare string.
    const auto list = [](std::vector<PlistValue> items) { return PlistValue(PlistValue::Array(std::move(items))); };
    // In "de_DE:en_US:fr" the German entry is passed over and en_US decides, so the French LANG is
    // not reached. The stored choice changes only the last column: with a French locale and a
    // stored "en", the system gives "fr" and the user "en".
    const std::vector<Row> rows = {
        {"nothing set", {}, std::nullopt, "fr", "fr"},
        {"LANG English", {{"LANG", "en_US.UTF-8"}}, std::nullopt, "en", "en"},
        {"LANG French", {{"LANG", "fr_FR.UTF-8"}}, std::nullopt, "fr", "fr"},
        {"C locale", {{"LANG", "C.UTF-8"}}, std::nullopt, "fr", "fr"},
        {"LC_ALL before LANG", {{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, std::nullopt, "en", "en"},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "fr_CA"}, {"LANG", "en_US.UTF-8"}}, std::nullopt, "fr", "fr"},
        {"LANGUAGE list, first known", {{"LANGUAGE", "de_DE:en_US:fr"}, {"LANG", "fr_FR.UTF-8"}}, std::nullopt, "en", "en"},
        {"neither language", {{"LANG", "de_DE.UTF-8"}}, std::nullopt, "fr", "fr"},
        {"the app's English over the locale", {{"LANG", "fr_FR.UTF-8"}}, list({PlistValue(std::string("en"))}), "fr", "en"},
        {"the app's French over the locale", {{"LANG", "en_US.UTF-8"}}, list({PlistValue(std::string("fr"))}), "en", "fr"},
        {"a choice of neither: the locale", {{"LANG", "en_US.UTF-8"}}, list({PlistValue(std::string("de"))}), "en", "en"},
        {"a damaged choice: the locale", {{"LANG", "en_US.UTF-8"}}, PlistValue(std::string("fr")), "en", "en"},
        {"an empty choice: the locale", {{"LANG", "en_US.UTF-8"}}, list({}), "en", "en"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared inside the loop, so its destructor restores the variables after each row, even
        // when the ASSERT below leaves the test early.
        LocaleEnvironment environment(row.environment);
        test::TempFolder folder;
        UserDefaults defaults("fr.quorrin.app", folder.path());
        if (row.stored) {
            ASSERT_TRUE(defaults.set("AppleLanguages", *row.stored));
        }
        EXPECT_EQ(PreferredLanguages::interface(PreferredLanguages::system()), row.system);
        // Reads through a second UserDefaults with the same name and folder as the one that wrote,
        // not through the writer itself.
        EXPECT_EQ(PreferredLanguages::ofUser(UserDefaults("fr.quorrin.app", folder.path())), row.user);
    }
}

}  // namespace
}  // namespace quorrin
