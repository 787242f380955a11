// The event export: the exact bytes of the file, its suggested name, and the save steps
// (cancel, failure, replacing a file).
#include <gtest/gtest.h>

#include "app/Features/EventDetail/EventExport.hpp"
#include "app/Base/Localized.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Features/EventDetail/DetailTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;

// The table turns two French texts into English before each test, yet the JSON expected below
// still holds Lecture fichier and Critique: the export writes the French texts themselves,
// whatever language the interface shows.
class EventExportTest : public ::testing::Test {
protected:
    void SetUp() override { Localized::setTable({{"Lecture fichier", "File read"}, {"Critique", "Critical"}}); }
    // The table is static and shared by the whole process, so it is emptied here; otherwise the
    // English texts would leak into the tests that run next.
    void TearDown() override { Localized::setTable({}); }
};

TEST_F(EventExportTest, WritesSortedKeysEscapedSlashesAndFrenchTexts) {
    // The fraction of the time is dropped: 1769850300 is 09:05:00 UTC on 31 January 2026, the
    // timestamp expected below.
    auto e = test::event(K::fileRead, "/Users/ana/Documents/impôts \"2025\".pdf", DSStatusKind::critical,
                         1'769'850'300.75, "Système");
    e.details = "ligne 1\nligne 2\ttab";
    const auto bytes = EventExport::json(e);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
              "{\n"
              "  \"app\" : \"Système\",\n"
              "  \"details\" : \"ligne 1\\nligne 2\\ttab\",\n"
              "  \"kind\" : \"Lecture fichier\",\n"
              "  \"severity\" : \"Critique\",\n"
              "  \"target\" : \"\\/Users\\/ana\\/Documents\\/impôts \\\"2025\\\".pdf\",\n"
              "  \"timestamp\" : \"2026-01-31T09:05:00Z\"\n"
              "}");
}

TEST_F(EventExportTest, WithoutDetailsFiveKeysAndNoNull) {
    // 42.9 is cut to 42, not rounded to 43, both in the timestamp and in the file name.
    const auto e = test::event(K::promptInjection, "page", DSStatusKind::success, 42.9, "Claude");
    const auto bytes = EventExport::json(e);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
              "{\n"
              "  \"app\" : \"Claude\",\n"
              "  \"kind\" : \"Injection de prompt détectée\",\n"
              "  \"severity\" : \"OK\",\n"
              "  \"target\" : \"page\",\n"
              "  \"timestamp\" : \"1970-01-01T00:00:42Z\"\n"
              "}");
    EXPECT_EQ(EventExport::suggestedFileName(e), "evenement-42.json");
}

TEST_F(EventExportTest, SeverityLabelsAndInvalidTextIsAnError) {
    EXPECT_EQ(EventExport::severityLabel(DSStatusKind::warning), "Avertissement");
    EXPECT_EQ(EventExport::severityLabel(DSStatusKind::info), "Information");
    EXPECT_EQ(EventExport::severityLabel(DSStatusKind::neutral), "Neutre");
    // The bytes ff fe are not valid UTF-8, so json returns no value instead of a text with altered
    // characters.
    auto e = test::event(K::fileRead, std::string("/tmp/\xff\xfe"));
    EXPECT_FALSE(EventExport::json(e));
    // A control character is valid UTF-8, so this target does export, with the character written
    // as an escape. Two calls on the same event must give the same bytes.
    e.target = "/tmp/\x01";
    EXPECT_EQ(*EventExport::json(e), *EventExport::json(e));
    EXPECT_NE(EventExport::json(e)->find("\\/tmp\\/\\u0001"), std::string::npos);
}

TEST_F(EventExportTest, CancelWritesNothingFailureIsShownAndAFileIsReplaced) {
    test::TemporaryHome dir;
    const auto e = test::event(K::fileRead, "/tmp/a", DSStatusKind::info, 100.0, "Claude");
    std::vector<QString> asked, errors;
    int writes = 0;
    // Starts from the real callbacks, then replaces those that would talk to the user, so no
    // dialog opens. The write stays the real one, wrapped in a counter.
    EventExport::Environment env = EventExport::Environment::live(nullptr);
    env.chooseDestination = [&](const QString& title, const QString& name) -> std::optional<std::string> {
        asked.push_back(title + "|" + name);
        return std::nullopt;
    };
    // Copied before env.write is replaced: a wrapper that called env.write would call itself
    // without end.
    auto liveWrite = env.write;
    env.write = [&](const std::string& path, const std::string& bytes) {
        ++writes;
        return liveWrite(path, bytes);
    };
    env.showError = [&](const QString& message) { errors.push_back(message); };
    std::vector<QString> saved;
    env.showSaved = [&](const QString& message) { saved.push_back(message); };

    // An empty destination means the user cancelled, and the export stops before it reaches the
    // write.
    EventExport::exportEvent(e, env);
    EXPECT_EQ(asked, (std::vector<QString>{"Exporter l'événement|evenement-100.json"}));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(errors.empty());

    const std::string path = dir / "sortie.json";
    // The file exists beforehand, so comparing its whole text with the JSON shows that nothing of
    // the old text is left.
    test::writeFile(path, "ancien contenu bien plus long que le nouveau fichier exporté, qui le remplace en entier");
    env.chooseDestination = [&](const QString&, const QString&) { return std::optional(path); };
    EventExport::exportEvent(e, env);
    EXPECT_EQ(test::readFile(path), *EventExport::json(e));
    EXPECT_TRUE(errors.empty());
    // The save is confirmed, with where it went.
    EXPECT_EQ(saved, std::vector<QString>{QString::fromStdString("Enregistré : " + path)});

    // bloque is a regular file, so no path below it can be created and the real write fails.
    test::writeFile(dir / "bloque", "un fichier, pas un dossier");
    env.chooseDestination = [&](const QString&, const QString&) { return std::optional(dir / "bloque/x.json"); };
    EventExport::exportEvent(e, env);
    // The lists run on through the three exports. Neither the cancel nor the success added an
    // error, so this is the first one.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains("bloque/x.json")) << errors[0].toStdString();
    EXPECT_EQ(saved.size(), 1u);  // a failure is no save
}

}  // namespace
}  // namespace quorrin
