#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/Services/SensitiveZonesStore.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using nlohmann::json;

class SensitiveZonesStoreTest : public ::testing::Test {
protected:
    test::TempDir home{"/tmp/zones-XXXXXX"};
    test::ScopedEnv env{"HOME", home.path()};
    std::string file() const { return home / "Library/Application Support/Quorrin/sensitive-zones.json"; }
    json onDisk() const { return json::parse(test::readFile(file())); }
};

TEST_F(SensitiveZonesStoreTest, FirstRunWritesTheDefaultsThatExist) {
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
    EXPECT_LT(text.find("\"categoryRaw\""), text.find("\"label\""));
    EXPECT_LT(text.find("\"monitoringRaw\""), text.find("\"path\""));
}

TEST_F(SensitiveZonesStoreTest, AnEmptyArrayStaysEmptyAndUnwritten) {
    test::writeFile(file(), "[]");
    SensitiveZonesStore store;
    EXPECT_TRUE(store.zones().empty());
    EXPECT_EQ(test::readFile(file()), "[]");
}

TEST_F(SensitiveZonesStoreTest, UnreadableFilesAreReplacedByTheDefaults) {
    for (const std::string& bytes : {std::string(), std::string("{not json"), std::string("{}"),
                                    std::string(R"([{"path":"/a","categoryRaw":"Médical","monitoringRaw":"Observer"}])"),
                                    std::string(R"([{"path":"/a","label":"A","categoryRaw":"Médical","monitoringRaw":"Observer","lastAccessEpoch":"x"}])")}) {
        test::writeFile(file(), bytes);
        SensitiveZonesStore store;
        ASSERT_EQ(store.zones().size(), 1u) << bytes;
        EXPECT_EQ(store.zones()[0].path, "~/.ssh");
        EXPECT_EQ(onDisk().size(), 1u);
    }
}

TEST_F(SensitiveZonesStoreTest, ReadsFallbacksAndWritesThemBack) {
    test::writeFile(file(), R"([
      {"path":"/a","label":"A","categoryRaw":"Inconnue","monitoringRaw":"Bloquer","lastAccessEpoch":0},
      {"path":"~/M","label":"M","categoryRaw":"Me\u0301dical","monitoringRaw":"???"}])");
    SensitiveZonesStore first;
    ASSERT_EQ(first.zones().size(), 2u);
    EXPECT_EQ(first.zones()[0].category, SensitiveZone::Category::personal);
    EXPECT_EQ(first.zones()[0].monitoring, SensitiveZone::Monitoring::block);
    EXPECT_EQ(first.zones()[0].lastAccess, 0.0);
    EXPECT_EQ(first.zones()[1].category, SensitiveZone::Category::medical);  // decomposed accent
    EXPECT_EQ(first.zones()[1].monitoring, SensitiveZone::Monitoring::observe);
    EXPECT_EQ(first.zones()[1].lastAccess, std::nullopt);

    SensitiveZonesStore second;  // the same file, new identifiers
    EXPECT_NE(first.zones()[0].id, second.zones()[0].id);
    EXPECT_EQ(first.zones()[0].path, second.zones()[0].path);

    first.updateMonitoring(first.zones()[1].id, SensitiveZone::Monitoring::alert);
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
    store.add(zone);
    EXPECT_EQ(onDisk().size(), 1u);

    const UUID id = store.zones()[0].id;
    store.updateMonitoring(id, SensitiveZone::Monitoring::block);
    ASSERT_EQ(store.zones().size(), 1u);
    EXPECT_EQ(store.zones()[0].id, id);  // still found under the caller's identifier
    EXPECT_EQ(onDisk()[0]["monitoringRaw"], "Bloquer");

    // An unknown identifier: remove rewrites the same content, updateMonitoring writes nothing.
    std::filesystem::remove(file());
    store.updateMonitoring(UUID::random(), SensitiveZone::Monitoring::observe);
    EXPECT_FALSE(std::filesystem::exists(file()));
    store.remove(UUID::random());
    EXPECT_EQ(onDisk().size(), 1u);
    store.remove(id);
    EXPECT_TRUE(onDisk().empty());
    EXPECT_EQ(changes, 3);  // add, update, remove; the no-op calls tell nobody
}

}  // namespace
}  // namespace quorrin
