// Daemon identity, freshness, launchd arguments and replacement of the program file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Shared/Core/DaemonFreshness.hpp"
#include "Shared/Core/DaemonIdentity.hpp"
#include "Shared/Core/DaemonLaunchd.hpp"
#include "Shared/Core/FileFingerprint.hpp"
#include "TestSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

void writeInfoPlist(const fs::path& bundle, const std::string& entries) {
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
        << entries << "</dict></plist>\n";
}

TEST(DaemonIdentity, BundleVersionFromInfoPlist) {
    test::TempDir tmp;
    const fs::path good = tmp.path() / "Quorrin.app";
    writeInfoPlist(good, "<key>CFBundleShortVersionString</key><string>1.4.0</string>"
                         "<key>CFBundleVersion</key><string>42</string>");
    const auto pair = DaemonIdentity::bundleVersion((good / "Contents/MacOS/QuorrinDaemon").string());
    EXPECT_EQ(pair, (std::pair<std::string, std::string>{"1.4.0", "42"}));

    const fs::path numeric = tmp.path() / "Numeric.app";
    writeInfoPlist(numeric, "<key>CFBundleShortVersionString</key><string>1.4.0</string>"
                            "<key>CFBundleVersion</key><integer>42</integer>");
    EXPECT_EQ(DaemonIdentity::bundleVersion((numeric / "Contents/MacOS/QuorrinDaemon").string()), std::nullopt);

    const fs::path broken = tmp.path() / "Broken.app";
    fs::create_directories(broken / "Contents/MacOS");
    std::ofstream(broken / "Contents/Info.plist") << "<plist><dict><key>";
    EXPECT_EQ(DaemonIdentity::bundleVersion((broken / "Contents/MacOS/QuorrinDaemon").string()), std::nullopt);
    EXPECT_EQ(DaemonIdentity::bundleVersion((tmp.path() / "None.app/Contents/MacOS/x").string()), std::nullopt);

    // Installed: the tree's version information, whatever folder holds the tree.
    const fs::path prefix = tmp.path() / "usr";
    fs::create_directories(prefix / "share/quorrin");
    fs::copy_file(good / "Contents/Info.plist", prefix / "share/quorrin/Info.plist");
    EXPECT_EQ(DaemonIdentity::bundleVersion((prefix / "libexec/quorrin/QuorrinDaemon").string()),
              (std::pair<std::string, std::string>{"1.4.0", "42"}));
    EXPECT_EQ(DaemonIdentity::bundleVersion((prefix / "bin/QuorrinDaemon").string()), std::nullopt);
}

TEST(DaemonFreshness, Judge) {
    test::TempDir tmp;
    const fs::path app = tmp.path() / "Quorrin.app";
    const std::string own = (app / "Contents/MacOS/QuorrinDaemon").string();
    fs::create_directories(app / "Contents/MacOS");
    std::ofstream(own) << "daemon";
    const fs::path link = tmp.path() / "link-to-daemon";
    fs::create_symlink(own, link);
    const fs::path other = tmp.path() / "Other.app/Contents/MacOS/QuorrinDaemon";

    struct Case {
        const char* what;
        DaemonReport report;
        DaemonFreshness expected;
    };
    const std::vector<Case> cases = {
        {"own path", {"1.0", "7", own}, DaemonFreshness::current},
        {"through a link", {"1.0", "7", link.string()}, DaemonFreshness::current},
        {"with dots", {"1.0", "7", (app / "Contents/MacOS/../MacOS/QuorrinDaemon").string()}, DaemonFreshness::current},
        {"another copy", {"1.0", "7", other.string()}, DaemonFreshness::elsewhere},
        {"another copy, old", {"0.9", std::nullopt, other.string()}, DaemonFreshness::elsewhere},
        {"empty path skips the check", {"1.0", "7", ""}, DaemonFreshness::current},
        {"no path", {"1.0", "7", std::nullopt}, DaemonFreshness::current},
        {"missing build", {"1.0", std::nullopt, own}, DaemonFreshness::outdated},
        {"other build", {"1.0", "6", own}, DaemonFreshness::outdated},
        {"missing version", {std::nullopt, "7", own}, DaemonFreshness::outdated},
        {"case matters", {"1.0", "7A", own}, DaemonFreshness::outdated},
    };
    for (const auto& c : cases) EXPECT_EQ(judge("1.0", "7", own, c.report), c.expected) << c.what;
    EXPECT_EQ(judge("1.0", "7a", own, {"1.0", "7A", own}), DaemonFreshness::outdated);
}

TEST(DaemonLaunchd, KickstartArguments) {
    EXPECT_EQ(DaemonLaunchd::kickstartArguments(501),
              (std::vector<std::string>{"kickstart", "-k", "gui/501/fr.quorrin.daemon"}));
    EXPECT_EQ(DaemonLaunchd::kickstartArguments(4294967295u)[2], "gui/4294967295/fr.quorrin.daemon");
    EXPECT_EQ(DaemonLaunchd::label, "fr.quorrin.daemon");
}

TEST(FileFingerprint, TellsAReplacedProgram) {
    test::TempDir tmp;
    const fs::path program = tmp.path() / "QuorrinDaemon";
    std::ofstream(program) << "build 1";
    const auto started = FileFingerprint::of(program.string());
    ASSERT_TRUE(started);
    EXPECT_EQ(started->size, 7);
    EXPECT_EQ(FileFingerprint::of(program.string()), started);
    EXPECT_FALSE(ProgramReplacement::isReplaced(started, FileFingerprint::of(program.string())));

    // Replaced the way an update does it: a new file renamed over the old one.
    const fs::path fresh = tmp.path() / "QuorrinDaemon.new";
    std::ofstream(fresh) << "build 1";
    fs::rename(fresh, program);
    EXPECT_TRUE(ProgramReplacement::isReplaced(started, FileFingerprint::of(program.string())));

    FileFingerprint touched = *started;
    touched.modifiedNanoseconds += 1;
    EXPECT_TRUE(ProgramReplacement::isReplaced(started, touched));
    EXPECT_FALSE(ProgramReplacement::isReplaced(std::nullopt, touched));
    EXPECT_FALSE(ProgramReplacement::isReplaced(started, std::nullopt));
    EXPECT_EQ(FileFingerprint::of((tmp.path() / "missing").string()), std::nullopt);
}

TEST(ProgramReplacement, StartsANewFileOnceItStandsStillAndNeverAFileThatFailed) {
    const FileFingerprint old{1, 10, 100, 1000};
    const FileFingerprint fresh{1, 11, 120, 2000};
    const FileFingerprint growing{1, 11, 140, 2500};
    const FileFingerprint later{1, 12, 120, 3000};
    ProgramReplacement::Check check(old);
    // The running program's file, or none at the path (mid-rename): nothing to start.
    EXPECT_FALSE(check.look(old));
    EXPECT_FALSE(check.look(std::nullopt));
    // A new file, still changing, then standing still: started at the second same look.
    EXPECT_FALSE(check.look(fresh));
    EXPECT_FALSE(check.look(growing));
    EXPECT_TRUE(check.look(growing));
    // Its start failed: that file is left; another one is started again.
    check.failed();
    EXPECT_FALSE(check.look(growing));
    EXPECT_FALSE(check.look(growing));
    EXPECT_FALSE(check.look(later));
    EXPECT_TRUE(check.look(later));
    // A program with no known file never gives way.
    ProgramReplacement::Check unknown(std::nullopt);
    EXPECT_FALSE(unknown.look(fresh));
    EXPECT_FALSE(unknown.look(fresh));
}

TEST(ProgramReplacement, TheRunningFileIsTheOneStarted) {
    // This test program: its running file is the one at its path until that is replaced.
    const auto running = ProgramReplacement::running();
    ASSERT_TRUE(running);
    EXPECT_EQ(running, FileFingerprint::of(fs::read_symlink("/proc/self/exe").string()));
}

}  // namespace
}  // namespace quorrin
