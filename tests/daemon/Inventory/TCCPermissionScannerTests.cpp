/*
 * Checks the reading of the macOS privacy database, using small SQLite files made in a scratch
 * home. A scan returns the granted rows grouped by client, with a state that tells an absent
 * database from an unreachable, damaged or partly readable one. The tests cover those states, the
 * filter on clients, and what the path may hold or point to, a FIFO included. The database must be
 * left unchanged, which is checked by comparing its bytes before and after.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "daemon/Inventory/TCCPermissionScanner.hpp"
#include "tests/daemon/Inventory/InventoryFixtures.hpp"

namespace quorrin {
namespace {

using testing::LogCapture;
using testing::TCCRow;
using testing::TestTree;
using testing::tccPath;
using testing::writeTCCDatabase;
using Set = std::set<std::string>;

// The root is the parent of home. The default version, 26, is the last one for which an absent
// database is not explained by its move in 27.
ScanEnvironment environmentAt(const std::string& home, int osMajor = 26) {
    ScanEnvironment env = ScanEnvironment::rootedAt(home + "/..", home, osMajor);
    return env;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TCCPermissionScanner, MissingDatabaseDependsOnTheSystemVersion) {
    TestTree tree;
    LogCapture logs;
    auto before27 = TCCPermissionScanner::scan(environmentAt(tree.path("home"), 26), Set{"a"});
    EXPECT_TRUE(before27.items.empty());
    EXPECT_EQ(before27.state, ScanState::unavailable("Base TCC introuvable"));
    auto from27 = TCCPermissionScanner::scan(environmentAt(tree.path("home"), 27));
    EXPECT_EQ(from27.state, ScanState::unavailable("Base TCC déplacée par macOS 27"));
    // A system that keeps no such database: its own limit, whatever the version.
    auto none = environmentAt(tree.path("home"), 26);
    // The version stays at 26, so the different reason can only come from this flag.
    none.keepsPrivacyDatabase = false;
    EXPECT_EQ(TCCPermissionScanner::scan(none).state, ScanState::unavailable("Aucune base TCC sur ce système"));
    EXPECT_FALSE(ScanEnvironment::live().keepsPrivacyDatabase);
    EXPECT_TRUE(logs.contains("tcc.scanner", "[tcc] TCC.db absent (" + tccPath(tree.path("home")) +
                                                 ") — scanner indisponible"));
}

TEST(TCCPermissionScanner, UnreachableOrDamagedDatabases) {
    struct Case {
        const char* what;
        std::function<void(const TestTree&, const std::string& db)> make;
        ScanState expected;
    };
    // A link loop makes stat fail with an error other than "no such file", which is reported as
    // lacking full disk access. The other three can be reached but hold no usable table, and are
    // reported as unreadable.
    const std::vector<Case> cases = {
        {"stat fails (link loop)", [](const TestTree& t, const std::string& db) { t.symlink(db, "home/Library/Application Support/com.apple.TCC/TCC.db"); },
         ScanState::partial("Accès complet au disque requis")},
        {"not a database", [](const TestTree& t, const std::string&) { t.write("home/Library/Application Support/com.apple.TCC/TCC.db", std::string(4096, 'x')); },
         ScanState::partial("Base TCC illisible")},
        {"no access table", [](const TestTree&, const std::string& db) {
             sqlite3* h = nullptr;
             sqlite3_open(db.c_str(), &h);
             sqlite3_exec(h, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
             sqlite3_close(h);
         },
         ScanState::partial("Base TCC illisible")},
        {"a folder", [](const TestTree& t, const std::string&) { t.mkdir("home/Library/Application Support/com.apple.TCC/TCC.db"); },
         ScanState::partial("Base TCC illisible")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestTree tree;
        std::string db = tccPath(tree.path("home"));
        // The parent folder must exist before make runs, since sqlite3_open creates a database
        // file but not its folders.
        std::filesystem::create_directories(std::filesystem::path(db).parent_path());
        c.make(tree, db);
        auto result = TCCPermissionScanner::scan(environmentAt(tree.path("home")));
        EXPECT_TRUE(result.items.empty());
        EXPECT_EQ(result.state, c.expected);
    }
}

TEST(TCCPermissionScanner, AFifoInPlaceOfTheDatabaseDoesNotHang) {
    TestTree tree;
    std::string db = tccPath(tree.path("home"));
    tree.fifo("home/Library/Application Support/com.apple.TCC/TCC.db");
    auto pending =
        std::async(std::launch::async, [&] { return TCCPermissionScanner::scan(environmentAt(tree.path("home"))); });
    // Opening a FIFO to read blocks until a writer comes. Without the brief open for writing, a
    // stuck scan would also hang the test's exit, because the destructor of a std::async future
    // waits for its thread. O_NONBLOCK keeps this open from blocking in turn.
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        int fd = ::open(db.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the scan blocked on a FIFO";
    }
    EXPECT_EQ(pending.get().state, ScanState::partial("Base TCC illisible"));
}

TEST(TCCPermissionScanner, KeepsTheGrantedRowsOfTheAskedClients) {
    TestTree tree;
    std::string db = tccPath(tree.path("home"));
    // The third value is the authorisation: 2 and 3 count as granted, 1 does not. That leaves
    // three granted rows, two of them for A, as the log line below says.
    writeTCCDatabase(db, {
                             {"kTCCServiceCamera", "A", 2, 10.25},
                             {"kTCCServiceMicrophone", "B", 2, 11},
                             {"kTCCServiceScreenCapture", "A", 3, std::nullopt},
                             {"kTCCServicePhotos", "A", 1, 12},
                         });
    std::string before = fileBytes(db);
    LogCapture logs;
    auto onlyA = TCCPermissionScanner::scan(environmentAt(tree.path("home")), Set{"A"});
    EXPECT_EQ(onlyA.state, ScanState::complete());
    ASSERT_EQ(onlyA.items.size(), 1u);
    EXPECT_EQ(onlyA.items.at("A"), (std::vector<TCCRecord>{{"kTCCServiceCamera", "A", 2, 10.25},
                                                           {"kTCCServiceScreenCapture", "A", 3, std::nullopt}}));
    EXPECT_TRUE(logs.contains("tcc.scanner", "[tcc] TCC.db lu : 3 lignes accordées, 2 retenues pour 1 bundle(s), 0 illisible(s)"));

    EXPECT_EQ(TCCPermissionScanner::scan(environmentAt(tree.path("home"))).items.size(), 2u);
    // An empty set asks for no client and gives nothing, whereas leaving the argument out, as
    // above, gives both A and B.
    auto none = TCCPermissionScanner::scan(environmentAt(tree.path("home")), Set{});
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.state, ScanState::complete());
    EXPECT_EQ(fileBytes(db), before);  // never written
}

TEST(TCCPermissionScanner, RowsWithoutServiceOrClientMakeTheScanPartial) {
    TestTree tree;
    writeTCCDatabase(tccPath(tree.path("home")), {
                                                      {"kTCCServiceCamera", std::nullopt, 2, 1},
                                                      {"kTCCServiceMicrophone", "A", 2, 2},
                                                      {std::nullopt, "A", 2, 3},
                                                  });
    LogCapture logs;
    auto result = TCCPermissionScanner::scan(environmentAt(tree.path("home")));
    EXPECT_EQ(result.state, ScanState::partial("Base TCC illisible"));
    EXPECT_EQ(result.items.at("A"), (std::vector<TCCRecord>{{"kTCCServiceMicrophone", "A", 2, 2}}));
    // 101 is SQLITE_DONE, so the reading did reach the end; the two rows lacking a client or a
    // service are what make the state partial.
    EXPECT_TRUE(logs.contains("tcc.scanner", "[tcc] lecture interrompue (code 101) ou lignes illisibles (2)"));
}

TEST(TCCPermissionScanner, AHomePathFullOfQuotesAndSQLIsOnlyAPath) {
    TestTree tree;
    const std::string home = tree.path("it's \"me\"; DROP TABLE access; -- ?mode=rwc&vfs=x #frag %41");
    writeTCCDatabase(tccPath(home), {{"kTCCServiceCamera", "A", 2, 1}});
    auto result = TCCPermissionScanner::scan(environmentAt(home), Set{"A"});
    EXPECT_EQ(result.state, ScanState::complete());
    EXPECT_EQ(result.items.at("A"), (std::vector<TCCRecord>{{"kTCCServiceCamera", "A", 2, 1}}));
    // The path becomes part of a URI, where a bare ? would start the parameters, # would end the
    // path and %41 would be decoded to A. Slashes stay, and é becomes its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(TCCPermissionScanner::readOnlyURI("/a b/?#%'\"é"), "file:/a%20b/%3F%23%25%27%22%C3%A9?mode=ro");
}

}  // namespace
}  // namespace quorrin
