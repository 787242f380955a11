/*
 * Checks the AI inventory at two levels: the functions that filter, group and word the items, and
 * the Qt widgets that show the results. The logic tests build items by hand and compare exact
 * French texts, some of them in English too. The widget tests put apps and scan states into the
 * shell's AppState and read back what the list, the summary and the detail made of them, without
 * calling a refresh on the view. The language table is shared by the whole process, so a test that
 * changes it must put French back before it ends. Detail pointers are asked for again after a
 * change of list or filter, since the view may drop or replace its detail.
 */
#include <gtest/gtest.h>

#include <map>

#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/Features/Dashboard/ScreenParts.hpp"
#include "app/Features/Inventory/AIAppDetailView.hpp"
#include "app/Features/Inventory/AIAppRow.hpp"
#include "app/Features/Inventory/InventoryLogic.hpp"
#include "app/Features/Inventory/InventoryView.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/AIAppRecordMapper.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"

namespace quorrin {
namespace {

using AppCategory = AIApp::Category;
using Risk = AIApp::RiskLevel;

// The defaults describe an ordinary visible app that is not running, so a test names just what it
// is about. Fields not set here keep AIApp's own defaults; the detection method is one of them,
// and DetailCards relies on it reading as "Bundle ID connu".
AIApp makeApp(std::string name, AppCategory category = AppCategory::chatbot, std::string vendor = "Anthropic",
              Risk risk = Risk::medium, bool running = false, bool hidden = false) {
    AIApp app;
    app.name = std::move(name);
    app.vendor = std::move(vendor);
    // Built from app.name, because the parameter was moved from two lines above. Two apps made
    // with the same name therefore share an identifier.
    app.bundleIdentifier = "com.example." + app.name;
    app.version = "1.2";
    app.category = category;
    app.riskLevel = risk;
    app.isRunning = running;
    app.isHidden = hidden;
    app.iconSymbol = "sparkles";
    return app;
}

// Keeps the order of the input, so comparing two lists of names checks the order of the apps as
// well as their presence.
std::vector<std::string> names(const std::vector<AIApp>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.name);
    return out;
}

TEST(InventoryLogicTest, FiltersAndSearch) {
    const std::vector<AIApp> apps = {
        makeApp("claude", AppCategory::chatbot, "Anthropic", Risk::high, true),
        makeApp("Copilot", AppCategory::codeAssistant, "GitHub", Risk::medium),
        makeApp("Notes IA", AppCategory::hiddenIntegration, "Apple", Risk::critical, false, true),
        makeApp("Café", AppCategory::productivity, "Anthropic", Risk::low),
    };
    using F = InventoryFilterKind;
    // An empty search filters nothing, so the filter kind alone decides here. Hidden apps stay in
    // the full list.
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::all, "")).size(), 4u);
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::running, "")), std::vector<std::string>{"claude"});
    // Risky means high or critical: claude is high and Notes IA critical, while Copilot at medium
    // and Café at low drop out.
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::risky, "")), (std::vector<std::string>{"claude", "Notes IA"}));
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::hidden, "")), std::vector<std::string>{"Notes IA"});
    // The search ignores case and looks at the vendor as well as the name. "anthropic" finds Café,
    // whose name does not hold the word, and the result keeps the order of the input.
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::all, "CLAUDE")), std::vector<std::string>{"claude"});
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::all, "anthropic")), (std::vector<std::string>{"claude", "Café"}));
    // The search text is not trimmed: a single space is looked for as it stands and finds the one
    // app with a space in its name.
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::all, " ")), std::vector<std::string>{"Notes IA"});
    EXPECT_TRUE(InventoryLogic::filteredApps(apps, F::all, "cafe").empty());  // accents count
    // The reverse lookup takes the exact French label. Without the capital and the accent there is
    // no match, and the result is empty instead of a default filter.
    EXPECT_EQ(inventoryFilterKindFrom("Cachés"), F::hidden);
    EXPECT_EQ(inventoryFilterKindFrom("caches"), std::nullopt);
}

TEST(InventoryLogicTest, GroupsFollowTheCategoryOrderAndSortByScalars) {
    auto first = makeApp("Same", AppCategory::chatbot, "A");
    auto second = makeApp("Same", AppCategory::chatbot, "B");
    // The input starts with a hidden integration, yet the chatbots come first in the result: the
    // order of the groups comes from the category, not from where its first app stands. Categories
    // without an app give no group, hence three.
    const auto groups = InventoryLogic::groupedApps({
        makeApp("agent", AppCategory::hiddenIntegration), makeApp("alpha", AppCategory::chatbot), first,
        makeApp("Zeta", AppCategory::chatbot), makeApp("Éclair", AppCategory::chatbot), second,
        makeApp("x", AppCategory::codeAssistant)});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, AppCategory::chatbot);
    // Names compare by code point, not as a dictionary would sort them: capital S (53 in hex) and
    // Z (5A) come before small a (61), and É (C9) comes after them all.
    EXPECT_EQ(names(groups[0].second), (std::vector<std::string>{"Same", "Same", "Zeta", "alpha", "Éclair"}));
    // Equal names keep the order of the input, vendor A before vendor B, though other apps stood
    // between them. An unstable sort could swap the two rows from one refresh to the next.
    EXPECT_EQ(groups[0].second[0].vendor, "A");
    EXPECT_EQ(groups[1].first, AppCategory::codeAssistant);
    EXPECT_EQ(groups[2].first, AppCategory::hiddenIntegration);
}

TEST(InventoryLogicTest, RowSpokenLabel) {
    // With both flags set, the label says that the app runs and that it is hidden, in this order,
    // before the vendor, the version and the risk. A running app is not also called installed.
    auto app = makeApp("Claude", AppCategory::chatbot, "Anthropic", Risk::high, true, true);
    EXPECT_EQ(InventoryLogic::rowSpokenLabel(app),
              "Claude, En cours d'exécution, Intégration IA cachée, Anthropic, version 1.2, Risque : Élevé");
    // The dash stands for a value that was not found. It is left out instead of being read aloud,
    // and when the vendor and the version are both dashes the vendor line is empty.
    auto unknown = makeApp("Outil", AppCategory::chatbot, "—");
    unknown.version = "—";
    EXPECT_EQ(InventoryLogic::rowSpokenLabel(unknown), "Outil, Installée, Risque : Modéré");
    EXPECT_EQ(InventoryLogic::vendorLine(unknown), "");
    EXPECT_EQ(InventoryLogic::rowSpokenLabel(makeApp("Ollama", AppCategory::localModel, "Ollama", Risk::low)),
              "Ollama, Installée, Ollama, version 1.2, Risque : Faible");
}

TEST(InventoryLogicTest, AVersionLineHoldsAVersionOrNothing) {
    // One case: the vendor and version as recorded, and the line expected from them.
    struct Row {
        const char* vendor;
        const char* version;
        const char* line;
    };
    // A version is shown when it is a number, or when a number marked with v stands in a longer
    // text: "Extension VS Code v1.218" gives v1.218. "Web" and "macOS 26.0 (intégré)" give none,
    // although the latter holds digits. The separator appears just when there is something on both
    // sides of it.
    const Row rows[] = {
        {"Anthropic", "1.2", "Anthropic · v1.2"},
        {"Anthropic", "—", "Anthropic"},
        {"Codeium", "Web", "Codeium"},
        {"GitHub", "Extension VS Code v1.218", "GitHub · v1.218"},
        {"Apple", "macOS 26.0 (intégré)", "Apple"},
        {"—", "2.0.1", "v2.0.1"},
        {"—", "—", ""},
        // An earlier daemon's guess from an extension's words names no maker.
        {"Anthropic / tiers", "4.1", "v4.1"},
    };
    for (const auto& row : rows) {
        auto app = makeApp("App", AppCategory::chatbot, row.vendor);
        app.version = row.version;
        // The recorded texts are printed on failure, since the loop would not tell otherwise which
        // case broke.
        EXPECT_EQ(InventoryLogic::vendorLine(app), row.line) << row.vendor << " " << row.version;
    }
}

// The detail's heading is the catalogue's category of each detected item, as the app reads
// it back from the daemon's record: the section the list files it under.
TEST(InventoryLogicTest, EachDetectedItemIsHeadedByItsCategory) {
    // Takes a catalogue entry along the path of a real one: it is written as the record the daemon
    // would send, then read back by AIAppRecordMapper. A raw category that the mapper does not
    // read as expected then shows up as a wrong heading.
    const auto mapped = [](const AIAppSignature& s) {
        using V = PlistValue;
        // The record is an array with one dictionary, and the keys must be spelled as the mapper
        // reads them. The detection method follows from the identifier: the prefix
        // "browser-extension:" gives the extension manifest, and anything else the file system
        // scan.
        const V record(V::Array{V(V::Dictionary{
            {"bundleIdentifier", V(s.bundleIdentifier)}, {"name", V(s.name)}, {"vendor", V(s.vendor)},
            {"kindRaw", V(s.kindRaw)}, {"categoryRaw", V(s.categoryRaw)}, {"iconSymbol", V(s.iconSymbol)},
            {"defaultRiskLevelRaw", V(s.defaultRiskLevelRaw)},
            {"detectionMethodRaw", V(s.bundleIdentifier.starts_with("browser-extension:") ? "Manifest d'extension"
                                                                                           : "Scan du système de fichiers")}})});
        const auto apps = AIAppRecordMapper::aiApps(&record, 0.0);
        // Anything but exactly one app gives an empty result, which the caller's ASSERT reports
        // with the identifier instead of reading a missing element.
        return apps.size() == 1 ? std::optional(apps.front()) : std::nullopt;
    };
    const std::pair<const char*, const char*> rows[] = {
        // The AI command-line tools, whichever way they are found.
        {"com.openai.codex", "Assistant de code"},
        {"com.anthropic.claude-code", "Assistant de code"},
        {"com.anthropic.claudefordesktop", "Chatbot conversationnel"},
        {"com.todesktop.230313mzl4w4u92", "Assistant de code"},  // Cursor, an editor filed with the code assistants
        {"browser-extension:difoiogjjojoaoomphldepapgpbgkhkb", "Agent navigateur"},
    };
    for (const auto& [identifier, heading] : rows) {
        auto signature = AIAppCatalog::signature(identifier);
        // The entry made by hand carries the same kind and category text as the heading expected
        // for it, so the extension goes through the mapper like the others.
        if (!signature)  // a browser extension is named by its manifest, not by the catalogue
            signature = AIAppSignature{identifier, "Sider", "—", "Agent navigateur", "Agent navigateur",
                                       "puzzlepiece.extension.fill", "Modéré", {}};
        const auto app = mapped(*signature);
        ASSERT_TRUE(app) << identifier;
        EXPECT_EQ(InventoryLogic::detectedHeading(*app), heading) << identifier;
        // The heading must equal the raw text of the category too. The list names its sections by
        // category, so an item cannot stand under one title in the list and another in its detail.
        EXPECT_EQ(InventoryLogic::detectedHeading(*app), rawValue(app->category)) << identifier;
    }
}

// One extension installed in two browsers is one extension.
TEST(InventoryLogicTest, AnExtensionInTwoBrowsersCountsOnce) {
    AIApp app;
    BrowserExtension chrome;
    chrome.name = "Claude";
    chrome.browser = "Google Chrome";
    // The copies share the other fields of the first extension. brave differs from it by the
    // browser alone and other by the name alone, so the counts below show that the name makes an
    // extension distinct and the browser does not.
    BrowserExtension brave = chrome;
    brave.browser = "Brave Browser (Flatpak)";
    BrowserExtension other = chrome;
    other.name = "Sider";
    app.browserExtensions = {chrome, brave};
    EXPECT_EQ(InventoryLogic::extensionCount(app), 1);
    // Three entries now, but two names, Claude and Sider, so the count is 2.
    app.browserExtensions.push_back(other);
    EXPECT_EQ(InventoryLogic::extensionCount(app), 2);
    app.browserExtensions.clear();
    EXPECT_EQ(InventoryLogic::extensionCount(app), 0);
}

TEST(InventoryLogicTest, CountsAgreeWithTheirNumberInEachLanguage) {
    // French uses the singular for 0, English the plural: the same call gives "0 extension" here
    // and "0 extensions" after the switch below.
    EXPECT_EQ(Localized::counted(0, "%lld extension", "%lld extensions"), "0 extension");
    EXPECT_EQ(Localized::counted(1, "%lld déclaré", "%lld déclarés"), "1 déclaré");
    EXPECT_EQ(Localized::counted(2, "%lld déclaré", "%lld déclarés"), "2 déclarés");
    Localized::useEnglish();
    EXPECT_EQ(Localized::counted(0, "%lld extension", "%lld extensions"), "0 extensions");
    // The French singular and plural are also the keys of the translation, so both must be spelled
    // exactly as in the table for the English text to be found.
    EXPECT_EQ(Localized::counted(1, "%lld assistant IA détecté", "%lld assistants IA détectés"), "1 AI assistant detected");
    EXPECT_EQ(Localized::counted(3, "%lld assistant IA détecté", "%lld assistants IA détectés"), "3 AI assistants detected");
    // An empty table means French again. The checks above are EXPECTs, which do not leave the test
    // when they fail, so this line still runs.
    Localized::setTable({});
}

// An MCP server as a person reads it: the command or the address, and the file declaring it.
TEST(InventoryLogicTest, AnMCPServerSaysHowItIsReachedAndWhereItIsDeclared) {
    // The home folder is fixed, because the source file is shortened against it:
    // "/home/tester/.claude.json" becomes "~/.claude.json" whoever runs the test.
    const test::ScopedEnv home("HOME", "/home/tester");
    MCPServer local;
    // The stdio scheme marks a command to launch. It is cut off for display, and the rest, its "~"
    // included, is shown as written.
    local.url = "stdio://npx -y @modelcontextprotocol/server-filesystem ~/Documents";
    local.sourceFile = "/home/tester/.claude.json";
    EXPECT_EQ(InventoryLogic::mcpLaunchText(local), "Commande : npx -y @modelcontextprotocol/server-filesystem ~/Documents");
    EXPECT_EQ(InventoryLogic::mcpSourceText(local), "Déclaré dans ~/.claude.json");
    // No source file is set on this one, so there is no declaration text at all, not a sentence
    // with a gap in it.
    MCPServer remote;
    remote.url = "https://mcp.example.com/sse";
    remote.transport = MCPServer::Transport::sse;
    EXPECT_EQ(InventoryLogic::mcpLaunchText(remote), "Adresse : https://mcp.example.com/sse");
    EXPECT_EQ(InventoryLogic::mcpSourceText(remote), std::nullopt);
    Localized::useEnglish();
    EXPECT_EQ(InventoryLogic::mcpLaunchText(local), "Command: npx -y @modelcontextprotocol/server-filesystem ~/Documents");
    EXPECT_EQ(InventoryLogic::mcpSourceText(local), "Declared in ~/.claude.json");
    EXPECT_EQ(InventoryLogic::siteText("<all_urls>"), "all sites");
    Localized::setTable({});
    // Patterns that cover any host are put into words, and the https one keeps its limit. A
    // pattern for a single site is shown unchanged.
    for (const auto& [pattern, shown] : std::vector<std::pair<std::string, std::string>>{
             {"<all_urls>", "tous les sites"},
             {"*://*/*", "tous les sites"},
             {"https://*/*", "tous les sites en https"},
             {"https://chat.openai.com/*", "https://chat.openai.com/*"}})
        EXPECT_EQ(InventoryLogic::siteText(pattern), shown);
}

// The hidden filter says what it keeps, and its empty text names no search nobody made.
TEST(InventoryLogicTest, EachFilterSaysWhatItKeepsAndWhyItIsEmpty) {
    EXPECT_TRUE(InventoryLogic::filterHelp(InventoryFilterKind::hidden).starts_with("Intégrations IA cachées : "));
    for (auto filter : {InventoryFilterKind::all, InventoryFilterKind::running, InventoryFilterKind::risky,
                        InventoryFilterKind::hidden}) {
        // With nothing typed, the text must not blame a search. With a search, it quotes the words
        // typed, whichever filter is on.
        const auto text = InventoryLogic::emptyListText(filter, "");
        EXPECT_EQ(text.find("recherche"), std::string::npos) << text;
        EXPECT_NE(InventoryLogic::emptyListText(filter, "zed").find("« zed »"), std::string::npos);
        EXPECT_FALSE(InventoryLogic::filterHelp(filter).empty());
    }
    EXPECT_TRUE(InventoryLogic::emptyListText(InventoryFilterKind::hidden, "").starts_with("Aucune intégration IA cachée"));
}

// The inventory counts in the dashboard's words: apps, and browser extensions apart.
TEST(InventoryLogicTest, TheCountNamesAppsAndExtensionsApart) {
    // The two counts, whether the source behind each fell short, and the sentence expected in both
    // languages.
    struct Case {
        long long apps, extensions;
        bool appsIncomplete, extensionsIncomplete;
        std::string french, english;
    };
    // A count of zero is left out of the sentence as long as the other is not zero. In French the
    // participle follows the total: 1 application is "détectée", while 1 application and 1
    // extension are "détectées". With both counts at zero, an incomplete source changes the
    // sentence, because nothing found is then not proof that nothing is there.
    for (const auto& c : std::vector<Case>{
             {5, 3, false, false, "5 applications et 3 extensions de navigateur détectées",
              "5 apps and 3 browser extensions detected"},
             // Only the count whose source fell short is a lower bound.
             {5, 1, false, true, "5 applications et au moins 1 extension de navigateur détectées",
              "5 apps and at least 1 browser extension detected"},
             {1, 1, true, false, "Au moins 1 application et 1 extension de navigateur détectées",
              "At least 1 app and 1 browser extension detected"},
             {1, 0, false, false, "1 application détectée", "1 app detected"},
             {0, 2, false, true, "Au moins 2 extensions de navigateur détectées", "At least 2 browser extensions detected"},
             {0, 0, false, false, "Aucun assistant IA détecté", "No AI assistant detected"},
             {0, 0, true, false, "Aucun assistant IA détecté dans ce qui a pu être lu",
              "No AI assistant detected in what could be read"}}) {
        // Set again for each case, since the English table from the previous turn is still in
        // place.
        Localized::setTable({});
        EXPECT_EQ(InventoryLogic::countText(c.apps, c.extensions, c.appsIncomplete, c.extensionsIncomplete), c.french);
        Localized::useEnglish();
        EXPECT_EQ(InventoryLogic::countText(c.apps, c.extensions, c.appsIncomplete, c.extensionsIncomplete), c.english);
    }
    // The last turn ends in English, so French is put back for the tests that follow.
    Localized::setTable({});
}

TEST(InventoryLogicTest, PermissionTexts) {
    // The fields are the identifier, the service, whether it is granted, and the date in seconds
    // since 1970, empty when unknown.
    TCCPermission disk{UUID::random(), TCCPermission::Service::fullDiskAccess, true, std::nullopt};
    TCCPermission camera{UUID::random(), TCCPermission::Service::camera, true, 1'736'899'200};
    TCCPermission photos{UUID::random(), TCCPermission::Service::photos, false, 1'736'899'200};
    // For a granted permission the badge gives the risk of the service: full disk access is
    // critical, the camera high, photos moderate. A refused one is neutral whatever its service,
    // which is why photos changes its text once it is granted below.
    EXPECT_EQ(InventoryLogic::permissionBadge(disk), (std::pair<DSStatusKind, std::string>{DSStatusKind::critical, "Risque critique"}));
    EXPECT_EQ(InventoryLogic::permissionBadge(camera), (std::pair<DSStatusKind, std::string>{DSStatusKind::warning, "Risque élevé"}));
    EXPECT_EQ(InventoryLogic::permissionBadge(photos), (std::pair<DSStatusKind, std::string>{DSStatusKind::neutral, "Refusée"}));
    photos.granted = true;
    EXPECT_EQ(InventoryLogic::permissionBadge(photos).second, "Risque modéré");
    // Granted or not decides; the date only completes a grant.
    struct Row {
        bool granted;
        std::optional<double> at;
        bool dated;
        const char* text;
    };
    // The four combinations of granted and dated. A date on a refused permission is ignored, so no
    // refusal is shown with the day of a grant.
    for (const Row& row : {Row{true, std::nullopt, false, "Accordée, date inconnue"}, Row{true, 1'736'899'200, true, ""},
                           Row{false, std::nullopt, false, "Non accordée"}, Row{false, 1'736'899'200, false, "Non accordée"}}) {
        const TCCPermission p{UUID::random(), TCCPermission::Service::camera, row.granted, row.at};
        const std::string line = InventoryLogic::permissionDateLine(p);
        // The dated line is checked by its beginning alone. The space after "Accordée" already
        // tells it from the undated text, where a comma follows.
        if (row.dated) {
            EXPECT_TRUE(line.starts_with("Accordée ")) << line;
            EXPECT_NE(line, "Accordée, date inconnue");
        } else {
            EXPECT_EQ(line, row.text);
        }
    }

    // This app has no permissions yet. After a complete scan that means none were granted; after a
    // partial one it may mean they were not read, so the list card is kept.
    auto app = makeApp("A");
    using Card = InventoryLogic::PermissionsCard;
    EXPECT_EQ(InventoryLogic::permissionsCard(app, ScanState::complete()), Card::noneGranted);
    EXPECT_EQ(InventoryLogic::permissionsCard(app, ScanState::partial("x")), Card::list);
    app.permissions = {disk, camera, {UUID::random(), TCCPermission::Service::contacts, false, std::nullopt}};
    // An unavailable scan wins over the three permissions the app now holds.
    EXPECT_EQ(InventoryLogic::permissionsCard(app, ScanState::unavailable("x")), Card::unavailable);
    // Disk and camera are granted and contacts is refused, hence 2 out of 3.
    EXPECT_EQ(InventoryLogic::grantedSubtitle(app), "Accordées : 2/3");
    EXPECT_EQ(InventoryLogic::riskBadgeLabel(Risk::high), "Risque : Élevé");
}

// gtest builds a new fixture for each test, so every test starts with a fresh shell and state. The
// views are locals of the test and are destroyed before the shell whose state they use.
class InventoryViewTest : public test::ShellTest {
protected:
    test::Shell shell;
    AppState& state() { return *shell.state; }
};

TEST_F(InventoryViewTest, RowMarksAndSelection) {
    // The row is created unselected, with the running and hidden flags set. The two marks exist
    // just when their flag does: for the plain app below the accessors return null, so callers
    // must check them before use.
    AIAppRow row(makeApp("Claude", AppCategory::chatbot, "Anthropic", Risk::medium, true, true), false);
    ASSERT_NE(row.runningDot(), nullptr);
    ASSERT_NE(row.hiddenMark(), nullptr);
    EXPECT_EQ(row.hiddenMark()->toolTip(), "Intégration IA cachée");
    // The running state is put in front of the vendor line, which is "Anthropic · v1.2" by itself.
    EXPECT_EQ(row.vendorLabel()->text(), "En cours d'exécution · Anthropic · v1.2");
    EXPECT_EQ(row.riskBadge()->kind(), DSStatusKind::neutral);
    EXPECT_EQ(row.riskBadge()->text(), "Modéré");
    EXPECT_FALSE(row.riskBadge()->onSelectedRow());
    // The selection must reach the badge inside the row as well, since the badge keeps its own
    // flag for it.
    row.setSelected(true);
    EXPECT_TRUE(row.riskBadge()->onSelectedRow());
    AIAppRow plain(makeApp("Claude"), false);
    EXPECT_EQ(plain.runningDot(), nullptr);
    EXPECT_EQ(plain.hiddenMark(), nullptr);
}

TEST_F(InventoryViewTest, TranslatedNamesAndTheNarrowSummary) {
    // The app's name itself goes through the table, both for the label on screen and for the name
    // given to assistive technologies.
    Localized::setTable({{"Notes", "Notes (EN)"}});
    AIAppRow row(makeApp("Notes"), false);
    EXPECT_EQ(row.nameLabel()->text(), "Notes (EN)");
    EXPECT_TRUE(row.accessibleName().startsWith("Notes (EN), "));
    Localized::setTable({});

    ScanSummary summary;
    summary.update(false, 3, 0);
    // Shown before it is resized, because Qt holds back the resize event of a hidden widget until
    // it is shown, and the summary could not react to its new width.
    summary.show();
    summary.resize(summary.sizeHint());
    EXPECT_TRUE(summary.showsScope());
    // At its smallest size the summary gives up the scope text. The minimum size must therefore be
    // reckoned without it, or the scope would never have to go.
    summary.resize(summary.minimumSizeHint());
    EXPECT_FALSE(summary.showsScope());
}

TEST_F(InventoryViewTest, EmptyAndLoading) {
    InventoryView view(state());
    view.show();
    // Nothing read yet: no count of 0.
    EXPECT_EQ(view.summary()->countLabel()->text(), "Inventaire non lu");
    // No placeholder rows either: they belong to a scan that is running, and none has been
    // started.
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.skeletonRows(), 0);
    EXPECT_EQ(view.detail(), nullptr);
    // Nothing in the list: no invitation to select from it.
    EXPECT_TRUE(view.emptyDetail()->isHidden());
    EXPECT_EQ(view.selectedApp(), std::nullopt);

    // The scan does not finish inside the click, so the checks before settle() see the loading
    // state.
    view.rescanButton()->click();
    EXPECT_TRUE(state().isLoading());
    EXPECT_EQ(view.skeletonRows(), 6);
    // The button stays disabled while the scan runs, so a second click on it cannot start another.
    EXPECT_FALSE(view.rescanButton()->isEnabled());
    EXPECT_TRUE(view.rescanButton()->showsSpinner());
    EXPECT_EQ(view.summary()->countLabel()->text(), "Scan en cours…");
    EXPECT_EQ(view.summary()->scopeLabel()->text(), "Analyse des applications, extensions et configurations MCP.");
    // Lets the pending scan finish. Without this the loading state would still be on below.
    shell.settle();
    EXPECT_FALSE(state().isLoading());
    EXPECT_EQ(view.skeletonRows(), 0);
    // The daemon answered with nothing: that is a finding.
    EXPECT_TRUE(state().hasReading());
    // The list is as empty as at the start, but the text differs: hasReading() is what separates
    // "not read" from "read, and nothing found".
    EXPECT_EQ(view.summary()->countLabel()->text(), "Aucun assistant IA détecté");
}

TEST_F(InventoryViewTest, ListsGroupsFiltersAndSelects) {
    // The state keeps this order, zeta, Beta, Hidden, while the list shows Beta, zeta, Hidden
    // because it groups by category. The indexes into aiApps() below follow the state, not the
    // rows on screen.
    state().setAIApps({makeApp("zeta", AppCategory::codeAssistant),
                       makeApp("Beta", AppCategory::chatbot, "OpenAI", Risk::high),
                       makeApp("Hidden", AppCategory::hiddenIntegration, "Apple", Risk::low, false, true)});
    // The apps are set before the view exists, so this also checks that the view reads the current
    // state when it is built instead of waiting for a change.
    InventoryView view(state());
    view.show();
    // The first row shown is selected and lit: the detail never shows an app no row stands for.
    ASSERT_TRUE(view.selectedApp());
    // Index 1 is Beta, the app in the first row shown, and not the first app of the state.
    EXPECT_EQ(*view.selectedApp(), state().aiApps()[1].id());
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->app().name, "Beta");
    ASSERT_FALSE(view.rows().empty());
    EXPECT_TRUE(view.rows().front()->isSelected());
    // Selecting zeta, the second row, sets up the next step: the filter must then take a selected
    // app away.
    view.select(state().aiApps()[0].id());
    EXPECT_EQ(view.detail()->app().name, "zeta");
    EXPECT_EQ(view.sectionLabels(), (std::vector<QString>{"Chatbot conversationnel, 1 assistant",
                                                          "Assistant de code, 1 assistant",
                                                          "Intégration IA cachée, 1 assistant"}));
    std::vector<std::string> shown;
    for (auto* row : view.rows()) shown.push_back(row->app().name);
    EXPECT_EQ(shown, (std::vector<std::string>{"Beta", "zeta", "Hidden"}));

    // Beta alone is high; zeta is medium and Hidden low. The summary still counts the three apps,
    // because it speaks of the inventory and not of what the filter leaves.
    view.setFilter(InventoryFilterKind::risky);
    EXPECT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.summary()->countLabel()->text(), "3 applications détectées");
    // The selected app hidden by the filter leaves the detail: the first row shown takes it.
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->app().name, "Beta");
    EXPECT_TRUE(view.rows().front()->isSelected());

    view.setFilter(InventoryFilterKind::all);
    EXPECT_EQ(view.detail()->app().name, "Beta");  // still shown: kept
    // setText() does not emit textEdited, which Qt keeps for edits made by the user, so the signal
    // is sent by hand to stand for typing.
    view.searchField()->setText(QStringLiteral("hid"));
    emit view.searchField()->textEdited(QStringLiteral("hid"));
    EXPECT_FALSE(view.clearButton()->isHidden());
    // "hid" finds Hidden without regard to case. Beta was selected and is gone from the list, so
    // the selection moves again to the first row shown.
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.detail()->app().name, "Hidden");
    // A search that hides every app: the list says so, and no detail stays beside it.
    view.searchField()->setText(QStringLiteral("nothing like it"));
    emit view.searchField()->textEdited(QStringLiteral("nothing like it"));
    EXPECT_TRUE(view.rows().empty());
    // The message is looked up by its object name, so that name has to stay the same for this test
    // to find it.
    auto* message = view.findChild<QLabel*>(QStringLiteral("inventoryEmptyList"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Aucun assistant IA ne correspond à « nothing like it ».");
    EXPECT_EQ(view.detail(), nullptr);
    // The invitation to select an app stays hidden as well, for there is no row to select.
    EXPECT_TRUE(view.emptyDetail()->isHidden());
    // One click empties the search and brings back the three rows, without any signal from the
    // field being sent by hand.
    view.clearButton()->click();
    EXPECT_EQ(view.search(), "");
    EXPECT_EQ(view.rows().size(), 3u);
    // A filter that keeps none, with no search typed: the list says what the filter looked for.
    view.setFilter(InventoryFilterKind::running);
    EXPECT_TRUE(view.rows().empty());
    // deleteLater() leaves the old label among the children until deferred deletes are handled.
    // Without this, findChild could return the message of the earlier search, as both carry the
    // same object name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the earlier list's message goes
    message = view.findChild<QLabel*>(QStringLiteral("inventoryEmptyList"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Aucun assistant IA en cours d'exécution.");
    EXPECT_TRUE(view.emptyDetail()->isHidden());
    // Back to the full list, so that Hidden has a row again when it is selected next.
    view.setFilter(InventoryFilterKind::all);

    view.select(state().aiApps()[2].id());
    EXPECT_EQ(view.detail()->app().name, "Hidden");
    EXPECT_NE(view.detail()->hiddenBanner(), nullptr);
    // A rescan that no longer reports the selected app moves the selection to the first row.
    state().setAIApps({makeApp("zeta", AppCategory::codeAssistant)});
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->app().name, "zeta");
    // With no app left there is nothing to move the selection to, and the detail goes away.
    state().setAIApps({});
    EXPECT_EQ(view.detail(), nullptr);
}

TEST_F(InventoryViewTest, DetailCards) {
    auto app = makeApp("Claude", AppCategory::codeAssistant, "Anthropic", Risk::high, true);
    // An empty version must show as "Inconnue" among the metadata, not as a blank.
    app.version = "";
    // One granted with a date, one granted without, one refused: enough for the three kinds of
    // line and for the count of 2 out of 3.
    app.permissions = {{UUID::random(), TCCPermission::Service::fullDiskAccess, true, 1'736'899'200},
                       {UUID::random(), TCCPermission::Service::camera, true, std::nullopt},
                       {UUID::random(), TCCPermission::Service::photos, false, std::nullopt}};
    MCPServer server;
    server.id = UUID::random();
    server.name = "fs";
    server.scopes = {"read", "write"};
    app.mcpServers = {server};
    // Built without the list, from the state and one app, so the cards are checked apart from any
    // selection.
    AIAppDetailView detail(state(), app);
    EXPECT_EQ(detail.titleLabel()->text(), "Claude");
    ASSERT_EQ(detail.headerBadges().size(), 3u);
    // High risk is a warning in the header, and the text includes the word "Risque", which the
    // badge in the list row leaves out.
    EXPECT_EQ(detail.headerBadges()[0]->text(), "Risque : Élevé");
    EXPECT_EQ(detail.headerBadges()[0]->kind(), DSStatusKind::warning);
    EXPECT_EQ(detail.headerBadges()[1]->text(), "En cours d'exécution");
    EXPECT_EQ(detail.headerBadges()[2]->kind(), DSStatusKind::neutral);
    EXPECT_EQ(detail.hiddenBanner(), nullptr);
    // Header, detection, permissions, MCP, metadata: an app has no browser extension card.
    EXPECT_EQ(detail.cards().size(), 5u);
    EXPECT_EQ(detail.detectionMethodLabel()->text(), "Bundle ID connu");
    EXPECT_EQ(detail.detectionDescriptionLabel()->text(), "Outils dédiés à la génération et à l'édition de code.");
    EXPECT_EQ(detail.permissionsSubtitle(), "Accordées : 2/3");
    // Dividers stand between rows and not after the last: three permissions give two, and the
    // single MCP server below gives none.
    EXPECT_EQ(detail.permissionDividers(), 2);
    // Each pair holds the date line first and the badge second, in the order of the app's
    // permissions.
    ASSERT_EQ(detail.permissionRows().size(), 3u);
    EXPECT_EQ(detail.permissionRows()[1].first->text(), "Accordée, date inconnue");
    EXPECT_EQ(detail.permissionRows()[1].second->text(), "Risque élevé");
    EXPECT_EQ(detail.permissionRows()[2].second->text(), "Refusée");
    EXPECT_EQ(detail.mcpDividers(), 0);
    EXPECT_EQ(detail.chips(), (std::vector<QString>{"read", "write"}));
    // Compact cards take the place of a full card when there is little to say. Here both
    // permissions and servers have content, so there are none.
    EXPECT_TRUE(detail.compactCards().empty());
    // No catalogue identifier (the Mac's) among the metadata; a version not found is said so.
    ASSERT_EQ(detail.metadataRows().size(), 3u);
    EXPECT_EQ(detail.metadataRows()[0].first, "Version");
    EXPECT_EQ(detail.metadataRows()[0].second->text(), "Inconnue");
    EXPECT_EQ(detail.metadataRows()[1].second->text(), "App native");

    // An unavailable permissions scan replaces the list, whatever the app holds.
    state().setScanStates({{ScanSource::tcc, ScanState::unavailable("")}});
    EXPECT_EQ(detail.permissionsSubtitle(), "");
    EXPECT_EQ(detail.compactCards().front(), (std::pair<QString, QString>{"Permissions système", "Indisponible"}));

    // A partial scan without permissions: the full card with its note.
    state().setScanStates({{ScanSource::tcc, ScanState::partial("")}});
    // Clearing the local app does not touch the detail, so setApp() has to be called again. The
    // partial state set just before stays in force, which is why the full card appears with 0/0
    // instead of a compact one.
    app.permissions.clear();
    detail.setApp(app);
    EXPECT_EQ(detail.permissionsSubtitle(), "Accordées : 0/0");
    ASSERT_NE(detail.partialNote(), nullptr);
    EXPECT_EQ(detail.partialNote()->text(), "Lecture incomplète : ");
}

// What is true of an item on a Linux desktop, and where it was found, in the words a user
// knows; an extension said with its browser and profiles.
TEST(InventoryLogicTest, PresenceAndPlaceInLinuxWords) {
    // Fixes the home folder, since the paths below are shortened against it.
    const test::ScopedEnv home("HOME", "/home/u");
    using Method = AIApp::DetectionMethod;
    using P = InventoryLogic::Presence;
    // One case: how the item was detected, whether it runs and its path, then the presence, the
    // badge text and the kind of place expected.
    struct Row {
        Method method;
        bool running;
        const char* path;
        P presence;
        const char* badge;
        std::optional<std::string> place;
    };
    // Where a path could fit two kinds, the package system wins: a .desktop file in the flatpak
    // exports is "Flatpak", not a desktop entry. A running program is "running" although a path
    // scan found it, while seenRunning is for one that was seen running and is not now. An empty
    // path gives no place at all.
    const Row rows[] = {
        {Method::pathScan, false, "/home/u/.local/share/applications/cursor.desktop", P::installed, "Installée",
         "Entrée de bureau"},
        {Method::pathScan, false, "/home/u/Applications/LM-Studio-0.3.6-x86_64.AppImage", P::installed, "Installée",
         "AppImage"},
        {Method::pathScan, false, "/var/lib/flatpak/exports/share/applications/com.visualstudio.code.desktop",
         P::installed, "Installée", "Flatpak"},
        {Method::pathScan, false, "/snap/bin/ollama", P::installed, "Installée", "Snap"},
        {Method::pathScan, true, "/home/u/.local/bin/claude", P::running, "En cours d'exécution", "Programme"},
        {Method::configurationFound, false, "/home/u/.config/Claude", P::configurationFound, "Configuration trouvée",
         "Dossier de configuration"},
        {Method::mcpConfig, false, "/home/u/.config/Code/User/mcp.json", P::configurationFound,
         "Configuration trouvée", "Fichier de configuration"},
        {Method::seenRunning, false, "/opt/tool/tool", P::seenRunning, "Vue en cours d'exécution",
         "Programme en cours d'exécution"},
        {Method::bundleIdMatch, false, "", P::installed, "Installée", std::nullopt},
    };
    for (const auto& r : rows) {
        auto app = makeApp("X");
        app.detectionMethod = r.method;
        app.isRunning = r.running;
        app.detectedAtPath = r.path;
        EXPECT_EQ(InventoryLogic::presence(app), r.presence) << r.path;
        EXPECT_EQ(InventoryLogic::presenceBadge(app).label, r.badge) << r.path;
        const auto place = InventoryLogic::foundPlace(app);
        // Turns the place into its kind alone, or into nothing, so the case without a place can be
        // compared in the same way as the others.
        EXPECT_EQ(place ? std::optional(place->kind) : std::nullopt, r.place) << r.path;
        // A path in the home folder is written from "~", as the card's other paths are.
        if (place) {
            const std::string path = r.path;
            // "/home/u" is 7 characters long, so substr(7) keeps the slash:
            // "/home/u/.config/Claude" becomes "~/.config/Claude". Paths outside the home folder
            // stay whole.
            EXPECT_EQ(place->path, path.starts_with("/home/u/") ? "~" + path.substr(7) : path);
        }
    }

    // An extension: installed in its browser, its row says which browsers and profiles.
    auto extension = makeApp("Claude", AppCategory::browserAgent, "Anthropic / tiers");
    extension.detectionMethod = Method::browserManifest;
    extension.version = "1.0.4";
    BrowserExtension chrome{UUID::random(), "Claude", "Google Chrome", true, {"tabs"}, {}, {}, {}};
    chrome.profiles = {"Personnel", "Travail"};
    BrowserExtension brave{UUID::random(), "Claude", "Brave Browser (Flatpak)", true, {}, {}, {}, {}};
    brave.profiles = {"Default"};
    // The extension holds copies of the browser entries, so changing chrome later has no effect
    // until the list is assigned again.
    extension.browserExtensions = {chrome, brave};
    EXPECT_EQ(InventoryLogic::presenceBadge(extension).label, "Installée dans le navigateur");
    // The lone profile "Default" is left out of Brave's line, as its name tells a user nothing.
    // Profiles with a name of their own are listed, even when there is just one, as the detail
    // test further down shows with "Travail".
    EXPECT_EQ(InventoryLogic::rowDetailLines(extension),
              (std::vector<std::string>{"Google Chrome — Personnel, Travail", "Brave Browser (Flatpak)"}));
    // Only the browser whose reading fell short marks it; the MCP files do not.
    const auto unread = [](std::vector<UnreadBrowser> browsers) {
        return std::map<ScanSource, ScanState>{
            {ScanSource::browserExtensions, ScanState::partial("(the daemon's words)", std::move(browsers))}};
    };
    auto partialBrave = unread({{"Brave Browser (Flatpak)", {}}});
    partialBrave.emplace(ScanSource::mcp, ScanState::partial("Config illisible"));
    // Both sources are partial here, but an extension is touched by the extension reading alone.
    EXPECT_EQ(InventoryLogic::incompleteSourcesOf(extension, partialBrave),
              std::vector<ScanSource>{ScanSource::browserExtensions});
    // Without its Brave entry the extension lives in Chrome, which was read, so it is no longer
    // marked although the reading as a whole is still partial.
    extension.browserExtensions = {chrome};
    EXPECT_TRUE(InventoryLogic::incompleteSourcesOf(extension, partialBrave).empty());
    // One profile of a browser unread: an extension read in another profile is whole.
    chrome.profiles = {"Personnel"};
    extension.browserExtensions = {chrome};
    const auto chromeUnread = [](std::vector<std::string> profiles) {
        return UnreadBrowser{"Google Chrome", std::move(profiles)};
    };
    // Each case names what was unread and whether the extension, found in Chrome's profile
    // "Personnel", must be marked. Profile names are compared whole: one profile called "Travail,
    // Personnel" is not the two profiles "Travail" and "Personnel". When the partial state names
    // no place, the extension is marked, since it may be the one cut short.
    for (const auto& [what, states, marked] : std::vector<std::tuple<std::string, std::map<ScanSource, ScanState>, bool>>{
             {"another profile", unread({chromeUnread({"Travail"})}), false},
             {"its profile", unread({chromeUnread({"Personnel"})}), true},
             {"its profile among others", unread({chromeUnread({"Travail", "Personnel"})}), true},
             {"a profile named like a list", unread({chromeUnread({"Travail, Personnel"})}), false},
             {"the whole browser", unread({{"Brave Browser (Flatpak)", {}}, chromeUnread({})}), true},
             {"read whole", {{ScanSource::browserExtensions, ScanState::complete()}}, false},
             // A daemon that does not say where it fell short: any extension may be short.
             {"places not said", {{ScanSource::browserExtensions, ScanState::partial("Extensions illisibles : x")}},
              true}})
        EXPECT_EQ(InventoryLogic::incompleteSourcesOf(extension, states).size(), marked ? 1u : 0u) << what;
    // The places the reading names are listed as unread, whatever the profile's name holds;
    // never taken from the words of the reason.
    EXPECT_EQ(InventoryLogic::unreadExtensionPlaces(partialBrave), std::vector<std::string>{"Brave Browser (Flatpak)"});
    // The "%@" in the profile's name must come out as it is. If names were filled into a text as
    // part of its format, it would be taken for a placeholder.
    EXPECT_EQ(InventoryLogic::unreadExtensionPlaces(unread({chromeUnread({"Travail", "%@"}), {"Microsoft Edge", {}}})),
              (std::vector<std::string>{"Google Chrome — Travail, %@", "Microsoft Edge"}));
    EXPECT_TRUE(InventoryLogic::unreadExtensionPlaces({{ScanSource::browserExtensions, ScanState::complete()}}).empty());
    // The reason mentions a browser, but no place is given as data, so the list is empty. Reading
    // places out of the words would tie the result to their language and wording.
    EXPECT_TRUE(InventoryLogic::unreadExtensionPlaces(
                    {{ScanSource::browserExtensions, ScanState::partial("Extensions illisibles : Google Chrome")}})
                    .empty());
    // The reverse of the extension's case: an app is touched by the MCP files and not by the
    // browser reading.
    EXPECT_EQ(InventoryLogic::incompleteSourcesOf(makeApp("Cursor"), partialBrave),
              std::vector<ScanSource>{ScanSource::mcp});
}

// An extension's detail: where it lives and what it may reach; no system permissions or MCP
// servers, which do not apply to it, and its browser's identifier rather than an internal one.
TEST_F(InventoryViewTest, ExtensionDetailShowsWhatItMayReach) {
    auto extension = makeApp("Claude", AppCategory::browserAgent, "Anthropic / tiers");
    // The prefix belongs to the inventory's own identifiers. The metadata below shows the part
    // after it, which is the identifier the browser uses.
    extension.bundleIdentifier = "browser-extension:fcoeoabgfenejglbffodgkkbkcdhcgfn";
    extension.detectionMethod = AIApp::DetectionMethod::browserManifest;
    BrowserExtension chrome{UUID::random(), "Claude", "Google Chrome", true, {"tabs", "scripting"}, {}, {}, {}};
    chrome.hostPermissions = {"<all_urls>"};
    chrome.profiles = {"Travail"};
    extension.browserExtensions = {chrome};
    // With the reason tccNotOffered, no permissions card appears at all. Other unavailable scans
    // leave a compact card that says "Indisponible", as DetailCards checks.
    state().setScanStates({{ScanSource::tcc, ScanState::unavailable(ScanLimit::tccNotOffered)}});
    AIAppDetailView detail(state(), extension);
    // The heading is the category in capitals.
    EXPECT_EQ(detail.headingLabel()->text(), "AGENT NAVIGATEUR");
    EXPECT_EQ(detail.headerBadges()[1]->text(), "Installée dans le navigateur");
    // Header, detection, extension, metadata.
    EXPECT_EQ(detail.cards().size(), 4u);
    EXPECT_TRUE(detail.compactCards().empty());
    EXPECT_EQ(detail.detectionMethodLabel()->text(), "Profil de navigateur");
    EXPECT_EQ(detail.detectionDescriptionLabel()->text(), "Google Chrome — Travail");
    // Sites come before the other permissions, and "<all_urls>" is put into words on the way, as
    // siteText() does.
    EXPECT_EQ(detail.chips(), (std::vector<QString>{"tous les sites", "tabs", "scripting"}));
    ASSERT_FALSE(detail.metadataRows().empty());
    EXPECT_EQ(detail.metadataRows()[0].first, "Identifiant de l'extension");
    EXPECT_EQ(detail.metadataRows()[0].second->text(), "fcoeoabgfenejglbffodgkkbkcdhcgfn");
    // Its kind and its category, each said once.
    std::map<QString, QString> metadata;
    // Gathered by label, so the checks below do not depend on the order of the rows after the
    // first.
    for (const auto& [key, value] : detail.metadataRows()) metadata[key] = value->text();
    EXPECT_EQ(metadata["Type technique"], "Extension de navigateur");
    EXPECT_EQ(metadata["Catégorie fonctionnelle"], "Agent navigateur");

    // An app on a system without privacy grants: no permissions card; MCP files not all
    // read: no "none" said of its servers.
    auto app = makeApp("Claude");
    app.detectionMethod = AIApp::DetectionMethod::configurationFound;
    app.detectedAtPath = "/home/u/.config/Claude";
    // The states are set before the app is swapped, so the detail builds its cards for the new app
    // from these states.
    state().setScanStates({{ScanSource::tcc, ScanState::unavailable(ScanLimit::tccNotOffered)},
                           {ScanSource::mcp, ScanState::partial("Config illisible")}});
    // The same view goes from an extension to an app, so cards of the extension must not stay
    // behind. The one compact card left is for the MCP servers.
    detail.setApp(app);
    ASSERT_EQ(detail.compactCards().size(), 1u);
    EXPECT_EQ(detail.compactCards()[0].first, "Serveurs MCP");
    // The sentence says that no server was read and then goes on with "mais", because the files
    // were not all readable. A plain "none" would claim more than the scan knows.
    EXPECT_TRUE(detail.compactCards()[0].second.startsWith("Aucun serveur MCP lu pour cette application, mais"));
    // The method says that a configuration was found, and the path tells that it is a folder, so
    // the place is worded from both.
    EXPECT_EQ(detail.detectionMethodLabel()->text(), "Dossier de configuration");
}

// Without a reading the inventory says so and offers to start the service; an incomplete
// reading marks the count and the items it touches.
TEST_F(InventoryViewTest, NothingReadAndIncompleteReadings) {
    InventoryView view(state());
    view.show();
    EXPECT_EQ(view.summary()->countLabel()->text(), "Inventaire non lu");
    EXPECT_EQ(view.summary()->scopeLabel()->text(), "Le service en arrière-plan ne répond pas.");

    auto extension = makeApp("Sider", AppCategory::browserAgent, "—");
    extension.detectionMethod = AIApp::DetectionMethod::browserManifest;
    extension.browserExtensions = {BrowserExtension{UUID::random(), "Sider", "Google Chrome", true, {}, {}, {}, {}}};
    // Two apps go into the state, but the count below splits them: the item found through a
    // browser manifest is an extension, the other an application.
    state().setAIApps({extension, makeApp("Cursor", AppCategory::codeAssistant)});
    // The browser is given twice: in the reason, which is text for a person, and as data, which is
    // what the marks and the note can rely on.
    state().setScanStates({{ScanSource::browserExtensions,
                            ScanState::partial("Extensions illisibles : Google Chrome", {{"Google Chrome", {}}})}});
    // "Au moins" stands before the extensions alone, as the applications come from a source that
    // did not fall short.
    EXPECT_EQ(view.summary()->countLabel()->text(), "1 application et au moins 1 extension de navigateur détectées");
    ASSERT_EQ(view.banners().size(), 1u);
    std::map<std::string, bool> marked;
    // A row has its mark just when a source that concerns it is incomplete. Sider lives in the
    // unread browser; Cursor is an app, so the extension reading does not touch it.
    for (auto* row : view.rows()) marked[row->app().name] = row->incompleteMark() != nullptr;
    EXPECT_EQ(marked, (std::map<std::string, bool>{{"Cursor", false}, {"Sider", true}}));
    // The browser not read is said where its extensions would have been listed.
    auto* note = view.findChild<QLabel*>(QStringLiteral("inventoryUnreadPlace"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "Google Chrome : profil non lu, ses extensions ne sont pas listées.");
    // Each row is named for assistive technologies by its list item too.
    for (int i = 0; i < view.list()->count(); ++i)
        EXPECT_FALSE(view.list()->item(i)->data(Qt::AccessibleTextRole).toString().isEmpty()) << i;
}

}  // namespace
}  // namespace quorrin
