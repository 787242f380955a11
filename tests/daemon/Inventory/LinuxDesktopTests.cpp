/*
 * Scans a copied Linux home and system tree and compares the reports, field by field, with values
 * written out here. The scanning tests each build their own scratch tree, change files or the
 * environment first and then scan, so that the scanners meet the final state. The browser, MCP
 * server and application scans are checked alone or through the combined report. Where the log is
 * checked, its capture is made before the scan and the French messages are compared as text, so
 * rewording one in a scanner fails a test here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Shared/Scan/AIAppCatalog.hpp"
#include "daemon/Inventory/BrowserExtensionScanner.hpp"
#include "daemon/Inventory/LinuxAppDiscovery.hpp"
#include "daemon/Inventory/MCPConfigScanner.hpp"
#include "daemon/Inventory/RealAppScanner.hpp"
#include "daemon/Inventory/ScannerLogs.hpp"
#include "tests/daemon/Inventory/InventoryFixtures.hpp"

namespace quorrin {
namespace {

using testing::FixtureLinux;
using testing::LogCapture;
using testing::TestTree;
using Row = std::vector<std::string>;

// The separator is chosen by whether the result already holds text: {"Personne 1", "Travail"}
// gives "Personne 1, Travail", and an empty list gives an empty string.
std::string joinedNames(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Returns a reference into the report, which must therefore outlive it. An id with no record
// throws, which GoogleTest reports as a failure of the calling test.
const AIAppRecord& linuxRecordFor(const ScanReport& report, const std::string& id) {
    for (const auto& r : report.records)
        if (r.id() == id) return r;
    throw std::runtime_error("no record " + id);
}

// Every Chromium-family browser in each form a Linux user installs it, every profile.
TEST(LinuxDesktop, BrowsersOfTheDistributionFlatpakAndSnap) {
    FixtureLinux desktop;
    auto result = BrowserExtensionScanner::scanAll(desktop.env);
    EXPECT_EQ(result.state, ScanState::complete());
    std::vector<Row> got;
    // The comparison below covers number and order as well as content: one extra extension or two
    // swapped browsers fails it. The distribution's browsers come first, then the Flatpak ones,
    // then the Snap ones.
    for (const auto& r : result.items) got.push_back({r.browserDisplayName, r.browserId, r.extensionId, joinedNames(r.profiles)});
    EXPECT_EQ(got, (std::vector<Row>{
                       {"Google Chrome", "chrome", "chromeclaude", "Personne 1"},
                       {"Google Chrome", "chrome", "chromesider", "Travail"},
                       {"Chromium", "chromium", "chromiumperplexity", "Default"},
                       {"Brave Browser", "brave", "bravegemini", "Default"},
                       {"Microsoft Edge", "edge", "edgecopilot", "Default"},
                       {"Vivaldi", "vivaldi", "vivaldimerlin", "Default"},
                       {"Opera", "opera", "operamonica", "Default"},
                       {"Google Chrome (Flatpak)", "chrome-flatpak", "flatchrome", "Default"},
                       {"Chromium (Flatpak)", "chromium-flatpak", "flatchromium", "Default"},
                       {"Brave Browser (Flatpak)", "brave-flatpak", "flatbrave", "Default"},
                       {"Microsoft Edge (Flatpak)", "edge-flatpak", "flatedge", "Default"},
                       {"Vivaldi (Flatpak)", "vivaldi-flatpak", "flatvivaldi", "Default"},
                       {"Opera (Flatpak)", "opera-flatpak", "flatopera", "Default"},
                       {"Chromium (Snap)", "chromium-snap", "snapchromium", "Default"},
                       {"Brave Browser (Snap)", "brave-snap", "snapbrave", "Default"},
                       {"Vivaldi (Snap)", "vivaldi-snap", "snapvivaldi", "Default"},
                       {"Opera (Snap)", "opera-snap", "snapopera", "Default"},
                   }));
    // Counting from zero, 7 rows of the distribution and 6 of Flatpak come before, so item 13 is
    // the first Snap row.
    EXPECT_EQ(result.items[13].manifestPath,
              desktop.home() + "/snap/chromium/common/chromium/Default/Extensions/snapchromium/1.0_0/manifest.json");
    // Opera's extensions lie directly in its settings folder, with no Default folder in the path,
    // yet the row above still reports the profile as Default.
    EXPECT_EQ(result.items[6].manifestPath, desktop.home() + "/.config/opera/Extensions/operamonica/1.0_0/manifest.json");
}

// Each server is listed under the id of the app whose file declares it. The two VS Code rows share
// one id, although one is the distribution's and the other the Flatpak's, so only the path tells
// them apart.
TEST(LinuxDesktop, MCPServersOfEachHostAtItsLinuxPlace) {
    FixtureLinux desktop;
    LogCapture logs;
    auto result = MCPConfigScanner::scanAll(desktop.env);
    EXPECT_EQ(result.state, ScanState::complete());
    std::vector<Row> got;
    for (const auto& r : result.items) got.push_back({r.sourceAppBundleId, r.name, r.sourceConfigPath});
    const std::string home = desktop.home();
    EXPECT_EQ(got, (std::vector<Row>{
                       {"com.anthropic.claudefordesktop", "filesystem", home + "/.config/Claude/claude_desktop_config.json"},
                       {"com.todesktop.230313mzl4w4u92", "linear", home + "/.cursor/mcp.json"},
                       {"com.openai.codex", "docs", home + "/.codex/config.toml"},
                       {"com.microsoft.VSCode", "github", home + "/.config/Code/User/mcp.json"},
                       {"com.microsoft.VSCode", "postgres",
                        home + "/.var/app/com.visualstudio.code/config/Code/User/settings.json"},
                   }));
    // An absent extensions folder is logged with its path but leaves the state complete, as
    // checked above.
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Claude Extensions : répertoire absent à " + home +
                                              "/.config/Claude/Claude Extensions"));
    // The count is per file, not per app: this settings.json holds postgres alone, hence 1,
    // although VS Code has two servers in all.
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] VS Code (Flatpak) (settings.json) : 1 serveur(s) MCP configurés"));
}

TEST(LinuxDesktop, InstalledAppsRunningAppsAndConfigurationsFound) {
    FixtureLinux desktop;
    LogCapture logs;
    // A fixed map from app id to program path replaces the lookup of running programs, so the
    // result does not depend on the test machine. The lambda holds desktop by reference, which
    // stays valid because desktop lives until the test ends.
    desktop.env.runningPrograms = [&] {
        return std::map<std::string, std::string>{{"com.anthropic.claude-code", desktop.home() + "/.local/bin/claude"},
                                                  {"com.google.antigravity", "/usr/share/antigravity/antigravity"}};
    };
    ScanReport report = RealAppScanner(desktop.env).scanReport();
    const std::string home = desktop.home(), root = desktop.root();
    // A version of nullopt is checked like any other value: the scanner must then report none.
    struct Expected {
        const char* id;
        const char* method;
        std::string path;
        std::optional<std::string> version;
        bool running;
    };
    const std::vector<Expected> expected = {
        // A community build's desktop entry whose TryExec program is there.
        {"com.anthropic.claudefordesktop", "Scan du système de fichiers",
         root + "/usr/share/applications/claude-desktop.desktop", std::nullopt, false},
        // Only its settings folder: a configuration, not an installed app.
        {"com.openai.codex", "Configuration trouvée", home + "/.codex", std::nullopt, false},
        // On the PATH through the native installer's link; the version is the file's name.
        {"com.anthropic.claude-code", "Scan du système de fichiers", home + "/.local/bin/claude", "1.0.88", true},
        // npm's global folder from ~/.npmrc's prefix, the version from the package.
        {"com.google.gemini-cli", "Scan du système de fichiers",
         home + "/.npm-global/lib/node_modules/@google/gemini-cli", "0.1.18", false},
        // Known only by its desktop entry.
        {"com.exafunction.windsurf", "Scan du système de fichiers", home + "/.local/share/applications/windsurf.desktop",
         std::nullopt, false},
        // The Debian package: the Electron app's package.json beside its program.
        {"com.todesktop.230313mzl4w4u92", "Scan du système de fichiers", root + "/usr/share/applications/cursor.desktop",
         "1.2.4", false},
        // The Flatpak: its export, the version from its metainfo's newest release.
        {"com.microsoft.VSCode", "Scan du système de fichiers",
         root + "/var/lib/flatpak/exports/share/applications/com.visualstudio.code.desktop", "1.96.2", false},
        // The user hid the system's entry; seen running all the same.
        {"com.google.antigravity", "Vu en cours d'exécution", "/usr/share/antigravity/antigravity", std::nullopt, true},
        // A snap's command on the PATH, the version from the snap.
        {"com.electron.ollama", "Scan du système de fichiers", root + "/snap/bin/ollama", "0.5.4", false},
        // An AppImage in ~/Applications, the version from its file's name.
        {"ai.elementlabs.lmstudio", "Scan du système de fichiers", home + "/Applications/LM-Studio-0.3.6-x86_64.AppImage",
         "0.3.6", false},
    };
    for (const auto& e : expected) {
        const AIAppRecord& r = linuxRecordFor(report, e.id);
        EXPECT_EQ(r.detectionMethodRaw, e.method) << e.id;
        EXPECT_EQ(r.detectedAtPath, e.path) << e.id;
        EXPECT_EQ(r.version, e.version) << e.id;
        EXPECT_EQ(r.isRunning, e.running) << e.id;
    }
    // The loop above would not notice an app found in excess, so the detected records are counted
    // too. The agents made from browser extensions have no line in the table; find returns 0 for
    // an id that starts with their prefix, which leaves them out.
    std::size_t found = 0;
    for (const auto& r : report.records)
        if (r.isInstalled() && r.signature.bundleIdentifier.find("browser-extension:") != 0) ++found;
    EXPECT_EQ(found, expected.size());
    // github from the distribution's file and postgres from the Flatpak's meet in the single VS
    // Code record, though its detected path is the Flatpak's entry alone.
    EXPECT_EQ(linuxRecordFor(report, "com.microsoft.VSCode").mcpServers.size(), 2u);
    EXPECT_EQ(report.records.size(), 30u + 17u);  // the catalogue, then one agent per extension
    EXPECT_EQ(report.states.at(ScanSource::tcc), ScanState::unavailable(ScanLimit::tccNotOffered));
    EXPECT_EQ(report.states.at(ScanSource::browserExtensions), ScanState::complete());
    EXPECT_EQ(report.states.at(ScanSource::mcp), ScanState::complete());
    EXPECT_EQ(report.states.at(ScanSource::apps), ScanState::complete());
    // No Mac place is looked for on Linux, nor named in the log.
    EXPECT_FALSE(logs.mentions("/Applications"));
    EXPECT_FALSE(logs.mentions("Library"));
    EXPECT_FALSE(logs.mentions("(.app dans"));
    EXPECT_TRUE(logs.mentions("[scanner] filesystem: 9 applications IA trouvées"));
}

// An entry that launches an AppImage places the app at that file, where the AppImage is;
// an entry whose AppImage is gone stays the place.
TEST(LinuxDesktop, AnEntryOfAnAppImagePlacesTheAppAtTheAppImage) {
    FixtureLinux desktop;
    const std::string home = desktop.home();
    const std::string appImage = desktop.tree.write("home/Applications/Cursor-1.7.28-x86_64.AppImage", "#!/bin/sh\n");
    std::filesystem::permissions(appImage, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    // The fixture's system folder has its own cursor.desktop; this one in the user's folder takes
    // precedence. Its Exec line goes on with an option and the %U field code, which must not end
    // up in the detected path.
    desktop.tree.write("home/.local/share/applications/cursor.desktop",
                       "[Desktop Entry]\nType=Application\nName=Cursor\nExec=" + appImage + " --no-sandbox %U\n");
    // No file is written at this Exec path, so the entry itself, whose path write returns, is the
    // expected location.
    const std::string windsurf = desktop.tree.write(
        "home/.local/share/applications/windsurf.desktop",
        "[Desktop Entry]\nType=Application\nName=Windsurf\nExec=" + home + "/Applications/Windsurf-1.2.0.AppImage\n");
    ScanReport report = RealAppScanner(desktop.env).scanReport();
    const AIAppRecord& cursor = linuxRecordFor(report, "com.todesktop.230313mzl4w4u92");
    EXPECT_EQ(cursor.detectedAtPath, appImage);
    // Read from the AppImage's name. The packaged Cursor of the same fixture gives 1.2.4 in the
    // test above, so this value also shows which install was chosen.
    EXPECT_EQ(cursor.version, "1.7.28");
    EXPECT_EQ(linuxRecordFor(report, "com.exafunction.windsurf").detectedAtPath, windsurf);
}

TEST(LinuxDesktop, AnEmptyHomeNamesTheLinuxPlacesItLookedAt) {
    TestTree tree;
    LogCapture logs;
    tree.mkdir("home");
    // This test creates home alone, so the scan also has to cope with system folders that are not
    // there.
    ScanEnvironment env = ScanEnvironment::linuxRootedAt(tree.path("root"), tree.path("home"));
    ScanReport report = RealAppScanner(env).scanReport();
    for (const auto& r : report.records) EXPECT_FALSE(r.isInstalled()) << r.id();
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Claude legacy : pas de fichier à " + tree.path("home") +
                                              "/.config/Claude/claude_desktop_config.json"));
    EXPECT_FALSE(logs.mentions("Library"));
}

// Discovery is first called by itself, to check the folders it returns as unreadable, then through
// the whole scan, to check that they become the reason of a partial state.
TEST(LinuxDesktop, UnreadableApplicationsFolderIsSaid) {
    FixtureLinux desktop;
    LogCapture logs;
    // A link loop cannot be listed.
    desktop.tree.symlink(desktop.root() + "/usr/local/share/applications", "root/usr/local/share/applications");
    auto discovery = LinuxAppDiscovery::discover(desktop.env, ScannerLogs::scanner());
    EXPECT_EQ(discovery.unreadableFolders, (std::vector<std::string>{desktop.root() + "/usr/local/share/applications"}));
    // The scan is then not complete, and says which folder it could not read.
    EXPECT_EQ(RealAppScanner(desktop.env).scanReport().states.at(ScanSource::apps),
              ScanState::partial("Dossiers illisibles : " + desktop.root() + "/usr/local/share/applications"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner] répertoire ignoré (inaccessible): " + desktop.root() +
                                             "/usr/local/share/applications"));
}

// A text is accepted or refused as a whole: "1.0; rm -rf" gives no version rather than "1.0", and
// a final newline is refused, not trimmed. A leading v is dropped, so "v0.3.6" gives "0.3.6". In a
// file name the version part must start with a digit once such a v is dropped: x86_64 does not, so
// "Cursor-x86_64.AppImage" has none. The .appimage ending is accepted in lower case too, while
// .tar.gz gives nothing.
TEST(LinuxDesktop, VersionsOnlyFromWhereLinuxKeepsThem) {
    struct Case {
        const char* text;
        std::optional<std::string> version;
    };
    for (const Case& c : std::vector<Case>{{"1.96.2", "1.96.2"},
                                           {"v0.3.6", "0.3.6"},
                                           {"2.0.0-beta+1", "2.0.0-beta+1"},
                                           {"", std::nullopt},
                                           {"latest", std::nullopt},
                                           {"1.0; rm -rf", std::nullopt},
                                           {"1.0\n", std::nullopt}})
        EXPECT_EQ(LinuxAppDiscovery::sanitizedVersion(c.text), c.version) << c.text;
    // All 65 characters are digits, so only the length can be the reason for the refusal.
    EXPECT_EQ(LinuxAppDiscovery::sanitizedVersion(std::string(65, '1')), std::nullopt);
    // An AppImage's file name: the first part after the name that starts with a digit.
    for (const Case& c : std::vector<Case>{{"Cursor-1.7.28-x86_64.AppImage", "1.7.28"},
                                           {"LM-Studio-0.3.6-x86_64.AppImage", "0.3.6"},
                                           {"claude-desktop-v0.9.3-amd64.appimage", "0.9.3"},
                                           {"Cursor-x86_64.AppImage", std::nullopt},
                                           {"Cursor.AppImage", std::nullopt},
                                           {"Cursor-1.0;reboot-x86_64.AppImage", std::nullopt},
                                           {"Cursor-1.7.28-x86_64.tar.gz", std::nullopt}})
        EXPECT_EQ(LinuxAppDiscovery::appImageNameVersion(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace quorrin
