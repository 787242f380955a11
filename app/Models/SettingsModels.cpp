/*
 * Turns the settings record into JSON bytes and back, and keeps the interface language in a
 * user-defaults entry of its own. Loading starts from a full set of defaults, language included,
 * then overlays the keys whose values have the right type, so one bad value costs one field and
 * not the record. Saving writes the JSON alone: a changed language reaches storage only through
 * writeToUserDefaults. Enumerations are stored as their raw strings, so rewording one in RawValues
 * makes values saved earlier unreadable and puts that field back to its default.
 */
#include "app/Models/SettingsModels.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/Base/Localized.hpp"
#include "platform/core/PreferredLanguages.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {

namespace {

constexpr std::string_view kAppleLanguages = "AppleLanguages";

using Json = nlohmann::json;

// Takes only true and false: a stored 0, 1 or "true" gives nothing, and the field keeps its
// default.
std::optional<bool> readBool(const Json& j) {
    if (j.is_boolean()) return j.get<bool>();
    return std::nullopt;
}

// A JSON number that is exactly a signed 64-bit integer (5000 or 5000.0; not 5000.5).
std::optional<std::int64_t> readInt(const Json& j) {
    // The library counts unsigned numbers as integers too. The second test sends them to the range
    // check below instead of converting them here.
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        // 9223372036854775807 still fits; 9223372036854775808 gives nothing instead of wrapping to
        // a negative number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        // The bounds are -2^63 and 2^63, both exact as doubles. The lower one fits the result and
        // passes; the upper one is one too many, hence >=. The check has to precede the cast,
        // because converting a double outside the range is undefined behaviour.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> readString(const Json& j) {
    if (j.is_string()) return j.get<std::string>();
    return std::nullopt;
}

template <typename E>
std::optional<E> readEnum(const Json& j) {
    // Has to come first: get_ref throws when the value is not a string.
    if (!j.is_string()) return std::nullopt;
    return fromRawValue<E>(std::string_view(j.get_ref<const std::string&>()));
}

// Sets `field` from `object[key]` when that value reads as the field's type.
template <typename T, typename Reader>
void take(const Json& object, const char* key, T& field, Reader read) {
    auto it = object.find(key);
    if (it == object.end()) return;
    // A failed read leaves the field untouched, so the caller must have put the default there
    // beforehand. A JSON null counts as a failed read for all the readers here.
    if (auto v = read(*it)) field = std::move(*v);
}

// Works byte by byte, whatever the locale; bytes outside A to Z, including those of accented
// letters, pass unchanged.
std::string lowerAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Only the first entry counts, by its first two bytes: {"FR-ca", "en"} gives french, while {"de",
// "fr"} gives auto_ although French comes second.
AppLanguage languageFromList(const std::vector<std::string>& list) {
    if (list.empty()) return AppLanguage::auto_;
    const std::string prefix = lowerAscii(list.front().substr(0, 2));
    if (prefix == "fr") return AppLanguage::french;
    if (prefix == "en") return AppLanguage::english;
    return AppLanguage::auto_;
}

}  // namespace

std::optional<PlatformAppearance> nsAppearance(AppearanceMode mode) {
    switch (mode) {
        case AppearanceMode::auto_: return std::nullopt;
        case AppearanceMode::light: return PlatformAppearance::aqua;
        case AppearanceMode::dark: return PlatformAppearance::darkAqua;
    }
    return std::nullopt;
}

// The missing code for auto_ is what makes writeToUserDefaults remove the entry instead of storing
// one.
std::optional<std::string_view> appleLanguageCode(AppLanguage language) {
    switch (language) {
        case AppLanguage::auto_: return std::nullopt;
        case AppLanguage::french: return "fr";
        case AppLanguage::english: return "en";
    }
    return std::nullopt;
}

std::vector<std::string> systemPreferredLanguages() { return PreferredLanguages::system(); }

// A missing entry and an unusable one are treated differently: only the missing one falls back to
// the system's list. A value that is not an array, or an array with a single element that is not a
// string, gives auto_, even if "fr" stands first in it.
AppLanguage currentAppLanguageFromUserDefaults(const UserDefaults& defaults) {
    const auto stored = defaults.value(std::string(kAppleLanguages));
    if (!stored) return languageFromList(systemPreferredLanguages());
    const auto* array = stored->array();
    if (!array) return AppLanguage::auto_;
    std::vector<std::string> list;
    for (const auto& entry : *array) {
        const auto* s = entry.string();
        if (!s) return AppLanguage::auto_;
        list.push_back(*s);
    }
    return languageFromList(list);
}

AppLanguage currentAppLanguageFromUserDefaults() {
    return currentAppLanguageFromUserDefaults(UserDefaults::standard());
}

void writeToUserDefaults(AppLanguage language, UserDefaults& defaults) {
    if (auto code = appleLanguageCode(language)) {
        // Replaces the whole list by one element, which is the one languageFromList looks at when
        // the choice is read back.
        defaults.set(std::string(kAppleLanguages), PlistValue(PlistValue::Array{PlistValue(std::string(*code))}));
    } else {
        defaults.remove(std::string(kAppleLanguages));
    }
}

void writeToUserDefaults(AppLanguage language) { writeToUserDefaults(language, UserDefaults::standard()); }

std::string_view icon(LocalLLMProvider provider) {
    switch (provider) {
        case LocalLLMProvider::ollama: return "shippingbox.fill";
        case LocalLLMProvider::mlx: return "cpu.fill";
        case LocalLLMProvider::foundation: return "apple.logo";
    }
    return "";
}

// A built-in list, not asked of the provider. The one for ollama contains the default model of
// AppSettings, so a change to either should be matched in the other. Decoding takes any string as
// the model, so a stored name need not appear here.
std::vector<std::string> availableModels(LocalLLMProvider provider) {
    switch (provider) {
        case LocalLLMProvider::ollama: return {"llama3.1:8b", "mistral:7b", "phi3:mini", "qwen2.5:7b"};
        case LocalLLMProvider::mlx:
            return {"Llama-3.1-8B-Instruct-4bit", "Mistral-7B-v0.3-4bit", "Qwen2.5-7B-4bit"};
        case LocalLLMProvider::foundation: return {"Apple Intelligence (système)"};
    }
    return {};
}

std::string_view icon(RemoteLLMProvider provider) {
    switch (provider) {
        case RemoteLLMProvider::anthropic: return "sparkles";
        case RemoteLLMProvider::openai: return "bubble.left.and.bubble.right.fill";
        case RemoteLLMProvider::custom: return "link";
    }
    return "";
}

std::string description(SettingsDecodingError error) {
    switch (error) {
        case SettingsDecodingError::notJSON: return Localized::string("Les réglages enregistrés ne sont pas du JSON.");
        case SettingsDecodingError::notAnObject:
            return Localized::string("Les réglages enregistrés ne forment pas un objet JSON.");
    }
    return {};
}

// The language alone depends on the user defaults; the other values come from the member
// initialisers of AppSettings, which are the place to change a default.
AppSettings AppSettings::defaults(const UserDefaults& userDefaults) {
    AppSettings s;
    s.language = currentAppLanguageFromUserDefaults(userDefaults);
    return s;
}

std::expected<AppSettings, SettingsDecodingError> AppSettings::decode(std::string_view json,
                                                                      const UserDefaults& userDefaults) {
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    const Json j = Json::parse(json, nullptr, /*allow_exceptions=*/false);
    // Tested before is_object, because a discarded value is not an object either and would be
    // reported as notAnObject.
    if (j.is_discarded()) return std::unexpected(SettingsDecodingError::notJSON);
    if (!j.is_object()) return std::unexpected(SettingsDecodingError::notAnObject);

    AppSettings s = defaults(userDefaults);
    // The key names here must match those in encode, or a saved field is lost on the next load.
    // For example, "appearance": "Bleu" matches no raw value and leaves auto_. Keys not listed are
    // ignored, a "language" key among them.
    take(j, "launchAtLogin", s.launchAtLogin, readBool);
    take(j, "showMenuBarIcon", s.showMenuBarIcon, readBool);
    take(j, "appearance", s.appearance, readEnum<AppearanceMode>);
    take(j, "notificationsEnabled", s.notificationsEnabled, readBool);
    take(j, "notificationLevelCritical", s.notificationLevelCritical, readEnum<NotificationLevel>);
    take(j, "notificationLevelWarning", s.notificationLevelWarning, readEnum<NotificationLevel>);
    take(j, "notificationLevelInfo", s.notificationLevelInfo, readEnum<NotificationLevel>);
    take(j, "notifyDuringFocus", s.notifyDuringFocus, readBool);
    take(j, "heuristicEnabled", s.heuristicEnabled, readBool);
    take(j, "localLLMEnabled", s.localLLMEnabled, readBool);
    take(j, "localLLMProvider", s.localLLMProvider, readEnum<LocalLLMProvider>);
    take(j, "localLLMModel", s.localLLMModel, readString);
    take(j, "localLLMMaxLatencyMs", s.localLLMMaxLatencyMs, readInt);
    take(j, "remoteLLMEnabled", s.remoteLLMEnabled, readBool);
    take(j, "remoteLLMProvider", s.remoteLLMProvider, readEnum<RemoteLLMProvider>);
    take(j, "remoteLLMAnonymizePaths", s.remoteLLMAnonymizePaths, readBool);
    take(j, "remoteLLMAnonymizeDomains", s.remoteLLMAnonymizeDomains, readBool);
    take(j, "escalateToLocalAt", s.escalateToLocalAt, readInt);
    take(j, "escalateToRemoteAt", s.escalateToRemoteAt, readInt);
    take(j, "quietHoursEnabled", s.quietHoursEnabled, readBool);
    take(j, "quietHoursStart", s.quietHoursStart, readInt);
    take(j, "quietHoursEnd", s.quietHoursEnd, readInt);
    take(j, "logLevel", s.logLevel, readEnum<SettingsLogLevel>);
    take(j, "dataRetentionDays", s.dataRetentionDays, readInt);
    return s;
}

std::string AppSettings::encode() const {
    // The ordered variant keeps the order of insertion, so the assignments below fix the order of
    // the output; the plain json type would sort the keys by name.
    nlohmann::ordered_json j;
    auto raw = [](auto e) { return std::string(rawValue(e)); };
    j["launchAtLogin"] = launchAtLogin;
    j["showMenuBarIcon"] = showMenuBarIcon;
    j["appearance"] = raw(appearance);
    j["notificationsEnabled"] = notificationsEnabled;
    j["notificationLevelCritical"] = raw(notificationLevelCritical);
    j["notificationLevelWarning"] = raw(notificationLevelWarning);
    j["notificationLevelInfo"] = raw(notificationLevelInfo);
    j["notifyDuringFocus"] = notifyDuringFocus;
    j["heuristicEnabled"] = heuristicEnabled;
    j["localLLMEnabled"] = localLLMEnabled;
    j["localLLMProvider"] = raw(localLLMProvider);
    j["localLLMModel"] = localLLMModel;
    j["localLLMMaxLatencyMs"] = localLLMMaxLatencyMs;
    j["remoteLLMEnabled"] = remoteLLMEnabled;
    j["remoteLLMProvider"] = raw(remoteLLMProvider);
    j["remoteLLMAnonymizePaths"] = remoteLLMAnonymizePaths;
    j["remoteLLMAnonymizeDomains"] = remoteLLMAnonymizeDomains;
    j["escalateToLocalAt"] = escalateToLocalAt;
    j["escalateToRemoteAt"] = escalateToRemoteAt;
    j["quietHoursEnabled"] = quietHoursEnabled;
    j["quietHoursStart"] = quietHoursStart;
    j["quietHoursEnd"] = quietHoursEnd;
    j["logLevel"] = raw(logLevel);
    j["dataRetentionDays"] = dataRetentionDays;
    // An indent of -1 puts everything on one line, and false leaves accented letters as UTF-8
    // instead of escaping them. The replace handler matters for localLLMModel, the one free text:
    // invalid UTF-8 in it becomes a replacement character, where the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The store keeps a reference, not a copy, so the user defaults it is given must outlive it.
SettingsStore::SettingsStore() : defaults_(UserDefaults::standard()) {}

AppSettings SettingsStore::load() const {
    const auto stored = defaults_.value(std::string(key));
    // A value of another type, such as a string, is handled like a missing one.
    const auto* bytes = stored ? stored->data() : nullptr;
    if (!bytes) return AppSettings::defaults(defaults_);
    // Only a view of the bytes held by `stored`, which therefore has to stay in scope until
    // decoding is done.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto decoded = AppSettings::decode(text, defaults_);
    if (!decoded) return AppSettings::defaults(defaults_);
    return *decoded;
}

void SettingsStore::save(const AppSettings& settings) const {
    const std::string json = settings.encode();
    // Written as data and not as a string, because load reads nothing else back.
    defaults_.set(std::string(key), PlistValue(PlistValue::Data(json.begin(), json.end())));
}

}  // namespace quorrin
