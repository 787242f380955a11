#pragma once
// The AI-related extensions installed in the profiles of five Chromium-family browsers:
// the newest version's manifest of each extension, localised names resolved, kept when its
// name or description matches AI keywords.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/BrowserExtensionRecord.hpp"
#include "Shared/Scan/ScanEnvironment.hpp"
#include "Shared/Scan/ScanState.hpp"

namespace quorrin {

class BrowserExtensionScanner {
public:
    BrowserExtensionScanner() = delete;

    struct ChromiumBrowser {
        std::string id;
        std::string displayName;
        std::string userDataSubpath;  // below "<home>/Library/Application Support"
    };
    // Chrome, Brave, Edge, Arc, Vivaldi, in this order.
    static const std::vector<ChromiumBrowser>& browsers();

    // Every browser in order, records concatenated; partial (naming the browsers concerned)
    // when a profile folder or a manifest could not be read. Never unavailable.
    static ScanResult<std::vector<BrowserExtensionRecord>> scanAll(const ScanEnvironment& env);

    // A "__MSG_<key>__" text resolved through the extension's messages files (the default
    // locale, then "en"); any other text, or a key found nowhere, comes back unchanged.
    static std::string resolveI18n(std::string_view text, const std::optional<std::string>& defaultLocale,
                                   const std::string& extensionRoot);
};

}  // namespace quorrin
