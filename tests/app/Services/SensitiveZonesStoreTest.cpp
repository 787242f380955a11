/*
 * Checks SensitiveZonesStore against a real sensitive-zones.json under a temporary HOME. Building
 * the store reads the file, or writes defaults when it is missing or unreadable; add,
 * updateMonitoring and remove then save the whole list and call the observer when something
 * changed. A zone's path is resolved or refused according to its monitoring level before it is
 * stored, with the same results that storedPath gives on its own. Identifiers are made anew at
 * each load, so one taken from a store is meant for that store alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/Services/SensitiveZonesStore.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using nlohmann::json;

// home is declared before env because env's initializer reads home.path(); reversing them would
// read an unbuilt object.
class SensitiveZonesStoreTest : public ::testing::Test {
protected:
    test::TempDir home{"/tmp/zones-XXXXXX"};
    test::ScopedEnv env{"HOME", home.path()};
    std::string file() const { return home / ".config/quorrin/sensitive-zones.json"; }
    json onDisk() const { return json::parse(test::readFile(file())); }
};

TEST_F(SensitiveZonesStoreTest, FirstRunWritesTheDefaultsThatExist) {
    // Downloads is created so that one optional default qualifies; "~/.ssh" is listed although
    // this HOME does not contain it.
    std::filesystem::create_directories(home / "Downloads");
    SensitiveZonesStore store;
    ASSERT_EQ(store.zones().size(), 2u);  // "~/.ssh" always, then only what exists
    EXPECT_EQ(store.zones()[0].path, "~/.ssh");
    EXPECT_EQ(store.zones()[0].label, "Clés SSH");
    EXPECT_EQ(store.zones()[0].monitoring, SensitiveZone::Monitoring::alert);
    EXPECT_EQ(store.zones()[1].path, "~/Downloads");
    const json written = onDisk();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], (json{{"path", "~/.ssh"}, {"label", "Clés SSH"}, {"categoryRaw", "Identifiants & clés"},
                                {"monitoringRaw", "Alerter"}}));
    // Keys are written in sorted order.
    const std::string text = test::readFile(file());
    // find gives npos for a missing key, which as the right-hand value would pass. The comparison
    // of written[0] above has already covered the presence of the four keys.
    EXPECT_LT(text.find("\"categoryRaw\""), text.find("\"label\""));
    EXPECT_LT(text.find("\"monitoringRaw\""), text.find("\"path\""));
}

TEST_F(SensitiveZonesStoreTest, AnEmptyArrayStaysEmptyAndUnwritten) {
    test::writeFile(file(), "[]");
    SensitiveZonesStore store;
    EXPECT_TRUE(store.zones().empty());
    EXPECT_EQ(test::readFile(file()), "[]");
}

TEST_F(SensitiveZonesStoreTest, AnUnreadableFileIsKeptAsideThenReplacedByTheDefaults) {
    // Four kinds of unreadable: an empty file, text that is not JSON, valid JSON that is not an
    // array, and an array followed by other text. An empty file thus counts as damaged, while "[]"
    // is a valid empty list.
    for (const std::string& bytes : {std::string(), std::string("{not json"), std::string("{}"),
                                     std::string("[1, 2] trailing")}) {
        std::filesystem::remove(file() + ".damaged");
        test::writeFile(file(), bytes);
        SensitiveZonesStore store;
        ASSERT_EQ(store.zones().size(), 1u) << bytes;
        EXPECT_EQ(store.zones()[0].path, "~/.ssh");
        EXPECT_EQ(onDisk().size(), 1u);
        EXPECT_EQ(test::readFile(file() + ".damaged"), bytes);
    }
}

TEST_F(SensitiveZonesStoreTest, ABadZoneIsSkippedAndTheOthersKept) {
    // Elements 0 and 4 survive. The second has a number as label, the third a text in
    // lastAccessEpoch, which may be absent but not of the wrong type, and the fourth is not an
    // object.
    const std::string bytes = R"([
      {"path":"/a","label":"A","categoryRaw":"Médical","monitoringRaw":"Bloquer"},
      {"path":"/b","label":5,"categoryRaw":"Médical","monitoringRaw":"Observer"},
      {"path":"/c","label":"C","categoryRaw":"Médical","monitoringRaw":"Observer","lastAccessEpoch":"x"},
      7,
      {"path":"~/d","label":"D","categoryRaw":"Personnel","monitoringRaw":"Alerter"}])";
    test::writeFile(file(), bytes);
    SensitiveZonesStore store;
    ASSERT_EQ(store.zones().size(), 2u);
    EXPECT_EQ(store.zones()[0].path, "/a");
    EXPECT_EQ(store.zones()[0].monitoring, SensitiveZone::Monitoring::block);
    EXPECT_EQ(store.zones()[1].path, "~/d");
    EXPECT_EQ(test::readFile(file()), bytes);  // nothing written by reading

    // The first change keeps the whole file aside before writing the readable zones.
    ASSERT_TRUE(store.updateMonitoring(store.zones()[1].id, SensitiveZone::Monitoring::observe));
    EXPECT_EQ(test::readFile(file() + ".damaged"), bytes);
    ASSERT_EQ(onDisk().size(), 2u);
    EXPECT_EQ(onDisk()[0]["monitoringRaw"], "Bloquer");
}

TEST_F(SensitiveZonesStoreTest, AChangeThatCannotBeWrittenIsReportedAndUndone) {
    std::filesystem::create_directories(home / ".config");
    // A plain file holds the folder's name, so neither the folder nor the file in it can be
    // created. The store still offers its defaults in memory, which gives updateMonitoring and
    // remove a zone to fail on.
    test::writeFile(home / ".config/quorrin", "a file where the folder should be");
    SensitiveZonesStore store;
    const auto before = store.zones();
    SensitiveZone zone;
    zone.path = "/srv/data";
    zone.label = "Data";
    int changes = 0;
    store.setObserver([&] { ++changes; });
    const auto added = store.add(zone);
    EXPECT_FALSE(added);
    EXPECT_EQ(store.zones(), before);
    ASSERT_FALSE(before.empty());
    EXPECT_FALSE(store.updateMonitoring(before[0].id, SensitiveZone::Monitoring::observe));
    EXPECT_EQ(store.zones(), before);
    EXPECT_FALSE(store.remove(before[0].id));
    EXPECT_EQ(store.zones(), before);
}

TEST_F(SensitiveZonesStoreTest, ZonePathsProtectionWouldIgnoreAreResolvedOrRefused) {
    using M = SensitiveZone::Monitoring;
    struct Row {
        const char* path;
        M level;
        std::optional<std::string> stored;  // none: refused
    };
    // The level decides for broad paths: "/" is accepted for alert and refused for block.
    // "~alice/x" and the empty path are refused even for observe, while "Documents/Fiscal" is
    // placed under "~" at both levels tried.
    const std::vector<Row> rows{
        {"Documents/Fiscal", M::block, "~/Documents/Fiscal"},
        {"Documents/Fiscal", M::observe, "~/Documents/Fiscal"},
        {"~/Documents", M::block, "~/Documents"},
        {"/srv/data", M::block, "/srv/data"},
        {"~alice/x", M::observe, std::nullopt},
        {"/", M::block, std::nullopt},
        {"/", M::alert, "/"},
        {"/home", M::block, std::nullopt},
        {"/usr/share", M::block, std::nullopt},
        {"/tmp", M::block, std::nullopt},
        {"", M::observe, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto stored = SensitiveZonesStore::storedPath(row.path, row.level);
        if (row.stored)
            EXPECT_EQ(stored.value_or("<refused>"), *row.stored) << row.path;
        else
            EXPECT_FALSE(stored) << row.path;
    }
    EXPECT_NE(SensitiveZonesStore::storedPath("/", M::block).error().find("trop large"), std::string::npos);

    // Through the store: the resolved path is stored; a refused raise changes nothing.
    test::writeFile(file(), "[]");
    SensitiveZonesStore store;
    SensitiveZone relative;
    relative.path = "Documents/Fiscal";
    relative.label = "Fiscal";
    relative.monitoring = M::block;
    ASSERT_TRUE(store.add(relative));
    EXPECT_EQ(onDisk()[0]["path"], "~/Documents/Fiscal");
    SensitiveZone root;
    root.path = "/";
    root.label = "Tout";
    root.monitoring = M::block;
    EXPECT_FALSE(store.add(root));
    // Observing "/" is allowed, so the raise to block below has to repeat the path check;
    // otherwise a zone refused by add could be obtained in two steps.
    root.monitoring = M::observe;
    ASSERT_TRUE(store.add(root));
    EXPECT_FALSE(store.updateMonitoring(store.zones()[1].id, M::block));
    EXPECT_EQ(store.zones()[1].monitoring, M::observe);
    EXPECT_EQ(onDisk()[1]["monitoringRaw"], "Observer");
}

TEST_F(SensitiveZonesStoreTest, ReadsFallbacksAndWritesThemBack) {
    test::writeFile(file(), R"([
      {"path":"/a","label":"A","categoryRaw":"Inconnue","monitoringRaw":"Bloquer","lastAccessEpoch":0},
      {"path":"~/M","label":"M","categoryRaw":"Me\u0301dical","monitoringRaw":"???"}])");
    SensitiveZonesStore first;
    ASSERT_EQ(first.zones().size(), 2u);
    EXPECT_EQ(first.zones()[0].category, SensitiveZone::Category::personal);
    EXPECT_EQ(first.zones()[0].monitoring, SensitiveZone::Monitoring::block);
    // Zero is a real time here and not a sign for none; the second zone, without the key, gives
    // nullopt.
    EXPECT_EQ(first.zones()[0].lastAccess, 0.0);
    EXPECT_EQ(first.zones()[1].category, SensitiveZone::Category::medical);  // decomposed accent
    EXPECT_EQ(first.zones()[1].monitoring, SensitiveZone::Monitoring::observe);
    EXPECT_EQ(first.zones()[1].lastAccess, std::nullopt);

    SensitiveZonesStore second;  // the same file, new identifiers
    EXPECT_NE(first.zones()[0].id, second.zones()[0].id);
    EXPECT_EQ(first.zones()[0].path, second.zones()[0].path);

    // Changing the second zone saves the first as well, so its unknown category "Inconnue" becomes
    // "Personnel" in the file.
    ASSERT_TRUE(first.updateMonitoring(first.zones()[1].id, SensitiveZone::Monitoring::alert));
    const json written = onDisk();
    EXPECT_EQ(written[0]["categoryRaw"], "Personnel");
    EXPECT_EQ(written[0]["lastAccessEpoch"], 0.0);
    EXPECT_FALSE(written[1].contains("lastAccessEpoch"));
    EXPECT_EQ(written[1]["monitoringRaw"], "Alerter");
}

TEST_F(SensitiveZonesStoreTest, ChangesRewriteTheWholeFile) {
    test::writeFile(file(), "[]");
    SensitiveZonesStore store;
    int changes = 0;
    store.setObserver([&] { ++changes; });
    SensitiveZone zone;
    zone.path = "/Users/u/dev";
    zone.label = "Dev";
    zone.category = SensitiveZone::Category::codebase;
    ASSERT_TRUE(store.add(zone));
    EXPECT_EQ(onDisk().size(), 1u);

    const UUID id = store.zones()[0].id;
    ASSERT_TRUE(store.updateMonitoring(id, SensitiveZone::Monitoring::block));
    ASSERT_EQ(store.zones().size(), 1u);
    EXPECT_EQ(store.zones()[0].id, id);  // still found under the caller's identifier
    EXPECT_EQ(onDisk()[0]["monitoringRaw"], "Bloquer");

    // An unknown identifier: remove rewrites the same content, updateMonitoring writes nothing.
    std::filesystem::remove(file());
    EXPECT_TRUE(store.updateMonitoring(UUID::random(), SensitiveZone::Monitoring::observe));
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(store.remove(UUID::random()));
    EXPECT_EQ(onDisk().size(), 1u);
    // Removing the last zone leaves an empty array in the file, which the next load takes as an
    // empty list and not as a first run.
    EXPECT_TRUE(store.remove(id));
    EXPECT_TRUE(onDisk().empty());
    EXPECT_EQ(changes, 3);  // add, update, remove; the no-op calls tell nobody
}

}  // namespace
}  // namespace quorrin
