/*
 * Pins the catalogue table itself and the two ways into it: signature() by bundle identifier, and
 * signature() by a Linux identity kind and value. The row tests index entries() directly, so they
 * fix the order of the table as well as its text, and a row inserted in the middle moves the
 * positions they name. The lookup tests rely on exact matching, so near misses carry as much
 * weight as hits.
 */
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
    // A set drops repeats, so 30 identifiers left from 30 rows means that no two rows share one.
    EXPECT_EQ(ids.size(), 30u);
    EXPECT_EQ(rows.front().bundleIdentifier, "com.anthropic.claudefordesktop");
    EXPECT_EQ(rows.back().bundleIdentifier, "com.adobe.Acrobat.Pro");
    // Compares addresses, not contents: a second call must hand back the same table and not a
    // fresh copy.
    EXPECT_EQ(&rows, &AIAppCatalog::entries());
}

TEST(AIAppCatalog, RowsCarryTheirFieldsExactly) {
    const auto& rows = AIAppCatalog::entries();
    // Whole rows are compared, accents and path order included. Subscripts count from 0, so
    // rows[10] is the row listed as 11 in the position check below.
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
    // Stores i + 1 to match the 1-based numbering; the last position found, 25, is therefore
    // rows[24], whose two folders are checked afterwards in their order.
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
    // This is a prefix of two real identifiers, so a lookup by prefix would wrongly find a row.
    // The next two differ from a real one only by letter case and by a leading blank.
    EXPECT_FALSE(AIAppCatalog::signature("com.anthropic.claude"));
    EXPECT_FALSE(AIAppCatalog::signature("com.microsoft.vscode"));
    EXPECT_FALSE(AIAppCatalog::signature(" com.microsoft.VSCode"));
    EXPECT_FALSE(AIAppCatalog::signature(""));
    EXPECT_EQ(AIAppCatalog::signature("com.microsoft.VSCode")->name, "Visual Studio Code");
    EXPECT_EQ(AIAppCatalog::signature("com.adobe.Acrobat.Pro"), AIAppCatalog::entries().back());
}

// The names Linux gives a program, matched as exactly as an identifier.
TEST(AIAppCatalog, LinuxNamesAreMatchedExactly) {
    using K = LinuxIdentityKind;
    struct Case {
        K kind;
        const char* value;
        const char* expected;  // nullptr: no app
    };
    // Each kind has its own rule, and the misses mark its edges. A desktop file id needs its
    // .desktop ending, while a Flatpak id must not have one. In a path a folder can decide:
    // versions/1.0.88 names no program, yet the claude folder above it does. The npm folder may be
    // codex or codex-linux-x64, but codextra is another package. For an AppImage path the file
    // name counts, so the mount folder called Cursor does not hide LM Studio.
    const std::vector<Case> cases = {
        {K::desktopFileId, "cursor.desktop", "com.todesktop.230313mzl4w4u92"},
        {K::desktopFileId, "code_code.desktop", "com.microsoft.VSCode"},
        {K::desktopFileId, "cursor", nullptr},
        {K::desktopFileId, "Cursor.desktop", nullptr},
        {K::flatpakId, "com.visualstudio.code", "com.microsoft.VSCode"},
        {K::flatpakId, "com.visualstudio.code.desktop", nullptr},
        {K::snapName, "ollama", "com.electron.ollama"},
        {K::snapName, "chromium", nullptr},
        {K::executableName, "claude", "com.anthropic.claude-code"},
        {K::executableName, "claude-desktop", "com.anthropic.claudefordesktop"},
        {K::executableName, "Claude", nullptr},
        {K::executableName, "claude.sh", nullptr},
        {K::executableName, "node", nullptr},
        {K::executablePath, "/usr/share/code/code", "com.microsoft.VSCode"},
        {K::executablePath, "/home/me/.local/share/claude/versions/1.0.88", "com.anthropic.claude-code"},
        {K::executablePath, "/usr/lib/node_modules/@openai/codex/bin/codex.js", "com.openai.codex"},
        {K::executablePath, "/usr/lib/node_modules/@openai/codex-linux-x64/vendor/codex", "com.openai.codex"},
        {K::executablePath, "/usr/lib/node_modules/@openai/codextra/bin/x", nullptr},
        {K::executablePath, "/snap/code/180/usr/share/code/bin/electron", "com.microsoft.VSCode"},
        {K::executablePath, "/tmp/.mount_Cursor/LM-Studio-0.3.6-x86_64.AppImage", "ai.elementlabs.lmstudio"},
        {K::executablePath, "/usr/bin/node", nullptr},
        {K::executablePath, "code", nullptr},  // not a path
        {K::appImageName, "Cursor-1.2.4-x86_64.AppImage", "com.todesktop.230313mzl4w4u92"},
        {K::appImageName, "cursor.appimage", "com.todesktop.230313mzl4w4u92"},
        {K::appImageName, "CursorTools-1.0.AppImage", nullptr},
        {K::appImageName, "Cursor-1.2.4.tar.gz", nullptr},
    };
    for (const auto& c : cases) {
        auto row = AIAppCatalog::signature(c.kind, c.value);
        if (c.expected) {
            // ASSERT leaves the test on a miss, so the next line never reads an empty result.
            ASSERT_TRUE(row) << c.value;
            EXPECT_EQ(row->bundleIdentifier, c.expected) << c.value;
        } else {
            EXPECT_FALSE(row) << c.value;
        }
    }
    // The length 8 covers claude, the NUL and x. Without it the string would end at the NUL and
    // become plain claude, which does match.
    EXPECT_FALSE(AIAppCatalog::signature(K::executableName, std::string("claude\0x", 8)));
    // Every row has its Linux names, empty for an app without a Linux form.
    for (const auto& row : AIAppCatalog::entries()) EXPECT_TRUE(AIAppCatalog::linuxIdentities(row.bundleIdentifier));
    // A known row without Linux names gives an empty set of names, whereas an unknown identifier
    // gives no result at all; callers can tell the two apart.
    EXPECT_TRUE(AIAppCatalog::linuxIdentities("com.apple.intelligence")->executableNames.empty());
    EXPECT_FALSE(AIAppCatalog::linuxIdentities("com.example.none"));
}

}  // namespace
}  // namespace quorrin
