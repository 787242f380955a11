// Where Quorrin's programs find each other: the installed tree and the build's bundle.
#include <gtest/gtest.h>

#include "platform/core/Installation.hpp"

namespace quorrin {
namespace {

using Form = Installation::Form;

// None of these paths needs to exist: the answer comes from the text of the path. It must be
// absolute and lie in a known folder of one of the two forms; anything else gives no installation,
// not a guess.
TEST(Installation, IsFoundFromAProgramsPathAlone) {
    struct Case {
        std::string program;
        std::optional<Installation> expected;
    };
    // The third entry has its ".." resolved before the folders are compared. Among the refusals,
    // each path differs from a good one in a single respect, such as lib for libexec, Resources
    // for MacOS, no app folder before Contents, or no leading slash.
    const std::vector<Case> cases = {
        {"/usr/libexec/quorrin/QuorrinDaemon", Installation::installedUnder("/usr")},
        {"/usr/libexec/quorrin/fr.quorrin.app.endpointsecurity", Installation::installedUnder("/usr")},
        {"/opt/q/libexec/quorrin/../quorrin/Quorrin", Installation::installedUnder("/opt/q")},
        {"/b/Quorrin.app/Contents/MacOS/QuorrinDaemon", Installation::bundleAt("/b/Quorrin.app")},
        // The root program's own bundle lies inside the app's: the app's is the installation.
        {"/b/Quorrin.app/Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/"
         "Contents/MacOS/fr.quorrin.app.endpointsecurity",
         Installation::bundleAt("/b/Quorrin.app")},
        {"/usr/bin/QuorrinDaemon", std::nullopt},
        {"/usr/libexec/other/QuorrinDaemon", std::nullopt},
        {"/usr/lib/quorrin/QuorrinDaemon", std::nullopt},
        {"/b/Quorrin.app/Contents/Resources/QuorrinDaemon", std::nullopt},
        {"/Contents/MacOS/x", std::nullopt},
        {"libexec/quorrin/QuorrinDaemon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Installation::containing(c.program), c.expected) << c.program;
}

// Each place, in both forms; the installed tree's own code is its two folders, never the
// whole prefix (a library anyone put under /usr would pass for Quorrin's otherwise).
TEST(Installation, PlacesOfBothForms) {
    const auto installed = Installation::installedUnder("/usr");
    EXPECT_EQ(installed.form(), Form::installed);
    EXPECT_EQ(installed.program("Quorrin"), "/usr/libexec/quorrin/Quorrin");
    EXPECT_EQ(installed.extensionProgram(), "/usr/libexec/quorrin/fr.quorrin.app.endpointsecurity");
    EXPECT_EQ(installed.starter(), "/usr/libexec/quorrin/fr.quorrin.app.endpointsecurity-start");
    EXPECT_EQ(installed.identityRecord(), "/usr/lib/quorrin/CodeIdentities.plist");
    EXPECT_EQ(installed.infoPlist(), "/usr/share/quorrin/Info.plist");
    EXPECT_EQ(installed.extensionInfoPlist(), "/usr/share/quorrin/fr.quorrin.app.endpointsecurity.plist");
    // Both folders end in a slash, so comparing a path's beginning with them cannot match a
    // neighbour such as /usr/lib/quorrin-other.
    EXPECT_EQ(installed.codeFolders(), (std::vector<std::string>{"/usr/libexec/quorrin/", "/usr/lib/quorrin/"}));
    // The way back: a program's path made by an installation must lead to that same installation
    // again. The daemon and the extension are tried because in a bundle they lie at different
    // depths.
    for (const auto& p : {installed.program("QuorrinDaemon"), installed.extensionProgram()})
        EXPECT_EQ(Installation::containing(p), installed) << p;

    // Given with a trailing slash, which the root drops, so both spellings compare equal.
    const auto bundle = Installation::bundleAt("/b/Quorrin.app/");
    EXPECT_EQ(bundle.root(), "/b/Quorrin.app");
    EXPECT_EQ(bundle.program("QuorrinDaemon"), "/b/Quorrin.app/Contents/MacOS/QuorrinDaemon");
    // The starter lies beside the bundle, not within it, unlike the other places checked here.
    EXPECT_EQ(bundle.starter(), "/b/fr.quorrin.app.endpointsecurity-start");
    EXPECT_EQ(bundle.identityRecord(), "/b/Quorrin.app/Contents/_CodeSignature/CodeIdentities.plist");
    EXPECT_EQ(bundle.infoPlist(), "/b/Quorrin.app/Contents/Info.plist");
    EXPECT_EQ(bundle.codeFolders(), std::vector<std::string>{"/b/Quorrin.app/"});
    for (const auto& p : {bundle.program("QuorrinDaemon"), bundle.extensionProgram()})
        EXPECT_EQ(Installation::containing(p), bundle) << p;
}

}  // namespace
}  // namespace quorrin
