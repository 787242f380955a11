#pragma once
// One entry of the AI app catalog.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct AIAppSignature {
    std::string bundleIdentifier{};     // catalog key; "browser-extension:<id>" for extension records
    std::string name{};                 // display name
    std::string vendor{};               // maker's display name
    std::string kindRaw{};              // "App native", "Web (navigateur)", "Agent navigateur", ...
    std::string categoryRaw{};          // "Chatbot conversationnel", "Assistant de code", ...
    std::string iconSymbol{};           // symbol-font name ("terminal.fill")
    std::string defaultRiskLevelRaw{};  // "Faible", "Modéré", "Élevé", "Critique"
    std::vector<std::string> detectionPaths{};  // "~/..." paths of the app's own files

    bool operator==(const AIAppSignature&) const = default;
    std::size_t hashValue() const;

    // JSON object keyed by the field names.
    nlohmann::json toJSON() const;
    // Nothing when a field is missing or of the wrong type. Never throws.
    static std::optional<AIAppSignature> fromJSON(const nlohmann::json& json);
    // The dictionary the daemon sends, without the detection paths, and a signature read
    // from one (RecordFields: forgiving); nothing when a needed field does not read.
    PlistValue::Dictionary dictionary() const;
    static std::optional<AIAppSignature> from(const PlistValue& dictionary);
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::AIAppSignature> {
    std::size_t operator()(const quorrin::AIAppSignature& v) const { return v.hashValue(); }
};
