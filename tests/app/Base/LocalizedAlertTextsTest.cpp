#include <gtest/gtest.h>

#include <regex>

#include "Shared/App/DaemonEventText.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {
namespace {

class LocalizedAlertTexts : public ::testing::Test {
protected:
    void TearDown() override {
        Localized::setTable({});
        Localized::setEnglishTable(Localized::englishTable());
    }
};

std::vector<std::string> placeholders(const std::string& text) {
    static const std::regex placeholder(R"(%(\d+\$)?(@|lld|ld|d))");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

TEST_F(LocalizedAlertTexts, EnglishEntriesKeepTheirPlaceholdersInOrder) {
    for (const auto& [key, value] : Localized::englishTable()) EXPECT_EQ(placeholders(key), placeholders(value)) << key;
    for (const auto& t : AlertBodyText::templates()) EXPECT_TRUE(Localized::englishTable().contains(t)) << t;
}

TEST_F(LocalizedAlertTexts, BodiesTitlesAndNames) {
    const std::string french = "claude a demandé l'accès à /a. Le mode Protection a refusé cette demande.";
    const std::string english = "claude requested access to /a. Protection mode denied this request.";
    EXPECT_EQ(Localized::alertBody(english), french);  // a French app shows an English body in French
    EXPECT_EQ(Localized::canonicalAlertBody(english), french);
    Localized::setTable(Localized::englishTable());
    EXPECT_EQ(Localized::alertBody(french), english);
    EXPECT_EQ(Localized::appName("Système"), "Unknown origin");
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
