#include <gtest/gtest.h>

#include "Shared/Scan/AIAppCatalog.hpp"
#include "daemon/Inventory/RealAppScanner.hpp"
#include "tests/daemon/Inventory/InventoryFixtures.hpp"

namespace quorrin {
namespace {

using testing::LogCapture;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

const AIAppRecord& recordFor(const ScanReport& report, const std::string& id) {
    for (const auto& r : report.records)
        if (r.id() == id) return r;
    throw std::runtime_error("no record " + id);
}

std::vector<std::string> serverNames(const AIAppRecord& r) {
    std::vector<std::string> out;
    for (const auto& s : r.mcpServers) out.push_back(s.name);
    return out;
}

// Every source has its state; the privacy grants are unavailable without a probe: Linux keeps
// none.
TEST(RealAppScanner, ScanIsTheReportsRecordsAndStatesHoldEverySource) {
    testing::TestTree empty;
    ScanEnvironment env = testing::homeAt(empty);
    RealAppScanner scanner(env);
    ScanReport report = scanner.scanReport();
    ASSERT_EQ(report.records.size(), 30u);
    for (const auto& r : report.records) {
        EXPECT_FALSE(r.isInstalled());
        EXPECT_EQ(r.detectionMethodRaw, "Bundle ID connu");
    }
    EXPECT_EQ(report.states.size(), 4u);
    EXPECT_EQ(report.states.at(ScanSource::tcc), ScanState::unavailable(ScanLimit::tccNotOffered));
    EXPECT_EQ(report.states.at(ScanSource::apps), ScanState::complete());
    EXPECT_EQ(report.states.at(ScanSource::mcp), ScanState::complete());
    EXPECT_EQ(scanner.scan(), report.records);
}

// A tool whose program is not found but whose MCP configuration was read is detected by
// that configuration, so its servers reach the inventory (the service keeps only detected
// tools).
TEST(RealAppScanner, AReadConfigurationDetectsItsTool) {
    testing::TestTree tree;
    tree.write("home/.cursor/mcp.json",
               R"({"mcpServers": {"postgres": {"command": "npx", "args": ["postgresql://localhost/app"]}}})");
    RealAppScanner scanner(testing::homeAt(tree));
    const ScanReport report = scanner.scanReport();
    const AIAppRecord& cursor = recordFor(report, "com.todesktop.230313mzl4w4u92");
    EXPECT_TRUE(cursor.isInstalled());
    EXPECT_EQ(cursor.detectedAtPath, tree.path("home/.cursor/mcp.json"));
    EXPECT_EQ(cursor.detectionMethodRaw, "Config MCP");
    EXPECT_EQ(serverNames(cursor), (Args{"postgres"}));
    // Every server the scan found belongs to a detected tool.
    for (const auto& r : report.records) {
        if (!r.mcpServers.empty()) {
            EXPECT_TRUE(r.isInstalled()) << r.id();
        }
    }
}

// An extension's maker is its manifest's author or the catalogue's, never a word of its
// text: a client that names Copilot or Claude in its description is not Microsoft's or
// Anthropic's.
TEST(RealAppScanner, AnExtensionsMakerIsItsAuthorOrTheCataloguesNeverAWord) {
    struct Case {
        std::string id, name;
        std::vector<std::string> keywords;
        std::optional<std::string> author;
        std::string maker;
    };
    const std::vector<Case> cases = {
        {"ofpnmcalabcbjgholdjcjblkibolbppb", "Monica", {"copilot", "chatgpt", "claude"}, std::nullopt, "—"},
        {"hmkmoaldcemnpbhnmdimbpjkdfckibck", "ChatGPT Sidebar", {"chatgpt", "claude", "gemini"}, std::nullopt, "—"},
        {"fcoeoabgfenejglbffodgkkbkcdhcgfn", "Claude", {"claude", "anthropic"}, std::nullopt, "Anthropic"},
        {"difoiogjjojoaoomphldepapgpbgkhkb", "Sider", {"sider", "chatgpt"}, "VidLab", "VidLab"},
    };
    for (const auto& c : cases) {
        BrowserExtensionRecord r;
        r.extensionId = c.id;
        r.name = c.name;
        r.aiKeywords = c.keywords;
        r.author = c.author;
        EXPECT_EQ(RealAppScanner::extensionMaker(r), c.maker) << c.name;
    }
}

}  // namespace
}  // namespace quorrin
