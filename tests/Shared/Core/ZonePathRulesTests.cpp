// Sensitive-zone path rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Core/ZonePathRules.hpp"
#include "TestSupport.hpp"

namespace quorrin {
namespace {

namespace Z = ZonePathRules;

using test::eComposed;
using test::eDecomposed;

TEST(ZonePathRules, InZoneByFolderPrefix) {
    struct Case {
        std::string path, zone;
        bool in;
    };
    // A path is in a zone when it is the zone folder or continues it after a "/". That slash is
    // what keeps "/Users/u/.sshkeys" out of "/Users/u/.ssh".
    const std::vector<Case> cases = {
        {"/Users/u/.ssh/id_rsa", "/Users/u/.ssh", true},
        {"/Users/u/.ssh", "/Users/u/.ssh/", true},       // the zone folder itself
        {"/Users/u/.sshkeys", "/Users/u/.ssh", false},   // a sibling with a longer name
        {"/Users/u/.sshkeys/a", "/Users/u/.ssh/", false},
        {"/a/b/", "/a/b", true},                         // the path is not normalised
        {"/etc/passwd", "/", false},                     // the zone "/" holds only "/" and "//..."
        {"/", "/", true},
        {"//x", "/", true},
        {"/a//b", "/a//", true},                         // one trailing "/" removed: zone "/a/"
        {"/Users/u/Caf" + eDecomposed + "/x", "/Users/u/Caf" + eComposed, true},
        {"/Users/u/Cafe/x", "/Users/u/Caf" + eComposed, false},
        {"/Users/u/Cafe" + std::string("\xCC\x81") + "/x", "/Users/u/Cafe", false},  // "e" + accent is not "e"
    };
    for (const auto& c : cases) EXPECT_EQ(Z::isInZone(c.path, c.zone), c.in) << c.path << " in " << c.zone;
    // A trailing slash makes no difference here, but a path below the folder is not the folder
    // itself.
    EXPECT_TRUE(Z::isZoneFolder("/Users/u/.ssh/", "/Users/u/.ssh"));
    EXPECT_FALSE(Z::isZoneFolder("/Users/u/.ssh/x", "/Users/u/.ssh"));
}

// The result is the index of the longest matching zone in the list as given, so callers must keep
// the list's order to use it. The first two checks swap the zones and the index follows.
TEST(ZonePathRules, MostSpecificZone) {
    const std::string key = "/Users/u/.ssh/id_rsa";
    EXPECT_EQ(Z::mostSpecificZone(key, {"/Users/u", "/Users/u/.ssh"}), 1u);
    EXPECT_EQ(Z::mostSpecificZone(key, {"/Users/u/.ssh", "/Users/u"}), 0u);
    EXPECT_EQ(Z::mostSpecificZone(key, {"/Users/u/.ssh/", "/Users/u/.ssh"}), 0u);  // equal length: first wins
    EXPECT_EQ(Z::mostSpecificZone(key, {"/Users/u/.ssh", "/Users/u/.ssh/"}), 0u);
    EXPECT_EQ(Z::mostSpecificZone(key, {"/Users/u/.sshkeys"}), std::nullopt);
    // With no zones, as with none that match, the result is empty rather than index 0.
    EXPECT_EQ(Z::mostSpecificZone(key, {}), std::nullopt);
    // Lengths count characters: the decomposed spelling is not longer.
    const std::string path = "/z/" + eComposed + "/f";
    EXPECT_EQ(Z::mostSpecificZone(path, {"/z/" + eDecomposed, "/z/" + eComposed}), 0u);
}

TEST(ZonePathRules, NoisyAndGenerated) {
    struct Case {
        std::string path;
        bool noisy, generated;
    };
    // Noise and generated output are separate verdicts: "node_modules" is noisy but not generated,
    // "vendor" the reverse. Folder names count when they lie below the zone, and the last
    // component counts as well, as "/z/vendor" shows.
    const std::vector<Case> cases = {
        {"/z/proj/node_modules/x/index.js", true, false},
        {"/z/proj/.git/config", true, false},
        {"/z/backup.git/HEAD", true, false},   // a bare repository
        {"/z/a.git", true, false},              // 5 characters ending with ".git"
        {"/z/.gits", false, false},
        {"/z/.gitignore", false, false},
        {"/z/proj/.env.swp", false, false},     // secret names are never noise
        {"/z/notes.txt.swp", true, false},
        {"/z//proj//.cache/x", true, false},    // doubled slashes give no empty component
        {"/z/app/vendor/lib.rb", false, true},
        {"/z/vendor", false, true},
        {"/z", false, false},
        {"/elsewhere/.git/x", false, false},    // outside the zone only the file name counts
        {"/elsewhere/.DS_Store", true, false},
    };
    for (const auto& c : cases) {
        // The zone is passed with a trailing slash here and without one on the next line; both
        // forms must work.
        EXPECT_EQ(Z::isNoisy(c.path, "/z/"), c.noisy) << c.path;
        EXPECT_EQ(Z::isGenerated(c.path, "/z"), c.generated) << c.path;
    }
}

TEST(ZonePathRules, FileNames) {
    for (const char* noisy : {"report.docx.sb-1a2b3c", "db.sqlite-wal", "db-shm", "x-journal", "notes~", ".DS_Store",
                              ".localized", "a.swo", "b.tmp", "yarn.lock"}) {
        EXPECT_TRUE(Z::isNoisyFile(noisy)) << noisy;
    }
    // ".env.lock" is quiet although "yarn.lock" is noisy, because a secret name takes precedence
    // over the noisy ending. "swp" has no dot, so it is a plain name and not an extension.
    for (const char* quiet : {".npmrc", ".env.lock", "main.c", "swp", ".gitignore"}) {
        EXPECT_FALSE(Z::isNoisyFile(quiet)) << quiet;
    }
    for (const char* secret : {".env", ".netrc", ".npmrc", ".pgpass", ".git-credentials", ".env.local"}) {
        EXPECT_TRUE(Z::isSecretFile(secret)) << secret;
    }
    // Names after ".env" need a dot to count as secret: ".env.local" does, ".envrc" and
    // ".env-local" do not. Letter case matters, so ".Env" is not secret either.
    for (const char* plain : {".envrc", "env", ".env-local", ".Env"}) EXPECT_FALSE(Z::isSecretFile(plain)) << plain;

    // Unlike secret names, script extensions ignore case. The last extension decides, so
    // "y.tar.js" counts as js, and a trailing slash is ignored.
    for (const char* script : {"/x/run.SH", "/x/a.py", "b.applescript", "/x/y.tar.js", "c.Ps1", "/x/a.sh/"}) {
        EXPECT_TRUE(Z::isScript(script)) << script;
    }
    // "/x/.sh" is a hidden file without an extension, the same rule as for ".bashrc" in the path
    // component tests.
    for (const char* other : {"/x/Makefile", "/x/.sh", "/x/file.", "/x/sh", "/x/a.txt"}) {
        EXPECT_FALSE(Z::isScript(other)) << other;
    }
}

// The project is the first folder below the zone, provided the path goes on beneath it. "/z/a/b"
// gives "/z/a", but "/z/a" alone could be a file and gives "/z". The result has no trailing slash.
TEST(ZonePathRules, ProjectFolder) {
    EXPECT_EQ(Z::projectFolder("~/Projets/app/src/main.c", "~/Projets/"), "~/Projets/app");
    EXPECT_EQ(Z::projectFolder("~/Projets/notes.txt", "~/Projets/"), "~/Projets");
    EXPECT_EQ(Z::projectFolder("/z/a", "/z"), "/z");
    EXPECT_EQ(Z::projectFolder("/z/a/b", "/z"), "/z/a");
    EXPECT_EQ(Z::projectFolder("/z//a//b", "/z"), "/z/a");
    // A path outside the zone falls back to the zone itself, so the result is not proof that the
    // path lies inside.
    EXPECT_EQ(Z::projectFolder("/elsewhere/a/b", "/z"), "/z");
    EXPECT_EQ(Z::projectFolder("/z", "/z"), "/z");
}

TEST(ZonePathRules, KnownHostsRoutineAndWatchable) {
    // The file must sit directly in a folder named ".ssh", wherever that folder is, and be named
    // exactly "known_hosts" or "known_hosts.old".
    EXPECT_TRUE(Z::isKnownHostsFile("/Users/u/.ssh/known_hosts.old"));
    EXPECT_TRUE(Z::isKnownHostsFile("/tmp/x/.ssh/known_hosts"));
    EXPECT_FALSE(Z::isKnownHostsFile("/Users/u/ssh/known_hosts"));
    EXPECT_FALSE(Z::isKnownHostsFile("/Users/u/.ssh/known_hosts2"));

    EXPECT_TRUE(Z::isRoutineEvent("Écriture fichier", "info"));
    EXPECT_TRUE(Z::isRoutineEvent("Accès zone sensible", "info"));
    // The label matches in its decomposed spelling too. The literal is split so that the "c" is
    // not read as a digit of the hex escape.
    EXPECT_TRUE(Z::isRoutineEvent("E\xCC\x81" "criture fichier", "info"));
    // Both parts must fit: a routine label at another level, or another label at "info", is not
    // routine.
    EXPECT_FALSE(Z::isRoutineEvent("Écriture fichier", "warning"));
    EXPECT_FALSE(Z::isRoutineEvent("Exécution process", "info"));

    // The wildcards "*" and "?" make a path unwatchable unless the second argument is true. A path
    // without them passes with false.
    EXPECT_FALSE(Z::isWatchable("~/Documents/*.pdf", false));
    EXPECT_TRUE(Z::isWatchable("~/Documents/*.pdf", true));
    EXPECT_FALSE(Z::isWatchable("~/a?b", false));
    EXPECT_TRUE(Z::isWatchable("~/not-yet", false));
}

TEST(ZonePathRules, Sets) {
    // The sizes are fixed on purpose of the check: adding or removing a folder name in either set
    // requires updating the count here.
    EXPECT_EQ(Z::ignoredDirectories().size(), 7u);
    EXPECT_EQ(Z::generatedDirectories().size(), 16u);
    EXPECT_TRUE(Z::generatedDirectories().contains("test-results"));
}

}  // namespace
}  // namespace quorrin
