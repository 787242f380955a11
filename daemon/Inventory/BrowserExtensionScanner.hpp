#pragma once
// The AI-related extensions installed in the profiles of Chromium-family browsers: the
// newest version's manifest of each extension, localised names resolved, kept when its
// name or description matches AI keywords. On a Mac, five browsers under
// "~/Library/Application Support"; on Linux, Chrome, Chromium, Brave, Edge, Vivaldi and
// Opera as the distribution, Flatpak and Snap install them.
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
        std::string userDataPath;  // absolute
        // The user-data folder is itself the only profile (Opera on Linux keeps its
        // "Extensions" there), named "Default".
        bool isSingleProfile = false;
    };
    // Each of Chrome, Chromium, Brave, Edge, Vivaldi and Opera from the distribution's package
    // ("~/.config/…"), then from Flatpak ("~/.var/app/<id>/config/…") and from Snap.
    static std::vector<ChromiumBrowser> browsers(const ScanEnvironment& env);

    // Every browser in order, records concatenated; partial (naming the browsers concerned)
    // when a profile folder or a manifest could not be read. Never unavailable.
    static ScanResult<std::vector<BrowserExtensionRecord>> scanAll(const ScanEnvironment& env);

    // A "__MSG_<key>__" text resolved through the extension's messages files (the default
    // locale, then "en"); any other text, or a key found nowhere, comes back unchanged.
    static std::string resolveI18n(std::string_view text, const std::optional<std::string>& defaultLocale,
                                   const std::string& extensionRoot);
};

}  // namespace quorrin
