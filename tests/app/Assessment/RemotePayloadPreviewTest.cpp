// The preview of what a remote model would be sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/Assessment/RemoteLLMEngineStub.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using test::event;

// Each test gives an AssessmentContext to a freshly built engine and compares the JSON it returns,
// or calls the engine's static helpers directly. The builders below fix what would otherwise vary,
// so the expected text can be written out in full.
class RemotePayloadPreviewTest : public ::testing::Test {
protected:
    // The two switches come back in the preview's "anonymization" object, paths first. The home
    // folder is given here instead of being read from the account, so "/home/alice" means the same
    // on every machine.
    static RemoteLLMEngineStub engine(bool paths, bool domains) {
        return RemoteLLMEngineStub(RemoteLLMProvider::anthropic, paths, domains, 1400, test::fixedClock(),
                                   "/home/alice");
    }
    // Only path and category matter to these tests: a match is reported by its category's label,
    // not by the name "Zone", and the random id shows up in no expected text.
    static SensitiveZone zone(std::string path, SensitiveZone::Category category) {
        return SensitiveZone{UUID::random(), std::move(path), "Zone", category, SensitiveZone::Monitoring::alert,
                             std::nullopt};
    }
    static Rule rule(bool enabled) {
        Rule r;
        r.enabled = enabled;
        return r;
    }
    // Held as a member so it lasts for the whole of each test: utcInstant(9, 30) must give
    // hour_of_day 9 whatever the machine's own time zone.
    test::ScopedTimeZone utc_{"UTC"};
};

TEST_F(RemotePayloadPreviewTest, FullPreviewWithApp) {
    AssessmentContext c;
    // With paths on, "~" becomes <USER>, the folder Fiscal its category, and the file name is cut
    // down to its extension.
    c.event = event(K::fileRead, "~/Documents/Fiscal/impots.pdf", DSStatusKind::warning, test::utcInstant(9, 30));
    c.event.details = "envoyé à api.openai.com, 2 MB";
    AIApp app;
    app.name = "ChatGPT";  // name, vendor and bundle never appear
    app.vendor = "OpenAI";
    app.bundleIdentifier = "com.openai.chat";
    app.riskLevel = AIApp::RiskLevel::high;
    // Two of the three are granted, camera and microphone, so the preview says 2. It carries the
    // count alone, not the services.
    app.permissions = {TCCPermission{UUID::random(), TCCPermission::Service::camera, true, 1.0},
                       TCCPermission{UUID::random(), TCCPermission::Service::photos, false, std::nullopt},
                       TCCPermission{UUID::random(), TCCPermission::Service::microphone, true, 2.0}};
    c.app = app;
    // The second zone differs from the target's folder in case only and must still match. The
    // first one does not match and must not end the search.
    c.sensitiveZones = {zone("~/.ssh", SensitiveZone::Category::credentials),
                        zone("~/DOCUMENTS/fiscal", SensitiveZone::Category::financial)};
    // Only enabled rules are counted: two of these three.
    c.allRules = {rule(true), rule(false), rule(true)};

    // Compared as text, not as parsed JSON, so the order of the members, the two-space indent and
    // the accents written unescaped are checked too.
    EXPECT_EQ(engine(true, true).payloadPreview(c),
              "{\n"
              "  \"event\": {\n"
              "    \"kind\": \"Lecture fichier\",\n"
              "    \"target\": \"<USER>/Documents/<CAT:financial>/<FILE:pdf>\",\n"
              "    \"details\": \"envoyé à <DOMAIN>, 2 MB\",\n"
              "    \"severity\": \"warning\",\n"
              "    \"hour_of_day\": 9\n"
              "  },\n"
              "  \"app\": {\n"
              "    \"kind\": \"App native\",\n"
              "    \"risk_level\": \"Élevé\",\n"
              "    \"vendor_category\": \"frontier_lab_us\",\n"
              "    \"permissions\": 2\n"
              "  },\n"
              "  \"sensitive_zone_matched\": \"Fiscal & financier\",\n"
              "  \"rules_count\": 2,\n"
              "  \"anonymization\": {\n"
              "    \"paths\": true,\n"
              "    \"domains\": true\n"
              "  }\n"
              "}");
}

TEST_F(RemotePayloadPreviewTest, WithoutAppDetailsOrZone) {
    AssessmentContext c;
    // Just after midnight, so hour 0 has to be written as a number and not taken for a missing
    // one.
    c.event = event(K::networkOut, "api.openai.com:443", DSStatusKind::success, test::utcInstant(0, 5));
    c.sensitiveZones = {zone("~/.ssh", SensitiveZone::Category::credentials)};
    // The three absences are told differently: without an app the "app" member is left out,
    // missing details become an empty string, and no matching zone gives null.
    EXPECT_EQ(engine(false, false).payloadPreview(c),
              "{\n"
              "  \"event\": {\n"
              "    \"kind\": \"Connexion sortante\",\n"
              "    \"target\": \"api.openai.com:443\",\n"
              "    \"details\": \"\",\n"
              "    \"severity\": \"ok\",\n"
              "    \"hour_of_day\": 0\n"
              "  },\n"
              "  \"sensitive_zone_matched\": null,\n"
              "  \"rules_count\": 0,\n"
              "  \"anonymization\": {\n"
              "    \"paths\": false,\n"
              "    \"domains\": false\n"
              "  }\n"
              "}");
}

TEST_F(RemotePayloadPreviewTest, ValuesAreEscapedAndCannotAddMembers) {
    AssessmentContext c;
    // The quote in the target would close its JSON string and open a member of its own, and the
    // final backslash would swallow the closing quote, if either were written raw.
    c.event = event(K::fileWrite, "/tmp/a\", \"injected\": \"1\\", DSStatusKind::info);
    c.event.details = "ligne 1\nligne \"2\" \\ fin\t";
    for (bool anonymize : {false, true}) {
        const auto j = nlohmann::json::parse(engine(anonymize, anonymize).payloadPreview(c));
        // Four members because there is no app: event, sensitive_zone_matched, rules_count and
        // anonymization. The event's five are kind, target, details, severity and hour_of_day.
        EXPECT_EQ(j.size(), 4u);
        EXPECT_EQ(j["event"].size(), 5u);
        EXPECT_FALSE(j["event"].contains("injected"));
        // Only without anonymization must parsing give back exactly the text that went in.
        if (!anonymize) {
            EXPECT_EQ(j["event"]["target"], c.event.target);
            EXPECT_EQ(j["event"]["details"], *c.event.details);
        }
    }
}

TEST_F(RemotePayloadPreviewTest, AnonymizePath) {
    // A category replaces a folder only when something follows it: ".ssh" as the last part is read
    // as a file with extension "ssh", and a final "Fiscal" stays. The extension "final", five
    // letters, is hidden with its name, while "backup", six, leaves the name whole. Only the last
    // part's dot counts, so "/a/b.c/d" is kept. A relative path gains a leading slash and a double
    // slash is merged, but text without a slash is returned unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"~/Documents/Fiscal/2024/impots.pdf", "<USER>/Documents/<CAT:financial>/2024/<FILE:pdf>"},
        {"/tmp/archive.tar.gz", "/tmp/<FILE:gz>"},
        {"relative/dir/file.md", "/relative/dir/<FILE:md>"},
        {"/a//b.txt", "/a/<FILE:txt>"},
        {"/Users/u/Documents/rapport.backup", "/Users/u/Documents/rapport.backup"},
        {"/Users/u/Documents/rapport.final", "/Users/u/Documents/<FILE:final>"},
        {"~/.ssh/id_rsa", "<USER>/<CAT:credentials>/id_rsa"},
        {"/a/b.c/d", "/a/b.c/d"},
        {"/Users/u/Fiscal", "/Users/u/Fiscal"},
        {"~/.ssh", "<USER>/<FILE:ssh>"},
        {"notes.txt", "notes.txt"},
        {"~/Documents/Médical/bilan.pdf", "<USER>/Documents/<CAT:medical>/<FILE:pdf>"},
        // The home folder is the account's name: it goes like "~".
        {"/home/alice/.aws/credentials", "<USER>/<CAT:credentials>/credentials"},
        {"/home/alice/Documents/Orvane/x.docx", "<USER>/Documents/<CAT:work>/<FILE:docx>"},
        {"/home/alice", "<USER>"},
        {"cat /home/alice/notes", "cat <USER>/notes"},
        {"/home/alice2/notes", "/home/alice2/notes"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(RemoteLLMEngineStub::anonymizePath(path, "/home/alice"), expected) << path;
    // A home folder written with a final slash works like one without it.
    EXPECT_EQ(RemoteLLMEngineStub::anonymizePath("/home/alice/x", "/home/alice/"), "<USER>/x");
    // A home of "/" must not count, or every absolute path would begin with <USER>.
    EXPECT_EQ(RemoteLLMEngineStub::anonymizePath("/x/y", "/"), "/x/y");
}

TEST_F(RemotePayloadPreviewTest, AnonymizeContentAndCategories) {
    // The replacement covers the host name alone: a port after it stays, and so do the letters
    // that follow a recognised ending, as in "x.computer", where the match stops after ".com".
    const std::pair<const char*, const char*> cases[] = {
        {"rapport.app", "<DOMAIN>"},
        {"x.computer", "<DOMAIN>puter"},
        {"EXEMPLE.COM", "EXEMPLE.COM"},
        {"vers api.openai.com et sub.exemple.fr:443", "vers <DOMAIN> et <DOMAIN>:443"},
        {"aucun domaine", "aucun domaine"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(RemoteLLMEngineStub::anonymizeContent(text), expected);

    // A vendor string may join two names with a slash and still gives a single category. One that
    // fits no group gives "other".
    EXPECT_EQ(RemoteLLMEngineStub::vendorCategory("Google / OpenAI"), "frontier_lab_us");
    EXPECT_EQ(RemoteLLMEngineStub::vendorCategory("GitHub / Microsoft"), "big_tech_us");
    EXPECT_EQ(RemoteLLMEngineStub::vendorCategory("Mistral AI"), "other");
    EXPECT_EQ(RemoteLLMEngineStub::severityName(DSStatusKind::neutral), "neutral");

}

TEST_F(RemotePayloadPreviewTest, ZonesMatchAtFolderBoundariesWithTheHomeFolderExpanded) {
    struct Row {
        const char* target;
        const char* zone;
        bool matched;
    };
    // Either side may be written with "~" or with the full home path. Case and a final slash on
    // the zone are ignored, but the match must end at a folder boundary, so "/home/alice/Doc" does
    // not hold "/home/alice/Documents/a.pdf".
    for (const Row& row : {Row{"/home/alice/.ssh/id", "~/.ssh", true}, Row{"~/.ssh/id", "/home/alice/.ssh", true},
                           Row{"/home/alice/Documents/a.pdf", "/home/alice/Doc", false},
                           Row{"/home/alice/Doc/a.pdf", "/home/alice/Doc/", true},
                           Row{"/home/alice/doc", "/home/alice/Doc", true}, Row{"/home/alice", "~", true},
                           Row{"/home/alice2/x", "~", false}, Row{"/srv/.ssh/id", "~/.ssh", false}}) {
        AssessmentContext c;
        c.event = event(K::fileRead, row.target);
        c.sensitiveZones = {zone(row.zone, SensitiveZone::Category::credentials)};
        // The match is read from the preview's text: no null member means a zone was found. The
        // search includes the spacing and the comma before rules_count, so a change of layout
        // would make every row look matched.
        const bool matched =
            engine(true, true).payloadPreview(c).find("\"sensitive_zone_matched\": null,") == std::string::npos;
        EXPECT_EQ(matched, row.matched) << row.target << " in " << row.zone;
    }
}

TEST_F(RemotePayloadPreviewTest, DetailsAreAnonymizedLikeTheTarget) {
    AssessmentContext c;
    c.event = event(K::fileRead, "/home/alice/.ssh/id_rsa");
    // Paths inside a sentence are each rewritten in place and the words between them kept.
    // "/home/alice2" only begins like the home folder and must stay.
    c.event.details = "copie de /home/alice/.ssh/id_rsa et ~/Fiscal/2024 vers /home/alice2/x";
    const auto anonymized = nlohmann::json::parse(engine(true, false).payloadPreview(c));
    EXPECT_EQ(anonymized["event"]["details"],
              "copie de <USER>/<CAT:credentials>/id_rsa et <USER>/<CAT:financial>/2024 vers /home/alice2/x");
    const auto plain = nlohmann::json::parse(engine(false, false).payloadPreview(c));
    EXPECT_EQ(plain["event"]["details"], *c.event.details);
}

}  // namespace
}  // namespace quorrin
