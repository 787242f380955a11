// The settings record and its storage in user defaults, and the language choice.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/Models/SettingsModels.hpp"
#include "platform/core/UserDefaults.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Checks how the settings record is loaded from and saved to a UserDefaults store in a temporary
// folder, and how the interface language is worked out. The settings are stored as JSON bytes
// under one key, while the language comes from the separate "AppleLanguages" entry or, when that
// is absent, from the environment. The fixture's helpers write and read the raw stored values, so
// loading and saving are each checked against the stored form and not only against each other.
// SetUp must build the folder before the store that is placed in it.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests apart when they run in parallel processes.
        folder_ = fs::temp_directory_path() /
                  ("quorrin-settings-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an interrupted run could carry the same
        // name; its stored values would leak into this test.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        defaults_ = std::make_unique<UserDefaults>("fr.quorrin.app", folder_.string());
    }
    void TearDown() override { fs::remove_all(folder_); }

    void storeJSON(const std::string& text) {
        // Stored as data bytes, the same form storedJSON expects after a save.
        defaults_->set(std::string(SettingsStore::key), PlistValue(PlistValue::Data(text.begin(), text.end())));
    }
    std::string storedJSON() const {
        auto v = defaults_->value(std::string(SettingsStore::key));
        // A missing entry and one that is not data both read as no text, which the JSON parser in
        // the save test then rejects.
        if (!v || !v->data()) return {};
        return std::string(v->data()->begin(), v->data()->end());
    }
    void setLanguages(PlistValue::Array list) { defaults_->set("AppleLanguages", PlistValue(std::move(list))); }

    // No language list from the environment unless a test sets one.
    test::ScopedEnv language_{"LANGUAGE", nullptr};
    // As members these are in place before SetUp runs and last as long as the fixture, so the
    // machine's own locale cannot decide a result.
    test::ScopedEnv lcAll_{"LC_ALL", nullptr};
    test::ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
    test::ScopedEnv lang_{"LANG", nullptr};
    fs::path folder_;
    std::unique_ptr<UserDefaults> defaults_;
};

TEST_F(SettingsStoreTest, NothingStoredGivesDefaults) {
    const AppSettings s = SettingsStore(*defaults_).load();
    EXPECT_EQ(s, AppSettings{});
    // The literal values pin the defaults themselves; the comparison with AppSettings{} would
    // still pass if a default changed.
    EXPECT_EQ(s.localLLMModel, "llama3.1:8b");
    EXPECT_EQ(s.notificationLevelCritical, NotificationLevel::withSound);
    EXPECT_EQ(s.escalateToRemoteAt, 70);
}

TEST_F(SettingsStoreTest, OneBadKeyTakesItsDefaultAndKeepsTheOthers) {
    storeJSON(R"({"quietHoursEnabled": true, "notificationLevelCritical": "Bruyant",
                  "localLLMMaxLatencyMs": "8000", "quietHoursStart": 30, "escalateToLocalAt": -5,
                  "launchAtLogin": 1, "showMenuBarIcon": null, "dataRetentionDays": 30.0,
                  "escalateToRemoteAt": 70.5, "localLLMModel": "mistral:7b", "appearance": "Sombre",
                  "language": "English", "inconnu": [1, 2]})");
    const AppSettings s = SettingsStore(*defaults_).load();
    // Starting from the defaults and changing just the accepted keys lets one comparison also
    // prove that the rejected and unknown keys altered nothing.
    AppSettings expected;
    expected.quietHoursEnabled = true;
    expected.quietHoursStart = 30;        // not bounded
    expected.escalateToLocalAt = -5;
    expected.dataRetentionDays = 30;      // an integral number
    expected.localLLMModel = "mistral:7b";
    // Choices are stored by their French text: "Sombre" is read as dark, while "Bruyant" matches
    // no level.
    expected.appearance = AppearanceMode::dark;
    // Defaults kept: notificationLevelCritical (no such raw value), localLLMMaxLatencyMs (a
    // string), launchAtLogin (a number), showMenuBarIcon (null), escalateToRemoteAt (not whole),
    // language (never read from the JSON).
    EXPECT_EQ(s, expected);
}

TEST_F(SettingsStoreTest, UnreadableStoredValuesGiveAllDefaults) {
    // The array and the quoted text are valid JSON but not objects, and "pas du JSON" does not
    // parse; load answers both kinds with the defaults.
    for (const std::string text : {"[1, 2, 3]", "pas du JSON", "\"texte\"", ""}) {
        storeJSON(text);
        EXPECT_EQ(SettingsStore(*defaults_).load(), AppSettings{}) << text;
    }
    // A dictionary instead of data bytes.
    defaults_->set(std::string(SettingsStore::key), PlistValue(PlistValue::Dictionary{{"launchAtLogin", false}}));
    EXPECT_EQ(SettingsStore(*defaults_).load(), AppSettings{});

    // decode tells apart the two failures that load hides: "[1]" parses but is no object, "{" does
    // not parse at all.
    EXPECT_EQ(AppSettings::decode("[1]", *defaults_).error(), SettingsDecodingError::notAnObject);
    EXPECT_EQ(AppSettings::decode("{", *defaults_).error(), SettingsDecodingError::notJSON);
}

TEST_F(SettingsStoreTest, SaveWritesTheTwentyFourKeysInOrderWithoutLanguage) {
    AppSettings s;
    s.language = AppLanguage::english;
    s.remoteLLMProvider = RemoteLLMProvider::custom;
    // Accents and quotation marks show that encoding and escaping survive the round trip.
    s.localLLMModel = "modèle \"spécial\"";
    s.quietHoursEnd = 6;
    SettingsStore(*defaults_).save(s);

    // ordered_json keeps the keys as written; the plain json type sorts them, which would make the
    // order check below meaningless.
    const auto j = nlohmann::ordered_json::parse(storedJSON());
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    const std::vector<std::string> expected = {
        "launchAtLogin", "showMenuBarIcon", "appearance", "notificationsEnabled", "notificationLevelCritical",
        "notificationLevelWarning", "notificationLevelInfo", "notifyDuringFocus", "heuristicEnabled",
        "localLLMEnabled", "localLLMProvider", "localLLMModel", "localLLMMaxLatencyMs", "remoteLLMEnabled",
        "remoteLLMProvider", "remoteLLMAnonymizePaths", "remoteLLMAnonymizeDomains", "escalateToLocalAt",
        "escalateToRemoteAt", "quietHoursEnabled", "quietHoursStart", "quietHoursEnd", "logLevel",
        "dataRetentionDays"};
    EXPECT_EQ(keys, expected);
    // The French text is the stored value, so rewording it would make settings already saved fall
    // back to their default.
    EXPECT_EQ(j["remoteLLMProvider"], "Endpoint personnalisé");
    EXPECT_EQ(j["logLevel"], "Info (recommandé)");
    EXPECT_EQ(j["localLLMMaxLatencyMs"], 5000);

    // Loading gives the record back, with the language as "AppleLanguages" says now.
    AppSettings loaded = SettingsStore(*defaults_).load();
    EXPECT_EQ(loaded.language, AppLanguage::auto_);
    EXPECT_NE(loaded, s);  // equality counts the language
    loaded.language = AppLanguage::english;
    EXPECT_EQ(loaded, s);
}

TEST_F(SettingsStoreTest, LanguageReadFromAppleLanguages) {
    struct Case {
        PlistValue::Array list;
        AppLanguage expected;
    };
    // Just the first entry decides, ignoring case and region: "en-GB" before "fr" gives English,
    // but "de" before "fr" gives auto_ and the search does not go on to French.
    const Case cases[] = {
        {{"en-GB", "fr"}, AppLanguage::english},
        {{"FR"}, AppLanguage::french},
        {{"fr-CA"}, AppLanguage::french},
        {{"de", "fr"}, AppLanguage::auto_},
        {{}, AppLanguage::auto_},
        {{"f"}, AppLanguage::auto_},
        {{"fr", 3}, AppLanguage::auto_},  // not entirely texts
    };
    for (const auto& c : cases) {
        setLanguages(c.list);
        EXPECT_EQ(currentAppLanguageFromUserDefaults(*defaults_), c.expected);
        // Unlike AppSettings{}, defaults() takes its language from the store it is given.
        EXPECT_EQ(AppSettings::defaults(*defaults_).language, c.expected);
    }
    defaults_->set("AppleLanguages", PlistValue("fr"));  // not an array
    EXPECT_EQ(currentAppLanguageFromUserDefaults(*defaults_), AppLanguage::auto_);
}

TEST_F(SettingsStoreTest, WritingTheLanguageAndFallingThroughToTheSystemList) {
    writeToUserDefaults(AppLanguage::english, *defaults_);
    // The language is written as a list of one, the shape the reader requires.
    EXPECT_EQ(defaults_->value("AppleLanguages"), PlistValue(PlistValue::Array{"en"}));
    EXPECT_EQ(currentAppLanguageFromUserDefaults(*defaults_), AppLanguage::english);
    writeToUserDefaults(AppLanguage::french, *defaults_);
    EXPECT_EQ(currentAppLanguageFromUserDefaults(*defaults_), AppLanguage::french);

    // auto removes the app's own entry: the system's preferred languages decide.
    writeToUserDefaults(AppLanguage::auto_, *defaults_);
    EXPECT_FALSE(defaults_->value("AppleLanguages").has_value());
    EXPECT_EQ(currentAppLanguageFromUserDefaults(*defaults_), AppLanguage::auto_);
    {
        // With the app's entry removed, LANG is consulted, and its region and encoding are
        // ignored.
        test::ScopedEnv lang("LANG", "fr_FR.UTF-8");
        EXPECT_EQ(currentAppLanguageFromUserDefaults(*defaults_), AppLanguage::french);
    }
    {
        // LANGUAGE goes before LANG, and again its first entry alone counts: "de_DE" gives auto_,
        // although "fr_FR" follows and LANG names English.
        test::ScopedEnv language("LANGUAGE", "de_DE:fr_FR");
        test::ScopedEnv lang("LANG", "en_US.UTF-8");
        EXPECT_EQ(currentAppLanguageFromUserDefaults(*defaults_), AppLanguage::auto_);
    }
    {
        // The C locale names no language, so the choice stays auto_.
        test::ScopedEnv lang("LANG", "C.UTF-8");
        EXPECT_EQ(currentAppLanguageFromUserDefaults(*defaults_), AppLanguage::auto_);
    }
}

}  // namespace
}  // namespace quorrin
