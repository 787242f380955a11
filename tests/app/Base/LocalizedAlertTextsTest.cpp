#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "Shared/App/DaemonEventText.hpp"
#include "app/Base/Localized.hpp"
#include "tests/app/EnglishTranslationFile.hpp"

namespace quorrin {
namespace {

class LocalizedAlertTexts : public ::testing::Test {
protected:
    void TearDown() override {
        Localized::setTable({});
        Localized::restoreEnglish();
    }
};

std::vector<std::string> placeholders(const std::string& text) {
    static const std::regex placeholder(R"(%(\d+\$)?(@|lld|ld|d))");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// The translation file is sound and the app reads it, compiled, entry for entry: one entry per
// French text, none empty (an empty translation reads as none), each keeping its placeholders
// in order (a lost "%@" drops a value), and each look-up giving the file's English text.
TEST_F(LocalizedAlertTexts, TheCompiledTranslationFileGivesEveryEntry) {
    const auto file = test::readTranslationFile(test::englishTranslationFile());
    ASSERT_EQ(file.error, "");
    EXPECT_GT(file.messages.size(), 1000u);
    std::set<std::string> sources;
    for (const auto& [key, value] : file.messages) {
        EXPECT_TRUE(sources.insert(key).second) << "twice: " << key;
        EXPECT_FALSE(value.empty()) << key;
        EXPECT_EQ(placeholders(key), placeholders(value)) << key;
        EXPECT_TRUE(Localized::hasEnglish(key)) << key;
        EXPECT_EQ(Localized::english(key), value) << key;
    }
    for (const auto& t : AlertBodyText::templates()) EXPECT_TRUE(sources.contains(t)) << t;
    EXPECT_FALSE(Localized::hasEnglish("Texte absent de la traduction"));
    EXPECT_EQ(Localized::english("Texte absent de la traduction"), "Texte absent de la traduction");
}

TEST_F(LocalizedAlertTexts, BodiesTitlesAndNames) {
    const std::string french = "claude a demandé l'accès à /a. Le mode Protection a refusé cette demande.";
    const std::string english = "claude requested access to /a. Protection mode denied this request.";
    EXPECT_EQ(Localized::alertBody(english), french);  // a French app shows an English body in French
    EXPECT_EQ(Localized::canonicalAlertBody(english), french);
    Localized::useEnglish();
    EXPECT_EQ(Localized::alertBody(french), english);
    EXPECT_EQ(Localized::appName("Système", ActivityEventRecord::Origin::unknown), "Unknown origin");
    EXPECT_EQ(Localized::daemonDetails("Lancement de Cursor"), "Launch of Cursor");
    EXPECT_EQ(Localized::canonicalAlertTitle("Prompt injection attempt"), "Tentative d'injection de prompt");
    EXPECT_EQ(Localized::canonicalAlertTitle("Autre"), "Autre");

    Localized::setTable({});
    Localized::setEnglishTable(std::nullopt);  // no English localisation: English bodies stay as they are
    EXPECT_EQ(Localized::alertBody(english), english);
    EXPECT_EQ(Localized::canonicalAlertBody(english), english);
}

TEST_F(LocalizedAlertTexts, BodiesFollowAReplacedEnglishTable) {
    const std::string french = "claude a demandé l'accès à /a. Le mode Protection a refusé cette demande.";
    EXPECT_EQ(Localized::canonicalAlertBody("claude wanted /a, denied."), "claude wanted /a, denied.");
    Localized::setEnglishTable(Localized::Table{{AlertBodyText::templates()[3], "%@ wanted %@, denied."}});
    EXPECT_EQ(Localized::canonicalAlertBody("claude wanted /a, denied."), french);
    EXPECT_EQ(Localized::canonicalAlertBody("claude requested access to /a. Protection mode denied this request."),
              "claude requested access to /a. Protection mode denied this request.");
}

}  // namespace
}  // namespace quorrin
