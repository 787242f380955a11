#include <gtest/gtest.h>

#include <set>

#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin {
namespace {

TEST(AIAppCatalog, ThirtyUniqueRowsAtVersionFour) {
    const auto& rows = AIAppCatalog::entries();
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(AIAppCatalog::version, 4);
    std::set<std::string> ids;
    for (const auto& r : rows) ids.insert(r.bundleIdentifier);
    EXPECT_EQ(ids.size(), 30u);
    EXPECT_EQ(rows.front().bundleIdentifier, "com.anthropic.claudefordesktop");
    EXPECT_EQ(rows.back().bundleIdentifier, "com.adobe.Acrobat.Pro");
    EXPECT_EQ(&rows, &AIAppCatalog::entries());
}

TEST(AIAppCatalog, RowsCarryTheirFieldsExactly) {
    const auto& rows = AIAppCatalog::entries();
    EXPECT_EQ(rows[10], (AIAppSignature{"com.anthropic.claude-code", "Claude Code", "Anthropic", "Ligne de commande",
                                        "Assistant de code", "terminal.fill", "Élevé", {"~/.claude.json", "~/.claude"}}));
    EXPECT_EQ(rows[12], (AIAppSignature{"com.exafunction.windsurf", "Windsurf", "Codeium", "IDE / Éditeur",
                                        "Assistant de code", "chevron.left.forwardslash.chevron.right", "Modéré",
                                        {"~/.codeium/windsurf"}}));
    EXPECT_EQ(rows[20], (AIAppSignature{"notion.id", "Notion AI", "Notion Labs", "App native", "Productivité augmentée",
                                        "checkmark.rectangle.stack.fill", "Faible", {}}));
    EXPECT_EQ(rows[22].categoryRaw, "Outil créatif IA");
    EXPECT_EQ(rows[23].vendor, "Ollama (open source)");
    // Only rows 10, 11, 12, 13, 15, 16, 24 and 25 (1-based) reveal themselves by folders.
    std::vector<size_t> withPaths;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].detectionPaths.empty()) withPaths.push_back(i + 1);
    EXPECT_EQ(withPaths, (std::vector<size_t>{10, 11, 12, 13, 15, 16, 24, 25}));
    EXPECT_EQ(rows[24].detectionPaths, (std::vector<std::string>{"~/.lmstudio", "~/.cache/lm-studio"}));
    // The AI command-line tools that have no app of their own are of the command-line kind.
    for (const char* tool : {"com.openai.codex", "com.anthropic.claude-code", "com.google.gemini-cli"})
        EXPECT_EQ(AIAppCatalog::signature(tool)->kindRaw, "Ligne de commande") << tool;
}

TEST(AIAppCatalog, LookupIsExact) {
    auto code = AIAppCatalog::signature("com.anthropic.claude-code");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->name, "Claude Code");
    EXPECT_EQ(code->iconSymbol, "terminal.fill");
    EXPECT_FALSE(AIAppCatalog::signature("com.anthropic.claude"));
    EXPECT_FALSE(AIAppCatalog::signature("com.microsoft.vscode"));
    EXPECT_FALSE(AIAppCatalog::signature(" com.microsoft.VSCode"));
    EXPECT_FALSE(AIAppCatalog::signature(""));
    EXPECT_EQ(AIAppCatalog::signature("com.microsoft.VSCode")->name, "Visual Studio Code");
    EXPECT_EQ(AIAppCatalog::signature("com.adobe.Acrobat.Pro"), AIAppCatalog::entries().back());
}

}  // namespace
}  // namespace quorrin
