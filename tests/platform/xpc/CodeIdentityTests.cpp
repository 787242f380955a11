/*
 * Checks how an executable is tied to the app bundle around it and to the content hash kept in an
 * identity record. The bundle lookup is tested on path strings alone and the record is read from
 * the built test bundle; identify() then joins the two by opening a file and passing its
 * descriptor and path to identifyExecutable(). Tests that need a changed bundle, file or folder
 * build it in a TempDir and alter it between calls, so the order of their statements matters.
 * trustBundleRecord() is given only bundles inside such a directory.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "XPCTestSupport.hpp"
#include "platform/xpc/CodeIdentity.hpp"

namespace quorrin::xpc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A path that cannot be opened gives a value-initialised PeerIdentity and does not fail the test.
// The descriptor stays the caller's to close: identifyExecutable() can be called again on the same
// one, as the last test does.
PeerIdentity identify(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    PeerIdentity identity = identifyExecutable(fd, path);
    ::close(fd);
    return identity;
}

TEST(CodeIdentity, FindsTheNearestAppBundleAboveAnExecutable) {
    struct Case {
        std::string path;
        std::optional<BundleLocation> expected;
    };
    const std::string ext =
        "Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents/MacOS/"
        "fr.quorrin.app.endpointsecurity";
    // The innermost bundle wins: for Outer.app/Contents/Helpers/Inner.app the result is Inner.app,
    // with "Contents/MacOS/i" relative to it. No bundle is reported for a path with ".."
    // components, a folder named just ".app", or a path that does not start at the root.
    const std::vector<Case> cases = {
        {"/b/Quorrin.app/Contents/MacOS/Quorrin", BundleLocation{"/b/Quorrin.app", "Contents/MacOS/Quorrin"}},
        {"/b/Quorrin.app/" + ext, BundleLocation{"/b/Quorrin.app", ext}},
        {"/b/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/i",
         BundleLocation{"/b/Outer.app/Contents/Helpers/Inner.app", "Contents/MacOS/i"}},
        {"/b/Quorrin.app/Contents/../../etc/Contents/x", std::nullopt},
        {"/usr/bin/ls", std::nullopt},
        {"/b/.app/Contents/MacOS/x", std::nullopt},
        {"Quorrin.app/Contents/MacOS/Quorrin", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = enclosingBundle(c.path);
        // This must stop the test on a mismatch, because the branch below dereferences c.expected
        // whenever got has a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.path;
        if (got) {
            EXPECT_EQ(got->bundlePath, c.expected->bundlePath) << c.path;
            EXPECT_EQ(got->relativePath, c.expected->relativePath) << c.path;
        }
    }
}

TEST(CodeIdentity, TheTestBundleRecordsItsPeerProgramWithItsHash) {
    auto record = readIdentityRecord(test::testBundle());
    ASSERT_TRUE(record) << record.error();
    // An assertion, as front() on an empty record would be undefined behaviour.
    ASSERT_EQ(record->size(), 1u);
    const auto& entry = record->front();
    EXPECT_EQ(entry.path, "Contents/MacOS/XPCTestPeer");
    EXPECT_EQ(entry.identifier, "fr.quorrin.xpctest.peer");
    EXPECT_EQ(entry.teamIdentifier, QUORRIN_TEAM_ID);
    EXPECT_EQ(entry.machServices, std::vector<std::string>{"fr.quorrin.xpctest.server"});
    int fd = ::open(test::peerProgram().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Hashes the program as it is on disk, so any change to its bytes after the record was written
    // fails here.
    EXPECT_EQ(contentHash(fd), entry.sha256);
    ::close(fd);
}

TEST(CodeIdentity, OnlyARecordedPathWithTheRecordedContentIsRecognised) {
    auto peer = identify(test::peerProgram());
    EXPECT_TRUE(peer.recorded);
    EXPECT_EQ(peer.identifier, "fr.quorrin.xpctest.peer");
    EXPECT_EQ(peer.teamIdentifier, QUORRIN_TEAM_ID);

    // The same content at a path the bundle does not list.
    auto stray = identify(test::strayProgram());
    EXPECT_FALSE(stray.recorded);
    EXPECT_TRUE(stray.identifier.empty());

    // A copy of the bundle elsewhere brings its own record, which nobody trusts; once this
    // program trusts that copy's record, its program matches, and a changed one does not.
    TempDir dir;
    fs::copy(test::testBundle(), dir.path() + "/XPCTest.app", fs::copy_options::recursive);
    const std::string moved = dir.path() + "/XPCTest.app/Contents/MacOS/XPCTestPeer";
    EXPECT_FALSE(identify(moved).recorded);
    trustBundleRecord(dir.path() + "/XPCTest.app");
    EXPECT_TRUE(identify(moved).recorded);
    // The temporary stream closes at the end of this statement, so the extra byte is in the file
    // before the next identify() reads it. The path matched a moment ago, so an earlier match must
    // not be reused for changed content.
    std::ofstream(moved, std::ios::app) << '!';
    EXPECT_FALSE(identify(moved).recorded);

    // Not inside any bundle.
    EXPECT_FALSE(identify("/proc/self/exe").recorded);
}

TEST(CodeIdentity, ABrokenRecordRecognisesNothing) {
    TempDir dir;
    const std::string bundle = dir.path() + "/Broken.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::create_directories(bundle + "/Contents/_CodeSignature");
    fs::copy_file(test::peerProgram(), bundle + "/Contents/MacOS/XPCTestPeer");
    const std::string recordPath = bundle + "/" + kIdentityRecordPath;
    std::ofstream(recordPath) << "<plist><dict><key>Executables</key><array><dict>";  // cut short
    // Trust is granted first, so the refusals below come from the record's content and not from a
    // missing grant.
    trustBundleRecord(bundle);
    EXPECT_FALSE(readIdentityRecord(bundle));
    EXPECT_FALSE(identify(bundle + "/Contents/MacOS/XPCTestPeer").recorded);

    // Entries without a well-formed hash are dropped.
    std::ofstream(recordPath, std::ios::trunc)
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Executables</key><array>"
           "<dict><key>Path</key><string>Contents/MacOS/XPCTestPeer</string>"
           "<key>Identifier</key><string>x</string><key>SHA256</key><string>abc</string></dict>"
           "</array></dict></plist>";
    // Unlike the cut-short text, this parses: the result is a valid but empty record, not an
    // error.
    auto record = readIdentityRecord(bundle);
    ASSERT_TRUE(record) << record.error();
    EXPECT_TRUE(record->empty());
    EXPECT_FALSE(identify(bundle + "/Contents/MacOS/XPCTestPeer").recorded);
}

}  // namespace
}  // namespace quorrin::xpc

namespace quorrin::xpc {
namespace {

TEST(CodeIdentity, ExecutablesOverTheSizeCapAreNotHashed) {
    // A sparse file far over the cap: refused at once, without reading it.
    test::TempDir dir;
    const std::string huge = dir.path() + "/huge";
    { std::ofstream(huge) << "x"; }
    // Growing the file leaves a hole, so the 40 GiB take almost no disk space. The LL suffix keeps
    // the product from overflowing a 32-bit int.
    ASSERT_EQ(::truncate(huge.c_str(), 40LL * 1024 * 1024 * 1024), 0);
    int fd = ::open(huge.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(contentHash(fd));
    ::close(fd);
}

TEST(CodeIdentity, ARootOwnedRecordFolderIsTrustedOnlyWhenNobodyElseCanChangeIt) {
    // Root is also needed for the chown() near the end.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the record folder";
    test::TempDir dir;
    const std::string folder = dir.path() + "/trusted";
    fs::create_directories(folder);
    // Modes are set with chmod() because it ignores the umask, which could narrow those given at
    // creation.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // The record lists this absolute path, and the same resolved text is passed to
    // identifyExecutable(), so a symlink cannot make the two differ.
    const std::string stray = fs::canonical(test::strayProgram()).string();
    int fd = ::open(stray.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto hash = contentHash(fd);
    ASSERT_TRUE(hash);
    std::ofstream(folder + "/extra.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Executables</key><array>"
           "<dict><key>Path</key><string>" << stray << "</string>"
           "<key>Identifier</key><string>fr.quorrin.stray</string><key>TeamIdentifier</key><string>T</string>"
           "<key>SHA256</key><string>" << *hash << "</string></dict></array></dict></plist>";
    ::chmod((folder + "/extra.plist").c_str(), 0644);
    test::ScopedEnv env(kTrustedIdentitiesVariable, folder);
    // The baseline: the record is accepted now, so each later refusal follows from the one change
    // made before it.
    EXPECT_EQ(identifyExecutable(fd, stray).identifier, "fr.quorrin.stray");
    // Writable by others: ignored.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_FALSE(identifyExecutable(fd, stray).recorded);
    // The folder is restored before the file is loosened, leaving the file's mode as the only
    // possible cause of the next refusal.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder + "/extra.plist").c_str(), 0666), 0);
    EXPECT_FALSE(identifyExecutable(fd, stray).recorded);
    // Owned by someone else.
    ASSERT_EQ(::chmod((folder + "/extra.plist").c_str(), 0644), 0);
    // Comes last, with both modes back to their accepted values, so only the folder's owner
    // differs from the baseline.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(identifyExecutable(fd, stray).recorded);
    ::close(fd);
}

}  // namespace
}  // namespace quorrin::xpc
