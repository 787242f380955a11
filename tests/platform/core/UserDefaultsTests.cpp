/*
 * Checks that UserDefaults and AtomicFile keep settings on disk intact across reopening, broken
 * files, competing writers and failed writes. Each fixture test has a fresh home folder. Several
 * tests change values through one UserDefaults, then open another on the same domain, so what the
 * second reports has come from the file and not from the first one's memory. set() and remove()
 * return whether the file was written, which is separate from whether the value can be read back.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "TempFolder.hpp"
#include "platform/core/AtomicFile.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {
namespace {

using test::TempFolder;

class UserDefaultsTest : public testing::Test {
protected:
    TempFolder home;
    std::string prefs() const { return home / ".config/quorrin"; }
};

TEST_F(UserDefaultsTest, RoundTripThroughTheFileKeepsTypes) {
    PlistValue settings(PlistValue::Dictionary{{"quietHours", true}, {"limit", 5}, {"ratio", 0.5}});
    {
        UserDefaults d("fr.quorrin.app", prefs());
        EXPECT_EQ(d.path(), prefs() + "/fr.quorrin.app.json");
        EXPECT_TRUE(d.set("Quorrin.onboardingDone", true));
        EXPECT_TRUE(d.set("alerts.lastNotifiedTimestamp", 1700000000.0));
        EXPECT_TRUE(d.set("count", 3));
        EXPECT_TRUE(d.set("AppleLanguages", PlistValue::Array{"fr"}));
        EXPECT_TRUE(d.set("app.settings.v1", PlistValue::Data{'{', '}'}));
        EXPECT_TRUE(d.set("settings", settings));
        EXPECT_TRUE(d.set("when", PlistDate{1700000000.5}));
        EXPECT_TRUE(d.set("gone", "x"));
        EXPECT_TRUE(d.remove("gone"));
    }
    UserDefaults d("fr.quorrin.app", prefs());
    EXPECT_EQ(d.boolean("Quorrin.onboardingDone"), true);
    // A whole-valued real is the hard case: 1700000000.0 must come back as a real, not as an
    // integer like count.
    EXPECT_EQ(d.value("alerts.lastNotifiedTimestamp")->type(), PlistValue::Type::real);
    EXPECT_EQ(d.value("count")->type(), PlistValue::Type::integer);
    EXPECT_EQ(d.integer("count"), 3);
    EXPECT_EQ(d.value("AppleLanguages"), PlistValue(PlistValue::Array{"fr"}));
    EXPECT_EQ(d.value("app.settings.v1"), PlistValue(PlistValue::Data{'{', '}'}));
    EXPECT_EQ(d.value("settings"), settings);
    EXPECT_EQ(d.value("when"), PlistValue(PlistDate{1700000000.5}));
    EXPECT_EQ(d.value("gone"), std::nullopt);

    struct stat st {};
    ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
    // 0777 drops the file-type bits; 0600 leaves the preferences readable and writable by their
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary files are left beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(prefs())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(UserDefaultsTest, BrokenFileReadsEmptyAndIsKeptUntilTheNextSet) {
    std::string path = prefs() + "/fr.quorrin.app.json";
    // In turn: a cut-off object, valid JSON that is not an object, an empty file and bytes that
    // are not UTF-8. Each pass writes over the good file the last one left.
    for (const char* broken : {"{\"a\": 1", "[1, 2]", "", "\xff\xfe garbage"}) {
        SCOPED_TRACE(broken);
        TempFolder::writeText(path, broken);
        UserDefaults d("fr.quorrin.app", prefs());
        EXPECT_TRUE(d.dictionaryRepresentation().empty());
        d.reload();
        EXPECT_EQ(TempFolder::readText(path), broken);  // reading never rewrites it
        EXPECT_TRUE(d.set("k", "v"));
        UserDefaults again("fr.quorrin.app", prefs());
        EXPECT_EQ(again.dictionaryRepresentation(), (PlistValue::Dictionary{{"k", "v"}}));
    }
}

// Two writers of one domain (two instances, or two processes) keep each other's keys.
TEST_F(UserDefaultsTest, ChangesMergeWithWhatIsOnDisk) {
    UserDefaults a("fr.quorrin.app", prefs());
    UserDefaults b("fr.quorrin.app", prefs());
    EXPECT_TRUE(a.set("fromA", 1));
    // b was opened before fromA reached the disk, so its memory lacks that key; the write has to
    // merge into the file's contents, not replace them.
    EXPECT_TRUE(b.set("fromB", 2));
    EXPECT_EQ(a.value("fromB"), std::nullopt);  // memory changes only on reload or a change
    a.reload();
    EXPECT_EQ(a.integer("fromB"), 2);
    EXPECT_TRUE(b.remove("fromA"));
    UserDefaults c("fr.quorrin.app", prefs());
    EXPECT_EQ(c.dictionaryRepresentation(), (PlistValue::Dictionary{{"fromB", 2}}));
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheValueInMemoryAndRetriesItLater) {
    // The preferences "folder" is a file: nothing can be written under it.
    TempFolder::writeText(prefs(), "not a folder");
    UserDefaults d("fr.quorrin.app", prefs());
    EXPECT_FALSE(d.set("kept", 1));
    EXPECT_EQ(d.integer("kept"), 1);
    std::filesystem::remove(prefs());
    // Writing next also saves kept, whose own write failed; the folder can be made now that the
    // file in its place is gone.
    EXPECT_TRUE(d.set("next", 2));
    UserDefaults again("fr.quorrin.app", prefs());
    EXPECT_EQ(again.dictionaryRepresentation(), (PlistValue::Dictionary{{"kept", 1}, {"next", 2}}));
}

TEST_F(UserDefaultsTest, DomainsThatNameNoFileStayInMemory) {
    for (const char* domain : {"", "..", "../escape", "a/b"}) {
        UserDefaults d(domain, prefs());
        EXPECT_TRUE(d.path().empty()) << domain;
        EXPECT_FALSE(d.set("k", 1));
        EXPECT_EQ(d.integer("k"), 1);
    }
    // Where ../escape would have landed: prefs() plus /../escape.json is .config/escape.json.
    EXPECT_FALSE(std::filesystem::exists(home / ".config/escape.json"));
}

TEST_F(UserDefaultsTest, DefaultFolderComesFromHome) {
    const char* old = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer getenv returned; old is used afterwards
    // only to tell unset from set.
    std::string saved = old ? old : "";
    ::setenv("HOME", home.path().c_str(), 1);
    UserDefaults d("fr.quorrin.test");
    EXPECT_EQ(d.path(), prefs() + "/fr.quorrin.test.json");
    if (old) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST(AtomicFile, ReplacesWholeFileAndLeavesItOnFailure) {
    TempFolder dir;
    std::string path = dir / "a/b/file.json";
    ASSERT_TRUE(AtomicFile::write(path, "one"));
    // The mode asked for here has to apply even though the file already exists.
    ASSERT_TRUE(AtomicFile::write(path, "two", 0644));
    EXPECT_EQ(TempFolder::readText(path), "two");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A target that is a folder cannot be replaced: nothing changes, no temporary file stays.
    std::filesystem::create_directories(dir / "a/b/folder/inner");
    EXPECT_FALSE(AtomicFile::write(dir / "a/b/folder", "x"));
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir / "a/b")) entries += 1, (void)e;
    // file.json and folder; a leftover temporary file would make three.
    EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace quorrin
