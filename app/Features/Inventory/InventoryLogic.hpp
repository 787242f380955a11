#pragma once
// What the inventory screen and its app pane compute: the filter segments, the filtered
// and grouped list of apps, the spoken label and vendor line of a row, and the texts and
// layout choices of the detail pane's cards.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shared/Scan/ScanState.hpp"
#include "app/Models/AIApp.hpp"
#include "app/Base/RawValue.hpp"

namespace quorrin {

enum class InventoryFilterKind { all, running, risky, hidden };

template <>
struct RawValues<InventoryFilterKind> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<InventoryFilterKind, std::string_view>, 4> table{{
        {InventoryFilterKind::all, "Tous"},
        {InventoryFilterKind::running, "Actifs"},
        {InventoryFilterKind::risky, "À risque"},
        {InventoryFilterKind::hidden, "Cachés"},
    }};
};

inline std::optional<InventoryFilterKind> inventoryFilterKindFrom(std::string_view raw) {
    return fromRawValue<InventoryFilterKind>(raw);
}

struct InventoryLogic {
    InventoryLogic() = delete;
    using Group = std::pair<AIApp::Category, std::vector<AIApp>>;

    static bool keeps(InventoryFilterKind filter, const AIApp& app);
    // Filter, then search in the stored name and vendor (case-insensitive, accents count;
    // the text is used as typed). The state's order.
    static std::vector<AIApp> filteredApps(const std::vector<AIApp>& apps, InventoryFilterKind filter,
                                           const std::string& search);
    // One group per category that has apps, in category order; each sorted by name in
    // Unicode scalar order (stable).
    static std::vector<Group> groupedApps(const std::vector<AIApp>& apps);
    // The first app of `apps` with that identity.
    static std::optional<AIApp> app(const std::vector<AIApp>& apps, const std::optional<std::string>& id);

    // The version a version line shows: the stored text when it starts with a digit, or the
    // v1.2 word inside it; nothing for "—", "Web", "macOS 26.0 (intégré)".
    static std::optional<std::string> shownVersion(const AIApp& app);
    // The vendor as shown: nothing for "—", nor for "X / tiers" (an earlier daemon's guess
    // from a browser extension's words, never its maker).
    static std::optional<std::string> shownVendor(const AIApp& app);
    // "%@ · v%@" with the vendor and the version, each left out when not shown.
    static std::string vendorLine(const AIApp& app);
    // The detail pane's eyebrow, the kind of item: app, browser extension, command-line tool.
    static std::string detectedHeading(const AIApp& app);

    // --- What is true of an item on this computer ---
    // Running, installed (an app found where Linux keeps apps, an extension in a browser
    // profile), only its configuration found, or seen running once though found nowhere.
    enum class Presence { running, installed, configurationFound, seenRunning };
    static Presence presence(const AIApp& app);
    struct PresenceBadge {
        DSStatusKind kind;
        std::string label;  // a key: "En cours d'exécution", "Installée", "Configuration trouvée"…
        std::string symbol;
        bool operator==(const PresenceBadge&) const = default;
    };
    static PresenceBadge presenceBadge(const AIApp& app);
    // Where the scan found it, in the word a Linux user knows ("Entrée de bureau", "AppImage",
    // "Flatpak", "Snap", "Programme", "Dossier de configuration", "Fichier de configuration",
    // "Profil de navigateur"), and the place itself; nothing when not found.
    struct FoundPlace {
        std::string kind;  // in the user's language
        std::string path;
        bool operator==(const FoundPlace&) const = default;
    };
    static std::optional<FoundPlace> foundPlace(const AIApp& app);
    // An extension's place: "Google Chrome — Travail", the browser's default profile said so
    // where the browser names none.
    static std::string extensionPlace(const BrowserExtension& extension);
    // How many extensions the app has: one installed in two browsers is one extension.
    static long long extensionCount(const AIApp& app);
    // Every place of an extension item, joined by " · ".
    static std::string extensionPlaces(const AIApp& app);
    // A row's lines below its name: the presence, vendor and version of an app; an
    // extension's places, one browser a line with the profiles it names, so that an
    // extension in several browsers is read whole in its row.
    static std::vector<std::string> rowDetailLines(const AIApp& app);
    // The browser places whose extensions could not be read ("Google Chrome — Travail"), as
    // the last reading of extensions names them: listed on the inventory, not hidden.
    static std::vector<std::string> unreadExtensionPlaces(const std::map<ScanSource, ScanState>& states);
    // The sources whose last reading was incomplete and may hide or shorten this item: the
    // browsers' extensions for an extension (where its browser or one of its profiles was
    // not read), the MCP files for an app.
    static std::vector<ScanSource> incompleteSourcesOf(const AIApp& app,
                                                       const std::map<ScanSource, ScanState>& states);
    // What a filter keeps, said in its tooltip: "Cachés" are apps whose AI is built in.
    static std::string filterHelp(InventoryFilterKind filter);
    // The list's text when the filter and the search keep none of the apps read: what was
    // looked for, never a search nobody typed.
    static std::string emptyListText(InventoryFilterKind filter, const std::string& search);
    // How an MCP server is reached, in plain words: "Commande : npx -y …" for a local
    // program (never "stdio://npx …"), "Adresse : https://…" for a remote one.
    static std::string mcpLaunchText(const MCPServer& server);
    // "Déclaré dans ~/.claude.json": the file that declares it, the home folder as "~".
    static std::optional<std::string> mcpSourceText(const MCPServer& server);
    // A site an extension may reach, as a person says it: "<all_urls>" is "tous les sites".
    static std::string siteText(const std::string& pattern);
    // The detail's "Type technique": an extension is a browser extension, whatever the
    // catalogue's kind of agent; empty when it would only repeat the category.
    static std::string technicalType(const AIApp& app);
    // The inventory's count, in the words the dashboard counts with: the apps and tools of
    // this computer, and apart the browser extensions ("5 applications et 3 extensions de
    // navigateur détectées"); "au moins" before a count whose source was not read whole.
    static std::string countText(long long apps, long long extensions, bool appsIncomplete = false,
                                 bool extensionsIncomplete = false);
    // Name, running, hidden, vendor and version when shown, risk.
    static std::string rowSpokenLabel(const AIApp& app);
    // A section header's spoken label: the category and "%lld assistants".
    static std::string sectionSpokenLabel(AIApp::Category category, long long count);

    // --- Detail pane ---
    // "Risque : Élevé".
    static std::string riskBadgeLabel(AIApp::RiskLevel level);
    enum class PermissionsCard { unavailable, noneGranted, list };
    static PermissionsCard permissionsCard(const AIApp& app, const ScanState& tcc);
    // "Accordées : 2/3".
    static std::string grantedSubtitle(const AIApp& app);
    // "Risque critique" for a granted permission, "Refusée" otherwise; the kind to match.
    static std::pair<DSStatusKind, std::string> permissionBadge(const TCCPermission& permission);
    // "Non accordée" when refused, else "Accordée <abbreviated date>", or "Accordée, date
    // inconnue" when the grant carries no date.
    static std::string permissionDateLine(const TCCPermission& permission);
};

}  // namespace quorrin
