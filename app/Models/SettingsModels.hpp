#pragma once
// The user's settings record, its enumerations, and its storage in the app's user defaults:
// the record as JSON bytes under "app.settings.v1", the interface language apart, in
// "AppleLanguages".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/Hashing.hpp"
#include "app/Base/RawValue.hpp"

namespace quorrin {

class UserDefaults;

enum class AppearanceMode { auto_, light, dark };
enum class AppLanguage { auto_, french, english };
enum class NotificationLevel { silent, visualOnly, withSound, off };
enum class LocalLLMProvider { ollama, mlx, foundation };
enum class RemoteLLMProvider { anthropic, openai, custom };
enum class SettingsLogLevel { error, warn, info, verbose };

template <>
struct RawValues<AppearanceMode> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<AppearanceMode, std::string_view>, 3> table{{
        {AppearanceMode::auto_, "Automatique"}, {AppearanceMode::light, "Clair"}, {AppearanceMode::dark, "Sombre"},
    }};
};
template <>
struct RawValues<AppLanguage> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<AppLanguage, std::string_view>, 3> table{{
        {AppLanguage::auto_, "Système"}, {AppLanguage::french, "Français"}, {AppLanguage::english, "English"},
    }};
};
template <>
struct RawValues<NotificationLevel> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<NotificationLevel, std::string_view>, 4> table{{
        {NotificationLevel::silent, "Silencieux"},
        {NotificationLevel::visualOnly, "Visuel uniquement"},
        {NotificationLevel::withSound, "Visuel + son"},
        {NotificationLevel::off, "Désactivé"},
    }};
};
template <>
struct RawValues<LocalLLMProvider> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<LocalLLMProvider, std::string_view>, 3> table{{
        {LocalLLMProvider::ollama, "Ollama"},
        {LocalLLMProvider::mlx, "MLX (Apple Silicon)"},
        {LocalLLMProvider::foundation, "Apple Foundation Models"},
    }};
};
template <>
struct RawValues<RemoteLLMProvider> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<RemoteLLMProvider, std::string_view>, 3> table{{
        {RemoteLLMProvider::anthropic, "Claude (Anthropic)"},
        {RemoteLLMProvider::openai, "ChatGPT (OpenAI)"},
        {RemoteLLMProvider::custom, "Endpoint personnalisé"},
    }};
};
template <>
struct RawValues<SettingsLogLevel> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<SettingsLogLevel, std::string_view>, 4> table{{
        {SettingsLogLevel::error, "Erreur uniquement"},
        {SettingsLogLevel::warn, "Erreur + avertissement"},
        {SettingsLogLevel::info, "Info (recommandé)"},
        {SettingsLogLevel::verbose, "Verbeux (debug)"},
    }};
};

// The platform appearance a mode asks for; none follows the system. Applying it to the
// running application is the window layer's task.
enum class PlatformAppearance { aqua, darkAqua };
std::optional<PlatformAppearance> nsAppearance(AppearanceMode mode);

std::optional<std::string_view> appleLanguageCode(AppLanguage language);
// The language choice read back from "AppleLanguages": the app's own value when it has
// one, else the system's list of preferred languages (from the locale environment).
AppLanguage currentAppLanguageFromUserDefaults(const UserDefaults& defaults);
AppLanguage currentAppLanguageFromUserDefaults();
// Stores the choice in "AppleLanguages" ("fr" or "en" alone), or removes it for auto_.
void writeToUserDefaults(AppLanguage language, UserDefaults& defaults);
void writeToUserDefaults(AppLanguage language);
// The system's preferred languages: LANGUAGE, else LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> systemPreferredLanguages();

std::string_view icon(LocalLLMProvider provider);
std::vector<std::string> availableModels(LocalLLMProvider provider);
std::string_view icon(RemoteLLMProvider provider);

// Why stored settings could not be read as a record at all.
enum class SettingsDecodingError { notJSON, notAnObject };
std::string description(SettingsDecodingError error);

struct AppSettings {
    using LogLevel = SettingsLogLevel;

    bool launchAtLogin = true;
    bool showMenuBarIcon = true;
    AppearanceMode appearance = AppearanceMode::auto_;
    AppLanguage language = AppLanguage::auto_;  // never in the JSON: see AppLanguage functions
    bool notificationsEnabled = true;
    NotificationLevel notificationLevelCritical = NotificationLevel::withSound;
    NotificationLevel notificationLevelWarning = NotificationLevel::visualOnly;
    NotificationLevel notificationLevelInfo = NotificationLevel::silent;
    bool notifyDuringFocus = false;
    bool heuristicEnabled = true;
    bool localLLMEnabled = false;
    LocalLLMProvider localLLMProvider = LocalLLMProvider::ollama;
    std::string localLLMModel = "llama3.1:8b";
    std::int64_t localLLMMaxLatencyMs = 5000;
    bool remoteLLMEnabled = false;
    RemoteLLMProvider remoteLLMProvider = RemoteLLMProvider::anthropic;
    bool remoteLLMAnonymizePaths = true;
    bool remoteLLMAnonymizeDomains = true;
    std::int64_t escalateToLocalAt = 30;
    std::int64_t escalateToRemoteAt = 70;
    bool quietHoursEnabled = false;
    std::int64_t quietHoursStart = 22;
    std::int64_t quietHoursEnd = 7;
    LogLevel logLevel = LogLevel::info;
    std::int64_t dataRetentionDays = 90;

    // The defaults, with the language read from "AppleLanguages".
    static AppSettings defaults(const UserDefaults& userDefaults);
    // The stored JSON bytes: each of the 24 keys that holds a value of the right type sets
    // its field, every other field keeps its default. Fails only when the bytes are not a
    // JSON object.
    static std::expected<AppSettings, SettingsDecodingError> decode(std::string_view json,
                                                                     const UserDefaults& userDefaults);
    // The 24 keys in declaration order, compact; no "language".
    std::string encode() const;

    bool operator==(const AppSettings&) const = default;
};

// Loads and saves the settings record; holds nothing but the defaults it works on.
class SettingsStore {
public:
    static constexpr std::string_view key = "app.settings.v1";

    SettingsStore();  // the standard user defaults
    explicit SettingsStore(UserDefaults& defaults) : defaults_(defaults) {}

    // Never fails: no data, unreadable data or a non-object JSON give the defaults.
    AppSettings load() const;
    // Stores the JSON bytes under the key; a failure to write is not reported.
    void save(const AppSettings& settings) const;

private:
    UserDefaults& defaults_;
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::AppSettings> {
    std::size_t operator()(const quorrin::AppSettings& s) const {
        return quorrin::hashFields(s.launchAtLogin, s.showMenuBarIcon, s.appearance, s.language,
                                   s.notificationsEnabled, s.notificationLevelCritical, s.notificationLevelWarning,
                                   s.notificationLevelInfo, s.notifyDuringFocus, s.heuristicEnabled,
                                   s.localLLMEnabled, s.localLLMProvider, s.localLLMModel, s.localLLMMaxLatencyMs,
                                   s.remoteLLMEnabled, s.remoteLLMProvider, s.remoteLLMAnonymizePaths,
                                   s.remoteLLMAnonymizeDomains, s.escalateToLocalAt, s.escalateToRemoteAt,
                                   s.quietHoursEnabled, s.quietHoursStart, s.quietHoursEnd, s.logLevel,
                                   s.dataRetentionDays);
    }
};
