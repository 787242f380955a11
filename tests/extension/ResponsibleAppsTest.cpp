// The app responsible for a process, from the outermost ".app" of its executable.
#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

TEST(ExtensionResponsibleApps, FindsTheOutermostBundleAndRemembersAbsence) {
    EXPECT_EQ(ResponsibleApps::bundlePath("/Applications/Foo.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner"),
              "/Applications/Foo.app");
    EXPECT_FALSE(ResponsibleApps::bundlePath("/usr/local/bin/codex"));

    int lookups = 0;
    ResponsibleApps apps({[&](pid_t pid) -> std::optional<std::string> {
                              ++lookups;
                              if (pid == 10) return "/Applications/Cursor.app/Contents/MacOS/Cursor";
                              return "/usr/bin/true";
                          },
                          [](const std::string& bundle) -> std::optional<std::string> {
                              if (bundle == "/Applications/Cursor.app") return "com.todesktop.cursor";
                              return std::nullopt;
                          }});
    EXPECT_EQ(apps.bundleID(10), "com.todesktop.cursor");
    EXPECT_FALSE(apps.bundleID(11));
    EXPECT_FALSE(apps.bundleID(11));
    EXPECT_FALSE(apps.bundleID(0));
    EXPECT_EQ(lookups, 2);
    apps.forget(11);
    EXPECT_FALSE(apps.bundleID(11));
    EXPECT_EQ(lookups, 3);
    // A process that has ended since its event: the event's executable names its app.
    EXPECT_EQ(apps.bundleID(12, "/Applications/Cursor.app/Contents/MacOS/Cursor"), "com.todesktop.cursor");
    EXPECT_EQ(lookups, 3);
}

TEST(ExtensionResponsibleApps, ReadsTheBundleIdentifierOfARegularInformationFile) {
    TempFolder folder;
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.app</string></dict></plist>)";
    folder.write("A.app/Contents/Info.plist", xml);
    EXPECT_EQ(ResponsibleApps::readBundleIdentifier(folder.path() + "/A.app"), "com.example.app");
    folder.write("B.app/Contents/Info.plist", "not a property list");
    EXPECT_FALSE(ResponsibleApps::readBundleIdentifier(folder.path() + "/B.app"));
    std::filesystem::create_directories(folder.path() + "/C.app/Contents");
    std::filesystem::create_symlink(folder.path() + "/A.app/Contents/Info.plist", folder.path() + "/C.app/Contents/Info.plist");
    EXPECT_FALSE(ResponsibleApps::readBundleIdentifier(folder.path() + "/C.app"));
    EXPECT_FALSE(ResponsibleApps::readBundleIdentifier(folder.path() + "/Missing.app"));
}

}  // namespace
}  // namespace quorrin::test
