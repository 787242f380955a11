#pragma once
// One AI-related extension of a Chromium-family browser.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct BrowserExtensionRecord {
    std::string extensionId{};             // its folder name in the profile's extensions folder
    std::string name{};                    // display name, localised names resolved
    std::optional<std::string> version{};  // the manifest's version
    std::string browserId{};               // "chrome", "brave", "edge", "arc", "vivaldi"
    std::string browserDisplayName{};      // "Google Chrome", "Brave Browser", ...
    std::string manifestPath{};
    std::vector<std::string> aiKeywords{};  // the AI keywords that matched
    // The browser's profiles that hold it, as the browser names them ("Personne 1"), the
    // one it was read from first. Empty when not known.
    std::vector<std::string> profiles{};
    // What the manifest lets it reach: the sites ("<all_urls>", "https://*/*") and the
    // browser's other powers ("tabs", "scripting"), each as written. Empty when it asks none.
    std::vector<std::string> hostPermissions{};
    std::vector<std::string> permissions{};
    // Its maker as the manifest's "author" names it, when it does.
    std::optional<std::string> author{};

    // browserId|extensionId
    std::string id() const;

    bool operator==(const BrowserExtensionRecord&) const = default;
    std::size_t hashValue() const;

    nlohmann::json toJSON() const;
    static std::optional<BrowserExtensionRecord> fromJSON(const nlohmann::json& json);
    // The dictionary the daemon sends, and a record read from one (RecordFields: forgiving);
    // nothing when a needed field does not read.
    PlistValue::Dictionary dictionary() const;
    static std::optional<BrowserExtensionRecord> from(const PlistValue& dictionary);
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::BrowserExtensionRecord> {
    std::size_t operator()(const quorrin::BrowserExtensionRecord& v) const { return v.hashValue(); }
};
