/*
 * Checks the text the daemon prints at start and in its heartbeat, the version it reads from its
 * app bundle, and how the interval of the replacement check is read from a string. Everything is
 * called directly in the test process, with no daemon running. Two small helpers split text into
 * lines and measure them in characters, which the banner checks need.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "daemon/Service/DaemonStartup.hpp"
#include "DaemonTestSupport.hpp"

namespace quorrin {
namespace {

// A final newline gives no extra empty element, so the banner's seven lines count as seven
// although it ends with one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Characters, not bytes: the box is drawn with multi-byte characters.
std::size_t width(const std::string& s) {
    std::size_t n = 0;
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Skipping them
    // counts ║, three bytes E2 95 91, as one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(DaemonStartup, BannerIs48WideForAFiveCharacterVersion) {
    std::string b = DaemonStartup::banner("1.0.0");
    auto l = lines(b);
    ASSERT_EQ(l.size(), 7u);
    EXPECT_EQ(l[0], "");
    for (std::size_t i = 1; i < l.size(); ++i) EXPECT_EQ(width(l[i]), 48u) << l[i];
    EXPECT_EQ(l[2], "║              Quorrin Daemon                  ║");
    EXPECT_EQ(l[3], "║                  version 1.0.0               ║");
    EXPECT_EQ(l[5], "║   Surveillance des assistants IA · Linux     ║");
    EXPECT_EQ(b.back(), '\n');
    // The version is put in without taking padding away: inconnue has 8 characters, 3 more than
    // 1.0.0, so the line grows from 48 to 51.
    EXPECT_EQ(width(lines(DaemonStartup::banner("inconnue"))[3]), 51u);  // not adjusted
}

// What the daemon prints says what observes here: inotify, and the Endpoint
// Security program as it is found, never the other platform's services.
TEST(DaemonStartup, StartLinesNameThisSystemsObservers) {
    for (const std::string& line : {DaemonStartup::observationLine(), DaemonStartup::endpointSecurityLinkLine(true),
                                    DaemonStartup::endpointSecurityLinkLine(false), DaemonStartup::banner("1.0.0")})
        for (const char* foreign : {"FSEvents", "NSWorkspace", "macOS", "entitlement", "Apple"})
            EXPECT_EQ(line.find(foreign), std::string::npos) << line;
    EXPECT_NE(DaemonStartup::observationLine().find("inotify"), std::string::npos);
    EXPECT_NE(DaemonStartup::endpointSecurityLinkLine(true), DaemonStartup::endpointSecurityLinkLine(false));
}

TEST(DaemonStartup, IdentityComesFromTheEnclosingAppBundle) {
    test::TempDir dir;
    test::writeFile(dir / "Q.app/Contents/Info.plist",
                    R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                    R"(<key>CFBundleShortVersionString</key><string>2.3.4</string>)"
                    R"(<key>CFBundleVersion</key><string>77</string></dict></plist>)");
    // Only Info.plist exists in the folder, not the executable: the identity is found from the
    // path's place in the bundle.
    auto inside = DaemonStartup::identify(dir / "Q.app/Contents/MacOS/QuorrinDaemon");
    EXPECT_EQ(inside.version, "2.3.4");
    EXPECT_EQ(inside.build, "77");
    auto outside = DaemonStartup::identify(dir / "QuorrinDaemon");
    EXPECT_EQ(outside.version, "inconnue");
    EXPECT_EQ(outside.build, "");
    // Without a known path the result is still usable, with an empty path and the same version
    // word as outside a bundle.
    auto none = DaemonStartup::identify(std::nullopt);
    EXPECT_EQ(none.executablePath, "");
    EXPECT_EQ(none.version, "inconnue");
}

TEST(DaemonStartup, HeartbeatAndCheckInterval) {
    // Seconds are rounded to the nearest, not cut: 30.4 gives 30 and 59.6 gives 60.
    EXPECT_EQ(DaemonStartup::heartbeatLine(30.4), "[heartbeat] daemon en vie · uptime processus 30 s");
    EXPECT_EQ(DaemonStartup::heartbeatLine(59.6), "[heartbeat] daemon en vie · uptime processus 60 s");
    EXPECT_EQ(DaemonStartup::replacementInterval(nullptr), DaemonStartup::replacementCheckInterval);
    EXPECT_EQ(DaemonStartup::replacementInterval("0.2"), 0.2);
    // Whatever is not wholly a positive number falls back to the default interval. 2s begins with
    // a valid number but has text after it, and nan would slip through a plain test for being zero
    // or less.
    for (const char* bad : {"", "0", "-1", "abc", "2s", "nan"}) EXPECT_EQ(DaemonStartup::replacementInterval(bad), DaemonStartup::replacementCheckInterval) << bad;
}

}  // namespace
}  // namespace quorrin
