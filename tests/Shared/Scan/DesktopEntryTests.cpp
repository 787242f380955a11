/*
 * Covers two things a Linux scan depends on: reading desktop entries, and working out the folders
 * to search from the session's variables. DesktopEntry::parse takes the text of an entry and gives
 * its fields or nothing, with programOfExec picking the program out of an Exec line.
 * ScanEnvironment::linuxRootedAt turns the XDG variables and PATH into absolute folders, and
 * npmPrefix reads a folder from npm's settings text.
 */
#include <gtest/gtest.h>

#include "Shared/Scan/DesktopEntry.hpp"
#include "Shared/Scan/ScanEnvironment.hpp"

namespace quorrin {
namespace {

TEST(DesktopEntry, ReadsOnlyItsOwnGroupAndKeys) {
    // The translated Name[fr] must not replace Name, and the Exec and Hidden lines of the action
    // group must not reach the entry.
    auto entry = DesktopEntry::parse(
        "# comment\n[Desktop Entry]\nType=Application\nName=Cursor\nName[fr]=Curseur\nIcon=co.anysphere.cursor\n"
        "Exec=env ELECTRON_OZONE=1 \"/opt/Cursor App/cursor\" --no-sandbox %F\nTryExec=cursor\nNoDisplay=true\n"
        "X-Flatpak=com.example.app\nX-SnapInstanceName=cursor\nX-AppImage-Version=1.2.4\n"
        "[Desktop Action new]\nExec=rm -rf /\nHidden=true\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->type, "Application");
    EXPECT_EQ(entry->name, "Cursor");
    EXPECT_EQ(entry->icon, "co.anysphere.cursor");
    // The leading env and its assignment are passed over, and the quotes keep the blank inside the
    // path.
    EXPECT_EQ(entry->execProgram, "/opt/Cursor App/cursor");
    EXPECT_EQ(entry->tryExec, "cursor");
    EXPECT_EQ(entry->flatpakId, "com.example.app");
    EXPECT_EQ(entry->snapInstanceName, "cursor");
    EXPECT_EQ(entry->appImageVersion, "1.2.4");
    EXPECT_TRUE(entry->noDisplay);
    EXPECT_FALSE(entry->hidden);  // the action's group does not count
}

TEST(DesktopEntry, HostileOrForeignTextIsNoEntry) {
    EXPECT_FALSE(DesktopEntry::parse("Name=x\nExec=y\n"));                       // no group
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Action a]\nExec=y\n"));           // another group only
    // The length 23 is 16 for the header line, 6 for Exec=a and 1 for the NUL; a plain literal
    // would end before the NUL.
    EXPECT_FALSE(DesktopEntry::parse(std::string("[Desktop Entry]\nExec=a\0b\n", 23)));  // a NUL byte
    // The filler is only a comment line, so size alone is the reason for refusal: the header puts
    // the text 16 bytes over the limit.
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\n" + std::string(DesktopEntry::maxBytes, '#')));
    // A value longer than any real one is left out, the rest still read.
    auto entry = DesktopEntry::parse("[Desktop Entry]\nName=" + std::string(DesktopEntry::maxValue + 1, 'n') +
                                     "\nExec=code\nHidden=true\n");
    ASSERT_TRUE(entry);
    // One character over the limit leaves the field unset instead of cutting it short.
    EXPECT_EQ(entry->name, std::nullopt);
    EXPECT_EQ(entry->execProgram, "code");
    EXPECT_TRUE(entry->hidden);
}

TEST(DesktopEntry, ProgramOfAnExecLine) {
    struct Case {
        const char* exec;
        std::optional<std::string> program;
    };
    // Assignments after env are skipped, but an env option such as -u gives no program instead of
    // a guess. A field code like %F is not a program either.
    for (const Case& c : std::vector<Case>{
             {"code --unity-launch %F", "code"},
             {"\"/opt/My Apps/claude\" %u", "/opt/My Apps/claude"},
             {"\"/opt/a\\\"b/c\"", "/opt/a\"b/c"},
             {"env A=1 B=2 /snap/bin/code --force-user-env %F", "/snap/bin/code"},
             {"/usr/bin/env -u X code", std::nullopt},
             {"env", std::nullopt},
             {"%F", std::nullopt},
             {"   ", std::nullopt},
         })
        EXPECT_EQ(DesktopEntry::programOfExec(c.exec), c.program) << c.exec;
    // A subfolder becomes part of the id, with a dash in place of the slash.
    EXPECT_EQ(DesktopEntry::fileId("kde/okular.desktop"), "kde-okular.desktop");
}

TEST(ScanEnvironment, LinuxLayoutFollowsTheSessionsVariables) {
    ScanEnvironment::LinuxVariables v;
    v.xdgConfigHome = "/h/cfg";
    v.xdgDataHome = "relative/data";  // not absolute: the default
    v.xdgDataDirs = "/opt/share:relative:/usr/share";
    v.path = "/usr/bin:.:bin:/home/me/bin";
    // The root /r is put before system folders only; paths in the user's home stay as they are.
    auto env = ScanEnvironment::linuxRootedAt("/r", "/home/me", v);
    EXPECT_EQ(env.configHome, "/h/cfg");
    EXPECT_EQ(env.dataHome, "/home/me/.local/share");
    // ~/.config follows the configured folder, while other paths under ~ stay in the home.
    EXPECT_EQ(env.expandHome("~/.config/Code"), "/h/cfg/Code");
    EXPECT_EQ(env.expandHome("~/.codex"), "/home/me/.codex");
    // Order matters here: the user's own folder, the data folders as listed without the relative
    // one, then Flatpak and snap.
    EXPECT_EQ(env.desktopEntryDirectories,
              (std::vector<std::string>{"/home/me/.local/share/applications", "/r/opt/share/applications",
                                        "/r/usr/share/applications", "/home/me/.local/share/flatpak/exports/share/applications",
                                        "/r/var/lib/flatpak/exports/share/applications",
                                        "/r/var/lib/snapd/desktop/applications"}));
    // Relative PATH entries name no fixed folder; the user's own stays in the home.
    ASSERT_GE(env.programDirectories.size(), 2u);
    // The entries "." and "bin" are dropped, so /home/me/bin moves up to index 1.
    EXPECT_EQ(env.programDirectories[0], "/r/usr/bin");
    EXPECT_EQ(env.programDirectories[1], "/home/me/bin");
    for (const auto& dir : env.programDirectories) EXPECT_TRUE(dir.starts_with('/')) << dir;
}

TEST(ScanEnvironment, NpmPrefix) {
    EXPECT_EQ(ScanEnvironment::npmPrefix("prefix=~/.npm-global\n", "/home/me"), "/home/me/.npm-global");
    EXPECT_EQ(ScanEnvironment::npmPrefix("; c\nprefix = \"${HOME}/npm\"\r\n", "/home/me"), "/home/me/npm");
    // The later line wins even though it is unusable, so there is no falling back to /opt/npm.
    EXPECT_EQ(ScanEnvironment::npmPrefix("prefix=/opt/npm\nprefix=relative\n", "/home/me"), std::nullopt);
    EXPECT_EQ(ScanEnvironment::npmPrefix("fund=false\n", "/home/me"), std::nullopt);
}

}  // namespace
}  // namespace quorrin
