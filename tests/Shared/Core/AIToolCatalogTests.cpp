// The one catalogue of AI tools, held against its two readers: the inventory finds every
// tool by each name the row gives it, and Protection recognises the runs of every tool it
// protects by the same names, both taking them for the same row.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Shared/Core/AIToolCatalog.hpp"
#include "Shared/Core/AIToolTable.hpp"
#include "Shared/EndpointSecurity/ESToolRules.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin {
namespace {

TEST(AIToolCatalog, EveryRowHasWhatTheInventoryShows) {
    std::set<std::string_view> identifiers;
    for (const auto& row : AIToolCatalog::rows()) {
        SCOPED_TRACE(std::string(row.identifier));
        EXPECT_TRUE(identifiers.insert(row.identifier).second) << "twice";
        for (auto field : {row.identifier, row.name, row.maker, row.kind, row.category, row.icon, row.risk})
            EXPECT_FALSE(field.empty());
        for (auto place : row.configurationPlaces) EXPECT_TRUE(place.starts_with("~/")) << place;
        for (auto place : row.linuxConfigurationPlaces) EXPECT_TRUE(place.starts_with("~/")) << place;
        const auto shown = AIAppCatalog::signature(row.identifier);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->name, row.name);
        EXPECT_EQ(shown->vendor, row.maker);
    }
    EXPECT_EQ(AIAppCatalog::entries().size(), AIToolCatalog::rows().size());
}

// The names Linux users know, and every name stored before read as the current one: a
// journal, a rule or an alert kept under an old name still names the same tool.
TEST(AIToolCatalog, FormerNamesAreReadAsTheCurrentName) {
    EXPECT_EQ(AIToolCatalog::row("com.anthropic.claudefordesktop")->name, "Claude Desktop");
    EXPECT_EQ(AIToolCatalog::row("com.openai.codex")->name, "Codex CLI");
    for (const auto& [stored, current] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"Claude", "Claude Desktop"},
             {"ChatGPT (Codex)", "Codex CLI"},
             {"Codex CLI", "Codex CLI"},
             {"Claude Code", "Claude Code"},
             {"Sider", "Sider"}})
        EXPECT_EQ(AIToolCatalog::currentName(stored), current) << stored;
    // A former name is nobody's current name.
    std::set<std::string_view> names;
    for (const auto& row : AIToolCatalog::rows()) names.insert(row.name);
    for (const auto& row : AIToolCatalog::rows())
        for (auto former : row.formerNames) EXPECT_FALSE(names.contains(former)) << former;
}

// Each name a row gives a tool is that tool's for the inventory, and for Protection where
// it protects the tool's runs: no earlier row takes the name, no reader misses it.
TEST(AIToolCatalog, BothReadersTakeEachNameForItsOwnRow) {
    std::size_t protectedRows = 0;
    for (const auto& row : AIToolCatalog::rows()) {
        SCOPED_TRACE(std::string(row.identifier));
        const std::string id(row.identifier);
        const auto inventory = [&](LinuxIdentityKind kind, std::string_view value) {
            const auto found = AIAppCatalog::signature(kind, value);
            return found ? found->bundleIdentifier : std::string("(none)");
        };
        std::vector<std::string> programs;
        for (auto name : row.commandNames) {
            EXPECT_EQ(inventory(LinuxIdentityKind::executableName, name), id) << name;
            programs.push_back("/usr/bin/" + std::string(name));
        }
        for (auto package : row.npmPackages)
            programs.push_back("/usr/lib/node_modules/" + std::string(package) + "/bin/cli.js");
        for (auto package : row.pipPackages)
            programs.push_back("/home/me/.local/share" + AIToolCatalog::pipxFolder(package) + "bin/python3");
        for (auto folder : row.programFolders) programs.push_back("/home/me" + std::string(folder) + "1.0.0");
        for (const auto& path : programs) {
            EXPECT_EQ(inventory(LinuxIdentityKind::executablePath, path), id) << path;
            if (row.protectsRuns) {
                EXPECT_EQ(ESToolRules::identify(path, {path}).value_or("(none)"), id) << path;
            }
        }
        for (auto desktop : row.desktopFileIds) EXPECT_EQ(inventory(LinuxIdentityKind::desktopFileId, desktop), id);
        for (auto flatpak : row.flatpakIds) EXPECT_EQ(inventory(LinuxIdentityKind::flatpakId, flatpak), id);
        for (auto snap : row.snapNames) EXPECT_EQ(inventory(LinuxIdentityKind::snapName, snap), id);
        if (!row.protectsRuns) continue;
        ++protectedRows;
        // Protection knows a tool by its programs: a row it protects names some.
        EXPECT_FALSE(row.commandNames.empty() && row.npmPackages.empty() && row.pipPackages.empty() &&
                     row.programFolders.empty());
        ASSERT_NE(AIToolTable::tool(row.identifier), nullptr);
    }
    EXPECT_EQ(AIToolTable::tools().size(), protectedRows);
}

}  // namespace
}  // namespace quorrin
