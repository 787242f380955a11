/*
 * Turns detected apps and scan states into the groups, choices and wording that the inventory
 * shows, without touching a widget. Methods take their data as arguments and return new values,
 * keeping no state between calls; the current locale also shapes the result. filteredApps narrows
 * a list and groupedApps splits one into ordered sections. The list row and its spoken label both
 * draw on presenceBadge, shownVendor and shownVersion, so a change to one of those alters what is
 * seen and what is heard. Scan states matter where a reading fell short: they pick the sources to
 * warn about and keep the wording from claiming more than was read.
 */
#include "app/Features/Inventory/InventoryLogic.hpp"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <set>
#include <cmath>

#include "Shared/Core/TextServices.hpp"
#include "app/Assessment/TextCase.hpp"
#include "app/DesignSystem/Spoken.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/ProtectionAsker.hpp"

namespace quorrin {

namespace {
// A vendor stored as this dash counts as no vendor in shownVendor.
constexpr std::string_view kMissing = "—";
// The order here is the order of the sections made by groupedApps. A category missing from this
// table would leave its apps out of every group, so a new one has to be added here too.
constexpr AIApp::Category kCategories[] = {
    AIApp::Category::chatbot,      AIApp::Category::browserAgent, AIApp::Category::codeAssistant,
    AIApp::Category::osAssistant,  AIApp::Category::creative,     AIApp::Category::productivity,
    AIApp::Category::localModel,   AIApp::Category::framework,    AIApp::Category::hiddenIntegration,
};
}  // namespace

// The risky filter takes the high and critical levels together. The return after the switch
// answers for a value outside the enumeration, which keeps the app.
bool InventoryLogic::keeps(InventoryFilterKind filter, const AIApp& app) {
    switch (filter) {
        case InventoryFilterKind::all: return true;
        case InventoryFilterKind::running: return app.isRunning;
        case InventoryFilterKind::risky:
            return app.riskLevel == AIApp::RiskLevel::high || app.riskLevel == AIApp::RiskLevel::critical;
        case InventoryFilterKind::hidden: return app.isHidden;
    }
    return true;
}

// An app must pass the filter and then, if there is a search, match it in its name or its vendor.
// Case is ignored by lowercasing both sides under the current locale. The input order is kept, and
// an empty search lets everything the filter keeps through.
std::vector<AIApp> InventoryLogic::filteredApps(const std::vector<AIApp>& apps, InventoryFilterKind filter,
                                                const std::string& search) {
    const std::string needle = search.empty() ? std::string() : lowercasedForCurrentLocale(search);
    const auto found = [&](std::string_view text) {
        return TextServices::contains(lowercasedForCurrentLocale(text), needle);
    };
    std::vector<AIApp> out;
    for (const auto& app : apps) {
        if (!keeps(filter, app)) continue;
        if (!search.empty() && !found(app.name) && !found(app.vendor)) continue;
        out.push_back(app);
    }
    return out;
}

// Walks the categories in table order and gathers the apps of each, so a category without apps
// yields no group. The sort key is worked out once per app and kept beside it, rather than at each
// comparison.
std::vector<InventoryLogic::Group> InventoryLogic::groupedApps(const std::vector<AIApp>& apps) {
    std::vector<Group> out;
    for (const auto category : kCategories) {
        std::vector<std::pair<std::u32string, AIApp>> members;
        for (const auto& app : apps)
            if (app.category == category) members.emplace_back(TextServices::scalars(TextServices::composed(app.name)), app);
        if (members.empty()) continue;
        // Names compare by scalar value, not by the locale's alphabet: "Zed" comes before "aider"
        // because Z is 90 and a is 97. The stable sort leaves apps with equal names in their input
        // order.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Group group{category, {}};
        for (auto& member : members) group.second.push_back(std::move(member.second));
        out.push_back(std::move(group));
    }
    return out;
}

// Returns a copy of the first app with this identifier, or nothing when no identifier is given or
// the app is no longer in the list.
std::optional<AIApp> InventoryLogic::app(const std::vector<AIApp>& apps, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    for (const auto& app : apps)
        if (app.id() == *id) return app;
    return std::nullopt;
}

// Finds a version number fit for display, without its leading "v", since callers add their own
// prefix. A text with no recognisable number, such as "latest", gives nothing.
std::optional<std::string> InventoryLogic::shownVersion(const AIApp& app) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string& text = app.version;
    // A text that opens with a digit is taken whole, including whatever follows the number.
    if (!text.empty() && isDigit(text[0])) return text;
    // A version written inside a longer text, "v" first ("Extension VS Code v1.218").
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        // The "v" must open the text or follow a space or an opening bracket, so "dev2" is not
        // read as version 2.
        const bool wordStart = at == 0 || text[at - 1] == ' ' || text[at - 1] == '(';
        if (wordStart && (text[at] == 'v' || text[at] == 'V') && isDigit(text[at + 1])) {
            // The number runs to the next space or closing bracket, or to the end. In "(v2.1)" the
            // "v" is at 1 and the bracket at 5, so three characters from 2 are kept: "2.1".
            const std::size_t end = text.find_first_of(" )", at);
            return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        }
    }
    return std::nullopt;
}

// The single test of whether a maker is known; vendorLine, rowDetailLines and rowSpokenLabel all
// rely on it, so a placeholder ruled out here appears in none of them.
std::optional<std::string> InventoryLogic::shownVendor(const AIApp& app) {
    if (app.vendor.empty() || app.vendor == kMissing) return std::nullopt;
    // "X / tiers": an earlier daemon's guess from an extension's words, which named the
    // makers of the models a client offers: no maker is known.
    if (app.vendor.ends_with(" / tiers")) return std::nullopt;
    return Localized::known(app.vendor);
}

// Gives "X · v1.2" when both parts are known, either part alone when one is, and an empty string
// when neither is.
std::string InventoryLogic::vendorLine(const AIApp& app) {
    const auto vendor = shownVendor(app);
    const auto version = shownVersion(app);
    if (vendor && version) return Localized::format("%@ · v%@", {*vendor, *version});
    if (version) return "v" + *version;
    return vendor.value_or(std::string());
}

std::string InventoryLogic::detectedHeading(const AIApp& app) {
    // The catalogue's category, the one the list files the item under: one category an item.
    return Localized::string(rawValue(app.category));
}

// The order of the tests decides: an app running now is shown as running however it was found, and
// seenRunning is reached only by one that is not running at present.
InventoryLogic::Presence InventoryLogic::presence(const AIApp& app) {
    if (app.isRunning) return Presence::running;
    if (app.isConfigurationOnly()) return Presence::configurationFound;
    if (app.detectionMethod == AIApp::DetectionMethod::seenRunning) return Presence::seenRunning;
    return Presence::installed;
}

// The labels are untranslated keys; rowDetailLines and rowSpokenLabel pass them through
// Localized::string. The return after the switch covers a value outside the enumeration.
InventoryLogic::PresenceBadge InventoryLogic::presenceBadge(const AIApp& app) {
    switch (presence(app)) {
        case Presence::running: return {DSStatusKind::success, "En cours d'exécution", "circle.fill"};
        case Presence::installed:
            return {DSStatusKind::neutral, app.isBrowserExtension() ? "Installée dans le navigateur" : "Installée",
                    "checkmark.circle"};
        case Presence::configurationFound: return {DSStatusKind::neutral, "Configuration trouvée", "gearshape"};
        case Presence::seenRunning: return {DSStatusKind::neutral, "Vue en cours d'exécution", "waveform.path.ecg"};
    }
    return {DSStatusKind::neutral, "Installée", "checkmark.circle"};
}

namespace {
// Only ASCII capitals of the text are folded, so the tail must be given in lower case: ".AppImage"
// matches ".appimage".
bool endsWithCaseless(std::string_view text, std::string_view tail) {
    // Without this test the unsigned subtraction below would wrap round and index outside a text
    // shorter than the tail.
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}
}  // namespace

// Names the kind of place where the app was found, with its path, or gives nothing when no path
// was recorded. The detection method decides first where it already tells the kind; for the other
// methods the shape of the path does.
std::optional<InventoryLogic::FoundPlace> InventoryLogic::foundPlace(const AIApp& app) {
    if (app.detectedAtPath.empty()) return std::nullopt;
    const std::string& path = app.detectedAtPath;
    // Written as every path of the card is ("~/.config/Claude", like "Déclaré dans ~/…").
    const auto place = [&](const char* kind) { return FoundPlace{Localized::string(kind), ProtectionAsker::shown(path)}; };
    using Method = AIApp::DetectionMethod;
    switch (app.detectionMethod) {
        case Method::browserManifest: return place("Profil de navigateur");
        case Method::configurationFound: return place("Dossier de configuration");
        case Method::mcpConfig: return place("Fichier de configuration");
        case Method::seenRunning: return place("Programme en cours d'exécution");
        default: break;
    }
    if (endsWithCaseless(path, ".appimage")) return place("AppImage");
    // Flatpak and Snap apps also have desktop entries, so the folder is checked before settling
    // for the general wording. A path under "/var/lib/snapd/desktop/" gives "Snap", for example.
    if (path.ends_with(".desktop")) {
        if (path.find("/flatpak/exports/") != std::string::npos) return place("Flatpak");
        if (path.find("/snapd/desktop/") != std::string::npos) return place("Snap");
        return place("Entrée de bureau");
    }
    // Catches Snap programs found by their own path or launcher; the desktop entries were dealt
    // with above.
    if (path.starts_with("/snap/") || path.find("/snap/bin/") != std::string::npos) return place("Snap");
    if (path.ends_with(".app")) return place("Paquet d'application");
    return place("Programme");
}

// Counts distinct names rather than installations: one extension held by two browsers counts once.
// Names are composed first so that two encodings of the same accented name do not count twice.
long long InventoryLogic::extensionCount(const AIApp& app) {
    std::set<std::string> names;
    for (const auto& extension : app.browserExtensions) names.insert(TextServices::composed(extension.name));
    return static_cast<long long>(names.size());
}

// Lists the browser and all its recorded profiles. Profiles "Default" and "Work" give "browser —
// profil par défaut, Work"; with no profile the browser stands alone.
std::string InventoryLogic::extensionPlace(const BrowserExtension& extension) {
    std::string profiles;
    for (const auto& profile : extension.profiles) {
        if (!profiles.empty()) profiles += ", ";
        // The folder of the first profile, where the browser gave it no name.
        profiles += profile == "Default" ? Localized::string("profil par défaut") : profile;
    }
    return profiles.empty() ? extension.browser : Localized::format("%@ — %@", {extension.browser, profiles});
}

std::string InventoryLogic::extensionPlaces(const AIApp& app) {
    std::string out;
    for (const auto& extension : app.browserExtensions) out += (out.empty() ? "" : " · ") + extensionPlace(extension);
    return out;
}

// Returns at least one line in either branch, so a row has a first detail line to keep.
std::vector<std::string> InventoryLogic::rowDetailLines(const AIApp& app) {
    // An extension's rows say where it lives (its maker's guess stays in its detail); an
    // app's, whether it is installed, running or only configured, and whose it is.
    std::vector<std::string> lines;
    // An extension with no browser recorded falls through to the wording used for apps, as there
    // is no place to list.
    if (app.isBrowserExtension() && !app.browserExtensions.empty()) {
        // The browser, and the profiles the browser names; its version and a default
        // profile's words are in the detail, which the narrowest list has no room for.
        for (const auto& extension : app.browserExtensions) {
            std::string named;
            for (const auto& profile : extension.profiles)
                if (profile != "Default") named += (named.empty() ? "" : ", ") + profile;
            // A browser whose sole profile is "Default" is shown by its name alone, unlike in
            // extensionPlace.
            lines.push_back(named.empty() ? extension.browser : Localized::format("%@ — %@", {extension.browser, named}));
        }
        return lines;
    }
    lines.push_back(Localized::string(presenceBadge(app).label));
    // Vendor and version join the single presence line, giving for example "Installée · X · v1.2";
    // an unknown part leaves no separator behind.
    if (const auto vendor = shownVendor(app)) lines.front() += " · " + *vendor;
    if (const auto version = shownVersion(app)) lines.front() += " · v" + *version;
    return lines;
}

// Gives no place when the browser source has no state at all, as well as when its state lists
// nothing unread.
std::vector<std::string> InventoryLogic::unreadExtensionPlaces(const std::map<ScanSource, ScanState>& states) {
    const auto it = states.find(ScanSource::browserExtensions);
    if (it == states.end()) return {};
    std::vector<std::string> out;
    for (const auto& unread : it->second.unreadBrowsers()) out.push_back(unread.place());
    return out;
}

// Says which sources to warn about for this item. An extension is judged by the browser reading
// alone, and anything else by the MCP reading alone.
std::vector<ScanSource> InventoryLogic::incompleteSourcesOf(const AIApp& app,
                                                            const std::map<ScanSource, ScanState>& states) {
    std::vector<ScanSource> out;
    // A source absent from the map does not count as incomplete, so no warning is raised for it.
    const auto incomplete = [&](ScanSource source) {
        auto it = states.find(source);
        return it != states.end() && !it->second.isComplete();
    };
    if (app.isBrowserExtension()) {
        // This test must stay ahead of states.at() below, which throws for a missing key; passing
        // it proves the entry exists.
        if (!incomplete(ScanSource::browserExtensions)) return out;
        // Only where the reading fell short: a profile of the extension's browser that was
        // not read, or the whole browser; another profile of the same browser was read whole.
        // A reading that does not say where it fell short may have missed any of it.
        const auto& unread = states.at(ScanSource::browserExtensions).unreadBrowsers();
        // If only profile "Work" of a browser went unread, an extension held there in "Work" is
        // touched, while one held only in "Default" is not.
        const auto touches = [&](const BrowserExtension& extension) {
            if (unread.empty()) return true;
            for (const auto& place : unread) {
                if (place.browser != extension.browser) continue;
                // An unread entry without profiles stands for the whole browser, so it touches the
                // extension whatever its profiles.
                if (place.profiles.empty()) return true;
                for (const auto& profile : extension.profiles)
                    if (std::ranges::find(place.profiles, profile) != place.profiles.end()) return true;
            }
            return false;
        };
        if (std::ranges::any_of(app.browserExtensions, touches)) out.push_back(ScanSource::browserExtensions);
        return out;
    }
    if (incomplete(ScanSource::mcp)) out.push_back(ScanSource::mcp);
    return out;
}

std::string InventoryLogic::filterHelp(InventoryFilterKind filter) {
    switch (filter) {
        case InventoryFilterKind::all: return Localized::string("Tout ce que Quorrin a trouvé sur cet ordinateur");
        case InventoryFilterKind::running: return Localized::string("Les assistants en cours d'exécution");
        case InventoryFilterKind::risky: return Localized::string("Les assistants de risque élevé ou critique");
        case InventoryFilterKind::hidden:
            return Localized::string("Intégrations IA cachées : des apps ordinaires avec une IA intégrée (Word avec "
                                     "Copilot, Photoshop avec Firefly…)");
    }
    return {};
}

// A search takes precedence over the filter's own message. With a filter active the wording limits
// itself to that filter, since the app sought may exist outside it.
std::string InventoryLogic::emptyListText(InventoryFilterKind filter, const std::string& search) {
    if (!search.empty()) {
        if (filter == InventoryFilterKind::all)
            return Localized::format("Aucun assistant IA ne correspond à « %@ ».", {search});
        return Localized::format("Aucun assistant IA de ce filtre ne correspond à « %@ ».", {search});
    }
    switch (filter) {
        case InventoryFilterKind::all: return Localized::string("Aucun assistant IA détecté.");
        case InventoryFilterKind::running: return Localized::string("Aucun assistant IA en cours d'exécution.");
        case InventoryFilterKind::risky: return Localized::string("Aucun assistant IA de risque élevé ou critique.");
        case InventoryFilterKind::hidden:
            return Localized::string("Aucune intégration IA cachée : aucune app ordinaire avec une IA intégrée (Word "
                                     "avec Copilot, Photoshop avec Firefly…) n'a été trouvée.");
    }
    return {};
}

std::string InventoryLogic::mcpLaunchText(const MCPServer& server) {
    constexpr std::string_view local = "stdio://";
    if (server.url.starts_with(local))
        return Localized::format("Commande : %@", {server.url.substr(local.size())});
    if (server.url == "(inconnu)") return Localized::string("Lancement inconnu");
    return Localized::format("Adresse : %@", {server.url});
}

// Uses the same path display as foundPlace, so both write a given path alike. Nothing is returned
// when no file was recorded.
std::optional<std::string> InventoryLogic::mcpSourceText(const MCPServer& server) {
    if (server.sourceFile.empty()) return std::nullopt;
    return Localized::format("Déclaré dans %@", {ProtectionAsker::shown(server.sourceFile)});
}

// Only these exact patterns are put into words; any other, such as one for a single host, is
// returned as written.
std::string InventoryLogic::siteText(const std::string& pattern) {
    if (pattern == "<all_urls>" || pattern == "*://*/*") return Localized::string("tous les sites");
    if (pattern == "https://*/*") return Localized::string("tous les sites en https");
    if (pattern == "http://*/*") return Localized::string("tous les sites en http");
    return pattern;
}

// An empty result means that the type would merely repeat the category. The comparison is made on
// the untranslated values, so it does not depend on the language.
std::string InventoryLogic::technicalType(const AIApp& app) {
    const std::string kind =
        app.isBrowserExtension() ? std::string("Extension de navigateur") : std::string(rawValue(app.kind));
    return kind == rawValue(app.category) ? std::string() : kind;
}

// Builds the sentence from the counts above zero, and speaks of nothing detected when there are
// none. Two apps read whole and one extension from a partial reading give "2 applications et au
// moins 1 extension de navigateur détectées". With three apps alone from a partial reading, "au
// moins 3 applications détectées" then gets its capital.
std::string InventoryLogic::countText(long long apps, long long extensions, bool appsIncomplete,
                                      bool extensionsIncomplete) {
    // Each count says "au moins" where its own source was not read whole.
    const auto piece = [](long long count, std::string_view one, std::string_view many, bool lowerBound) {
        const std::string counted = Localized::counted(count, one, many);
        return lowerBound ? Localized::format("au moins %@", {counted}) : counted;
    };
    std::string found;
    if (apps > 0 && extensions > 0)
        found = Localized::format(
            "%@ et %@ détectées",
            {piece(apps, "%lld application", "%lld applications", appsIncomplete),
             piece(extensions, "%lld extension de navigateur", "%lld extensions de navigateur", extensionsIncomplete)});
    else if (extensions > 0)
        found = piece(extensions, "%lld extension de navigateur détectée", "%lld extensions de navigateur détectées",
                      extensionsIncomplete);
    else if (apps > 0)
        found = piece(apps, "%lld application détectée", "%lld applications détectées", appsIncomplete);
    else
        return Localized::string(appsIncomplete || extensionsIncomplete
                                     ? "Aucun assistant IA détecté dans ce qui a pu être lu"
                                     : "Aucun assistant IA détecté");
    // A sentence opens with a capital ("Au moins…").
    if (!found.empty() && found[0] >= 'a' && found[0] <= 'z') found[0] = static_cast<char>(found[0] - 'a' + 'A');
    return found;
}

// Speaks what the row shows by colour or symbol, such as hidden state and risk. Parts that do not
// apply are passed as empty optionals. Unlike the visible lines, the places here include the
// default profile.
std::string InventoryLogic::rowSpokenLabel(const AIApp& app) {
    return Spoken::join({
        Localized::known(app.name),
        Localized::string(presenceBadge(app).label),
        app.isBrowserExtension() && !app.browserExtensions.empty() ? std::optional(extensionPlaces(app)) : std::nullopt,
        app.isHidden ? std::optional(Localized::string("Intégration IA cachée")) : std::nullopt,
        shownVendor(app),
        shownVersion(app) ? std::optional(Localized::format("version %@", {*shownVersion(app)})) : std::nullopt,
        Localized::format("Risque : %@", {Spoken::localized(rawValue(app.riskLevel))}),
    });
}

// Joins the category with its count, choosing the singular or plural form by that count.
std::string InventoryLogic::sectionSpokenLabel(AIApp::Category category, long long count) {
    return Spoken::join({Spoken::localized(rawValue(category)),
                         Localized::counted(count, "%lld assistant", "%lld assistants")});
}

std::string InventoryLogic::riskBadgeLabel(AIApp::RiskLevel level) {
    return Localized::format("Risque : %@", {Localized::known(rawValue(level))});
}

// An unreadable source is tested first, so it wins over any permissions held by the app. "None
// granted" needs a complete reading: an empty list from a partial one goes to the list card,
// because the absence is not proven.
InventoryLogic::PermissionsCard InventoryLogic::permissionsCard(const AIApp& app, const ScanState& tcc) {
    if (tcc.isUnavailable()) return PermissionsCard::unavailable;
    if (app.permissions.empty() && tcc.isComplete()) return PermissionsCard::noneGranted;
    return PermissionsCard::list;
}

// The total takes in refused permissions too, so two granted and one refused give 2/3.
std::string InventoryLogic::grantedSubtitle(const AIApp& app) {
    const auto granted = std::count_if(app.permissions.begin(), app.permissions.end(),
                                       [](const TCCPermission& p) { return p.granted; });
    return Localized::format("Accordées : %lld/%lld",
                             {std::to_string(granted), std::to_string(app.permissions.size())});
}

// A refused permission gets a neutral badge whatever its service, as the risk is that of the
// access once granted. For a granted one the same risk level sets both the colour and the words.
std::pair<DSStatusKind, std::string> InventoryLogic::permissionBadge(const TCCPermission& permission) {
    if (!permission.granted) return {DSStatusKind::neutral, "Refusée"};
    const auto risk = riskWhenGrantedToAI(permission.service);
    return {statusKind(risk), "Risque " + TextServices::lowercased(rawValue(risk))};
}

// Refusal is tested before the date, so a date stored with a refused permission is not shown.
std::string InventoryLogic::permissionDateLine(const TCCPermission& permission) {
    if (!permission.granted) return Localized::string("Non accordée");
    // The privacy database does not always date a grant: it is granted all the same.
    if (!permission.grantedAt) return Localized::string("Accordée, date inconnue");
    const QLocale locale;
    // grantedAt holds seconds since the Unix epoch, possibly with a fraction, while Qt wants whole
    // milliseconds: 1.5 becomes 1500. The result is in local time, so the day shown is the user's
    // own.
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(*permission.grantedAt * 1000)));
    return Localized::format("Accordée %@",
                             {locale.toString(when.date(), QStringLiteral("d MMM yyyy")).toStdString()});
}

}  // namespace quorrin
