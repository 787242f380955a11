#include <gtest/gtest.h>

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
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"

namespace quorrin {
namespace {

using AppCategory = AIApp::Category;
using Risk = AIApp::RiskLevel;

AIApp makeApp(std::string name, AppCategory category = AppCategory::chatbot, std::string vendor = "Anthropic",
              Risk risk = Risk::medium, bool running = false, bool hidden = false) {
    AIApp app;
    app.name = std::move(name);
    app.vendor = std::move(vendor);
    app.bundleIdentifier = "com.example." + app.name;
    app.version = "1.2";
    app.category = category;
    app.riskLevel = risk;
    app.isRunning = running;
    app.isHidden = hidden;
    app.iconSymbol = "sparkles";
    return app;
}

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
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::all, "")).size(), 4u);
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::running, "")), std::vector<std::string>{"claude"});
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::risky, "")), (std::vector<std::string>{"claude", "Notes IA"}));
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::hidden, "")), std::vector<std::string>{"Notes IA"});
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::all, "CLAUDE")), std::vector<std::string>{"claude"});
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::all, "anthropic")), (std::vector<std::string>{"claude", "Café"}));
    EXPECT_EQ(names(InventoryLogic::filteredApps(apps, F::all, " ")), std::vector<std::string>{"Notes IA"});
    EXPECT_TRUE(InventoryLogic::filteredApps(apps, F::all, "cafe").empty());  // accents count
    EXPECT_EQ(inventoryFilterKindFrom("Cachés"), F::hidden);
    EXPECT_EQ(inventoryFilterKindFrom("caches"), std::nullopt);
}

TEST(InventoryLogicTest, GroupsFollowTheCategoryOrderAndSortByScalars) {
    auto first = makeApp("Same", AppCategory::chatbot, "A");
    auto second = makeApp("Same", AppCategory::chatbot, "B");
    const auto groups = InventoryLogic::groupedApps({
        makeApp("agent", AppCategory::hiddenIntegration), makeApp("alpha", AppCategory::chatbot), first,
        makeApp("Zeta", AppCategory::chatbot), makeApp("Éclair", AppCategory::chatbot), second,
        makeApp("x", AppCategory::codeAssistant)});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, AppCategory::chatbot);
    EXPECT_EQ(names(groups[0].second), (std::vector<std::string>{"Same", "Same", "Zeta", "alpha", "Éclair"}));
    EXPECT_EQ(groups[0].second[0].vendor, "A");
    EXPECT_EQ(groups[1].first, AppCategory::codeAssistant);
    EXPECT_EQ(groups[2].first, AppCategory::hiddenIntegration);
}

TEST(InventoryLogicTest, RowSpokenLabel) {
    auto app = makeApp("Claude", AppCategory::chatbot, "Anthropic", Risk::high, true, true);
    EXPECT_EQ(InventoryLogic::rowSpokenLabel(app),
              "Claude, En cours d'exécution, Intégration IA cachée, Anthropic, version 1.2, Risque : Élevé");
    auto unknown = makeApp("Outil", AppCategory::chatbot, "—");
    unknown.version = "—";
    EXPECT_EQ(InventoryLogic::rowSpokenLabel(unknown), "Outil, Risque : Modéré");
    EXPECT_EQ(InventoryLogic::vendorLine(unknown), "");
    EXPECT_EQ(InventoryLogic::rowSpokenLabel(makeApp("Ollama", AppCategory::localModel, "Ollama", Risk::low)),
              "Ollama, version 1.2, Risque : Faible");
}

TEST(InventoryLogicTest, AVersionLineHoldsAVersionOrNothing) {
    struct Row {
        const char* vendor;
        const char* version;
        const char* line;
    };
    const Row rows[] = {
        {"Anthropic", "1.2", "Anthropic · v1.2"},
        {"Anthropic", "—", "Anthropic"},
        {"Codeium", "Web", "Codeium"},
        {"GitHub", "Extension VS Code v1.218", "GitHub · v1.218"},
        {"Apple", "macOS 26.0 (intégré)", "Apple"},
        {"—", "2.0.1", "v2.0.1"},
        {"—", "—", ""},
        // A browser extension's vendor guessed from its keywords is a third party.
        {"Anthropic / tiers", "4.1", "Éditeur tiers, mentionne Anthropic · v4.1"},
    };
    for (const auto& row : rows) {
        auto app = makeApp("App", AppCategory::chatbot, row.vendor);
        app.version = row.version;
        EXPECT_EQ(InventoryLogic::vendorLine(app), row.line) << row.vendor << " " << row.version;
    }
}

// The detail's heading follows the kind the daemon's catalogue gives each detected item, as
// the app reads it back from the daemon's record.
TEST(InventoryLogicTest, EachDetectedItemIsHeadedByItsKind) {
    const auto mapped = [](const AIAppSignature& s) {
        using V = PlistValue;
        const V record(V::Array{V(V::Dictionary{
            {"bundleIdentifier", V(s.bundleIdentifier)}, {"name", V(s.name)}, {"vendor", V(s.vendor)},
            {"kindRaw", V(s.kindRaw)}, {"categoryRaw", V(s.categoryRaw)}, {"iconSymbol", V(s.iconSymbol)},
            {"defaultRiskLevelRaw", V(s.defaultRiskLevelRaw)},
            {"detectionMethodRaw", V("Scan du système de fichiers")}})});
        const auto apps = AIAppRecordMapper::aiApps(&record, 0.0);
        return apps.size() == 1 ? std::optional(apps.front()) : std::nullopt;
    };
    const std::pair<const char*, const char*> rows[] = {
        // The AI command-line tools, whichever way they are found.
        {"com.openai.codex", "Outil en ligne de commande détecté"},
        {"com.anthropic.claude-code", "Outil en ligne de commande détecté"},
        {"com.google.gemini-cli", "Outil en ligne de commande détecté"},
        {"com.anthropic.claudefordesktop", "Application détectée"},
        {"com.claude.safari", "Extension de navigateur détectée"},
    };
    for (const auto& [identifier, heading] : rows) {
        auto signature = AIAppCatalog::signature(identifier);
        if (!signature)  // a browser extension is named by its manifest, not by the catalogue
            signature = AIAppSignature{identifier, "Sider", "—", "Agent navigateur", "Agent navigateur",
                                       "puzzlepiece.extension.fill", "Modéré", {}};
        const auto app = mapped(*signature);
        ASSERT_TRUE(app) << identifier;
        EXPECT_EQ(InventoryLogic::detectedHeading(*app), heading) << identifier;
    }
}

TEST(InventoryLogicTest, CountsAgreeWithTheirNumberInEachLanguage) {
    EXPECT_EQ(Localized::counted(0, "%lld extension", "%lld extensions"), "0 extension");
    EXPECT_EQ(Localized::counted(1, "%lld déclaré", "%lld déclarés"), "1 déclaré");
    EXPECT_EQ(Localized::counted(2, "%lld déclaré", "%lld déclarés"), "2 déclarés");
    Localized::setTable(Localized::englishTable());
    EXPECT_EQ(Localized::counted(0, "%lld extension", "%lld extensions"), "0 extensions");
    EXPECT_EQ(Localized::counted(1, "%lld assistant IA détecté", "%lld assistants IA détectés"), "1 AI assistant detected");
    EXPECT_EQ(Localized::counted(3, "%lld assistant IA détecté", "%lld assistants IA détectés"), "3 AI assistants detected");
    Localized::setTable({});
}

TEST(InventoryLogicTest, PermissionTexts) {
    TCCPermission disk{UUID::random(), TCCPermission::Service::fullDiskAccess, true, std::nullopt};
    TCCPermission camera{UUID::random(), TCCPermission::Service::camera, true, 1'736'899'200};
    TCCPermission photos{UUID::random(), TCCPermission::Service::photos, false, 1'736'899'200};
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
    for (const Row& row : {Row{true, std::nullopt, false, "Accordée, date inconnue"}, Row{true, 1'736'899'200, true, ""},
                           Row{false, std::nullopt, false, "Non accordée"}, Row{false, 1'736'899'200, false, "Non accordée"}}) {
        const TCCPermission p{UUID::random(), TCCPermission::Service::camera, row.granted, row.at};
        const std::string line = InventoryLogic::permissionDateLine(p);
        if (row.dated) {
            EXPECT_TRUE(line.starts_with("Accordée ")) << line;
            EXPECT_NE(line, "Accordée, date inconnue");
        } else {
            EXPECT_EQ(line, row.text);
        }
    }

    auto app = makeApp("A");
    using Card = InventoryLogic::PermissionsCard;
    EXPECT_EQ(InventoryLogic::permissionsCard(app, ScanState::complete()), Card::noneGranted);
    EXPECT_EQ(InventoryLogic::permissionsCard(app, ScanState::partial("x")), Card::list);
    app.permissions = {disk, camera, {UUID::random(), TCCPermission::Service::contacts, false, std::nullopt}};
    EXPECT_EQ(InventoryLogic::permissionsCard(app, ScanState::unavailable("x")), Card::unavailable);
    EXPECT_EQ(InventoryLogic::grantedSubtitle(app), "Accordées : 2/3");
    EXPECT_EQ(InventoryLogic::riskBadgeLabel(Risk::high), "Risque : Élevé");
}

class InventoryViewTest : public test::ShellTest {
protected:
    test::Shell shell;
    AppState& state() { return *shell.state; }
};

TEST_F(InventoryViewTest, RowMarksAndSelection) {
    AIAppRow row(makeApp("Claude", AppCategory::chatbot, "Anthropic", Risk::medium, true, true), false);
    ASSERT_NE(row.runningDot(), nullptr);
    ASSERT_NE(row.hiddenMark(), nullptr);
    EXPECT_EQ(row.hiddenMark()->toolTip(), "Intégration IA cachée");
    EXPECT_EQ(row.vendorLabel()->text(), "Anthropic · v1.2");
    EXPECT_EQ(row.riskBadge()->kind(), DSStatusKind::neutral);
    EXPECT_EQ(row.riskBadge()->text(), "Modéré");
    EXPECT_FALSE(row.riskBadge()->onSelectedRow());
    row.setSelected(true);
    EXPECT_TRUE(row.riskBadge()->onSelectedRow());
    AIAppRow plain(makeApp("Claude"), false);
    EXPECT_EQ(plain.runningDot(), nullptr);
    EXPECT_EQ(plain.hiddenMark(), nullptr);
}

TEST_F(InventoryViewTest, TranslatedNamesAndTheNarrowSummary) {
    Localized::setTable({{"Notes", "Notes (EN)"}});
    AIAppRow row(makeApp("Notes"), false);
    EXPECT_EQ(row.nameLabel()->text(), "Notes (EN)");
    EXPECT_TRUE(row.accessibleName().startsWith("Notes (EN), "));
    Localized::setTable({});

    ScanSummary summary;
    summary.update(false, 3);
    summary.show();
    summary.resize(summary.sizeHint());
    EXPECT_TRUE(summary.showsScope());
    summary.resize(summary.minimumSizeHint());
    EXPECT_FALSE(summary.showsScope());
}

TEST_F(InventoryViewTest, EmptyAndLoading) {
    InventoryView view(state());
    view.show();
    EXPECT_EQ(view.summary()->countLabel()->text(), "0 assistant IA détecté");
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.skeletonRows(), 0);
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.emptyDetail()->isHidden());
    EXPECT_EQ(view.selectedApp(), std::nullopt);

    view.rescanButton()->click();
    EXPECT_TRUE(state().isLoading());
    EXPECT_EQ(view.skeletonRows(), 6);
    EXPECT_FALSE(view.rescanButton()->isEnabled());
    EXPECT_TRUE(view.rescanButton()->showsSpinner());
    EXPECT_EQ(view.summary()->countLabel()->text(), "Scan en cours…");
    EXPECT_EQ(view.summary()->scopeLabel()->text(), "Analyse des applications, extensions et configurations MCP.");
    shell.settle();
    EXPECT_FALSE(state().isLoading());
    EXPECT_EQ(view.skeletonRows(), 0);
}

TEST_F(InventoryViewTest, ListsGroupsFiltersAndSelects) {
    state().setAIApps({makeApp("zeta", AppCategory::codeAssistant),
                       makeApp("Beta", AppCategory::chatbot, "OpenAI", Risk::high),
                       makeApp("Hidden", AppCategory::hiddenIntegration, "Apple", Risk::low, false, true)});
    InventoryView view(state());
    view.show();
    // The first row shown is selected and lit: the detail never shows an app no row stands for.
    ASSERT_TRUE(view.selectedApp());
    EXPECT_EQ(*view.selectedApp(), state().aiApps()[1].id());
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->app().name, "Beta");
    ASSERT_FALSE(view.rows().empty());
    EXPECT_TRUE(view.rows().front()->isSelected());
    view.select(state().aiApps()[0].id());
    EXPECT_EQ(view.detail()->app().name, "zeta");
    EXPECT_EQ(view.sectionLabels(), (std::vector<QString>{"Chatbot conversationnel, 1 assistant",
                                                          "Assistant de code, 1 assistant",
                                                          "Intégration IA cachée, 1 assistant"}));
    std::vector<std::string> shown;
    for (auto* row : view.rows()) shown.push_back(row->app().name);
    EXPECT_EQ(shown, (std::vector<std::string>{"Beta", "zeta", "Hidden"}));

    view.setFilter(InventoryFilterKind::risky);
    EXPECT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.summary()->countLabel()->text(), "3 assistants IA détectés");
    // The selected app hidden by the filter leaves the detail: the first row shown takes it.
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->app().name, "Beta");
    EXPECT_TRUE(view.rows().front()->isSelected());

    view.setFilter(InventoryFilterKind::all);
    EXPECT_EQ(view.detail()->app().name, "Beta");  // still shown: kept
    view.searchField()->setText(QStringLiteral("hid"));
    emit view.searchField()->textEdited(QStringLiteral("hid"));
    EXPECT_FALSE(view.clearButton()->isHidden());
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.detail()->app().name, "Hidden");
    // A search that hides every app: the list says so, and no detail stays beside it.
    view.searchField()->setText(QStringLiteral("nothing like it"));
    emit view.searchField()->textEdited(QStringLiteral("nothing like it"));
    EXPECT_TRUE(view.rows().empty());
    auto* message = view.findChild<QLabel*>(QStringLiteral("inventoryEmptyList"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Aucun assistant IA ne correspond au filtre ou à la recherche.");
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.emptyDetail()->isHidden());
    view.clearButton()->click();
    EXPECT_EQ(view.search(), "");
    EXPECT_EQ(view.rows().size(), 3u);

    view.select(state().aiApps()[2].id());
    EXPECT_EQ(view.detail()->app().name, "Hidden");
    EXPECT_NE(view.detail()->hiddenBanner(), nullptr);
    // A rescan that no longer reports the selected app moves the selection to the first row.
    state().setAIApps({makeApp("zeta", AppCategory::codeAssistant)});
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->app().name, "zeta");
    state().setAIApps({});
    EXPECT_EQ(view.detail(), nullptr);
}

TEST_F(InventoryViewTest, DetailCards) {
    auto app = makeApp("Claude", AppCategory::codeAssistant, "Anthropic", Risk::high, true);
    app.version = "";
    app.permissions = {{UUID::random(), TCCPermission::Service::fullDiskAccess, true, 1'736'899'200},
                       {UUID::random(), TCCPermission::Service::camera, true, std::nullopt},
                       {UUID::random(), TCCPermission::Service::photos, false, std::nullopt}};
    MCPServer server;
    server.id = UUID::random();
    server.name = "fs";
    server.scopes = {"read", "write"};
    app.mcpServers = {server};
    AIAppDetailView detail(state(), app);
    EXPECT_EQ(detail.titleLabel()->text(), "Claude");
    ASSERT_EQ(detail.headerBadges().size(), 3u);
    EXPECT_EQ(detail.headerBadges()[0]->text(), "Risque : Élevé");
    EXPECT_EQ(detail.headerBadges()[0]->kind(), DSStatusKind::warning);
    EXPECT_EQ(detail.headerBadges()[1]->text(), "Actif");
    EXPECT_EQ(detail.headerBadges()[2]->kind(), DSStatusKind::neutral);
    EXPECT_EQ(detail.hiddenBanner(), nullptr);
    EXPECT_EQ(detail.cards().size(), 6u);
    EXPECT_EQ(detail.detectionMethodLabel()->text(), "Bundle ID connu");
    EXPECT_EQ(detail.detectionDescriptionLabel()->text(), "Outils dédiés à la génération et à l'édition de code.");
    EXPECT_EQ(detail.permissionsSubtitle(), "Accordées : 2/3");
    EXPECT_EQ(detail.permissionDividers(), 2);
    ASSERT_EQ(detail.permissionRows().size(), 3u);
    EXPECT_EQ(detail.permissionRows()[1].first->text(), "Accordée, date inconnue");
    EXPECT_EQ(detail.permissionRows()[1].second->text(), "Risque élevé");
    EXPECT_EQ(detail.permissionRows()[2].second->text(), "Refusée");
    EXPECT_EQ(detail.mcpDividers(), 0);
    EXPECT_EQ(detail.chips(), (std::vector<QString>{"read", "write"}));
    EXPECT_EQ(detail.compactCards(), (std::vector<std::pair<QString, QString>>{
                                          {"Extensions navigateur", "Pas d'extension navigateur associée."}}));
    ASSERT_EQ(detail.metadataRows().size(), 4u);
    EXPECT_EQ(detail.metadataRows()[1].first, "Version");
    EXPECT_EQ(detail.metadataRows()[1].second->text(), "");
    EXPECT_EQ(detail.metadataRows()[2].second->text(), "App native");

    // An unavailable permissions scan replaces the list, whatever the app holds.
    state().setScanStates({{ScanSource::tcc, ScanState::unavailable("")}});
    EXPECT_EQ(detail.permissionsSubtitle(), "");
    EXPECT_EQ(detail.compactCards().front(), (std::pair<QString, QString>{"Permissions système", "Indisponible"}));

    // A partial scan without permissions: the full card with its note.
    state().setScanStates({{ScanSource::tcc, ScanState::partial("")}});
    app.permissions.clear();
    detail.setApp(app);
    EXPECT_EQ(detail.permissionsSubtitle(), "Accordées : 0/0");
    ASSERT_NE(detail.partialNote(), nullptr);
    EXPECT_EQ(detail.partialNote()->text(), "Lecture incomplète : ");
}

}  // namespace
}  // namespace quorrin
