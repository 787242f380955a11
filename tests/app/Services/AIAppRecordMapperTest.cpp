// Mapping the daemon's "aiApps" and "events" lists to the app's models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/Core/AIToolCatalog.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Models/AIApp.hpp"
#include "app/Services/AIAppRecordMapper.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {
namespace {

using Dict = PlistValue::Dictionary;
using Array = PlistValue::Array;

// A record holding the texts the mapper asks of an app, so a test breaks or alters one key at a
// time. It leaves out optional keys such as version, isRunning and mcpServers, so their fallbacks
// show unless a test sets them. The bundle identifier is the same in each record; only name and
// kind tell the ids apart.
Dict appRecord(std::string name = "Claude", std::string kind = "App native") {
    return Dict{{"bundleIdentifier", PlistValue("com.anthropic.claude")},
                {"name", PlistValue(name)},
                {"vendor", PlistValue("Anthropic")},
                {"kindRaw", PlistValue(kind)},
                {"categoryRaw", PlistValue("Chatbot conversationnel")},
                {"iconSymbol", PlistValue("sparkles")},
                {"defaultRiskLevelRaw", PlistValue("Élevé")},
                {"detectionMethodRaw", PlistValue("Bundle ID connu")}};
}

// Time is in seconds, as a double. There is no "details" key, so an event built from this alone
// has empty details and is not blocked.
Dict eventRecord(double time, std::string kind = "Lecture fichier", std::string severity = "warning") {
    return Dict{{"timestampEpoch", PlistValue(time)},     {"appName", PlistValue("Claude")},
                {"appIconSymbol", PlistValue("sparkles")}, {"bundleIdentifier", PlistValue("x")},
                {"kindRaw", PlistValue(kind)},             {"target", PlistValue("/Users/me/a.txt")},
                {"severityRaw", PlistValue(severity)}};
}

// Mapper log lines written while the object lives.
struct MapperLog {
    std::vector<std::string> lines;
    // The observer captures this, so the object must stay where it was built while it is
    // registered. The destructor body clears the observer before lines is destroyed, so no later
    // log entry can write into a dead vector.
    MapperLog() {
        LogSink::setObserver([this](const LogEntry& e) {
            // Entries of other categories are skipped, because the tests compare the whole vector
            // and one unrelated line would fail them.
            if (e.category == "xpc.mapper") lines.push_back(e.message);
        });
    }
    ~MapperLog() { LogSink::setObserver({}); }
};

TEST(AIAppRecordMapper, AppsRequireTheirTextsAndTakeFallbacks) {
    MapperLog log;
    // Null and a value of the wrong type both give an empty list, but only the wrong type is
    // logged. Null comes first so that the check for an empty log still means something.
    EXPECT_TRUE(AIAppRecordMapper::aiApps(nullptr).empty());
    EXPECT_TRUE(log.lines.empty());
    const PlistValue notAList(Dict{});
    EXPECT_TRUE(AIAppRecordMapper::aiApps(&notAList).empty());
    EXPECT_EQ(log.lines, std::vector<std::string>{"[mapper] aiApps absent ou pas un NSArray<NSDictionary>"});
    // Dropped records are counted from zero below, without the line logged for the dictionary
    // above.
    log.lines.clear();

    Dict noIcon = appRecord("Sans icône");
    noIcon.erase("iconSymbol");
    // Shares its unknown kind, category and risk texts with the fallback record below. What gets
    // this one dropped is the number under detectionMethodRaw: a required key must hold a text,
    // while a text that is not recognised is accepted and replaced.
    Dict odd = appRecord("Étrange", "Robot");
    odd["categoryRaw"] = PlistValue("Intégration IA cachée");
    odd["defaultRiskLevelRaw"] = PlistValue("?");
    odd["detectionMethodRaw"] = PlistValue(3);  // not a text: left out
    Dict fallback = appRecord("Repli", "Robot");
    fallback["categoryRaw"] = PlistValue("Intégration IA cachée");
    fallback["defaultRiskLevelRaw"] = PlistValue("?");
    fallback["detectionMethodRaw"] = PlistValue("?");
    fallback["isRunning"] = PlistValue(true);
    fallback["mcpServers"] = PlistValue(Array{PlistValue(Dict{{"name", PlistValue("fs")}})});
    Dict full = appRecord();
    full["version"] = PlistValue("1.2");

    // The dropped records stand at positions 0 and 2, so the result also shows that the kept ones
    // close up in list order: full becomes apps[0] and fallback becomes apps[1].
    const PlistValue list(Array{PlistValue(noIcon), PlistValue(full), PlistValue(odd), PlistValue(fallback)});
    auto apps = AIAppRecordMapper::aiApps(&list, 42.0);
    // One identical line for each dropped record, two in all. The parentheses choose the
    // count-and-value constructor of the vector.
    EXPECT_EQ(log.lines, std::vector<std::string>(2, "[mapper] AIApp ignorée: champs obligatoires manquants"));
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, "Claude");
    EXPECT_EQ(apps[0].version, "1.2");
    EXPECT_EQ(apps[0].kind, AIApp::Kind::desktopApp);
    EXPECT_EQ(apps[0].category, AIApp::Category::chatbot);
    EXPECT_EQ(apps[0].riskLevel, AIApp::RiskLevel::high);
    EXPECT_FALSE(apps[0].isHidden);
    EXPECT_FALSE(apps[0].isRunning);
    // The record carries no date, so installedAt takes the time passed as second argument to
    // aiApps.
    EXPECT_EQ(apps[0].installedAt, 42.0);

    const AIApp& f = apps[1];
    EXPECT_EQ(f.version, "—");
    EXPECT_EQ(f.kind, AIApp::Kind::desktopApp);
    // The id joins bundle identifier, kind and name. Its kind is the text of the mapped value,
    // "App native", and not the "Robot" that was received.
    EXPECT_EQ(f.id(), "com.anthropic.claude|App native|Repli");
    EXPECT_TRUE(f.isHidden);
    EXPECT_TRUE(f.isRunning);
    EXPECT_EQ(f.riskLevel, AIApp::RiskLevel::medium);
    EXPECT_EQ(f.detectionMethod, AIApp::DetectionMethod::bundleIdMatch);
    ASSERT_EQ(f.mcpServers.size(), 1u);
    // A server has no host of its own in the record; it takes the app's kind after the fallback
    // has been applied.
    EXPECT_EQ(f.mcpServers[0].host, AIApp::Kind::desktopApp);
}

// The app reads each catalogue row's kind, category and risk as its own values: a text it
// does not know would show the tool under a fallback.
TEST(AIAppRecordMapper, EveryCatalogueRowsKindCategoryAndRiskAreTheApps) {
    for (const auto& row : AIToolCatalog::rows()) {
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
        // bad row along with its identifier and text.
        EXPECT_TRUE(fromRawValue<AIApp::Kind>(row.kind)) << row.identifier << ": " << row.kind;
        EXPECT_TRUE(fromRawValue<AIApp::Category>(row.category)) << row.identifier << ": " << row.category;
        EXPECT_TRUE(fromRawValue<AIApp::RiskLevel>(row.risk)) << row.identifier << ": " << row.risk;
    }
}

TEST(AIAppRecordMapper, ServersExtensionsAndPermissions) {
    // Each server gets the same name, and the entries of extra are added over it, so the
    // differences between the results come from the other keys.
    auto server = [](Dict extra) {
        Dict d{{"name", PlistValue("srv")}};
        for (auto& [k, v] : extra) d[k] = v;
        return PlistValue(d);
    };
    Dict app = appRecord("Code", "Ligne de commande");
    // Five records go in and four come out: the last has a url but no name, and is dropped.
    app["mcpServers"] = PlistValue(Array{
        server({{"command", PlistValue("npx")}}),
        server({{"command", PlistValue("npx")}, {"args", PlistValue(Array{PlistValue("-y"), PlistValue("pkg")})},
                {"transportRaw", PlistValue("SSE")},
                {"sourceConfigPath", PlistValue("/Users/me/Claude Extensions/ant.dir.gh.anthropic.fs/manifest.json")}}),
        server({{"command", PlistValue("")}, {"transportRaw", PlistValue("carrier pigeon")}}),
        server({{"url", PlistValue("https://mcp.example")}, {"command", PlistValue("ignored")},
                {"sourceConfigPath", PlistValue("/Users/me/.cursor/mcp.json")}}),
        PlistValue(Dict{{"url", PlistValue("no name")}}),
    });
    // The second extension has no browserDisplayName and is dropped, which leaves one.
    app["browserExtensions"] = PlistValue(Array{
        PlistValue(Dict{{"name", PlistValue("Helper")}, {"browserDisplayName", PlistValue("Chrome")},
                        {"aiKeywords", PlistValue(Array{PlistValue("gpt")})},
                        {"permissions", PlistValue(Array{PlistValue("tabs"), PlistValue("scripting")})},
                        {"hostPermissions", PlistValue(Array{PlistValue("<all_urls>")})},
                        {"version", PlistValue("2.0.1")}}),
        PlistValue(Dict{{"name", PlistValue("No browser")}}),
    });
    // The authorisation is taken as a PlistValue, not an int, so that a record can carry one of
    // the wrong type.
    auto tcc = [](const char* service, PlistValue auth) {
        return PlistValue(Dict{{"service", PlistValue(service)}, {"authValueRaw", auth}});
    };
    Dict dated{{"service", PlistValue("kTCCServiceCamera")}, {"authValueRaw", PlistValue(2)},
               {"lastModifiedEpoch", PlistValue(1000.5)}};
    // Six records give four permissions. The Bluetooth one is dropped for its service although its
    // value is 2, and the last Camera one because its value is the text "2" and not a number.
    // Value 1 maps to not granted; 2 and 3 map to granted.
    app["tccPermissions"] =
        PlistValue(Array{tcc("kTCCServiceMicrophone", PlistValue(1)), PlistValue(dated),
                         tcc("kTCCServiceListenEvent", PlistValue(3)), tcc("kTCCServicePostEvent", PlistValue(2)),
                         tcc("kTCCServiceBluetoothAlways", PlistValue(2)), tcc("kTCCServiceCamera", PlistValue("2"))});
    const PlistValue list(Array{PlistValue(app)});
    auto apps = AIAppRecordMapper::aiApps(&list, 7.0);
    ASSERT_EQ(apps.size(), 1u);
    const auto& servers = apps[0].mcpServers;
    ASSERT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers[0].url, "stdio://npx");
    EXPECT_EQ(servers[0].transport, MCPServer::Transport::stdio);
    EXPECT_EQ(servers[1].url, "stdio://npx -y pkg");
    EXPECT_EQ(servers[1].transport, MCPServer::Transport::sse);
    // The other servers lack this source path under "Claude Extensions". Even when marked
    // official, the trust level is only announcedOrigin, not a verified one.
    EXPECT_TRUE(servers[1].isOfficial);
    EXPECT_EQ(servers[1].trust, MCPServer::Trust::announcedOrigin);
    // An empty command counts as none, and with no url either the placeholder is shown. The
    // unknown transport text falls back to stdio.
    EXPECT_EQ(servers[2].url, "(inconnu)");
    EXPECT_EQ(servers[2].transport, MCPServer::Transport::stdio);
    // The record has both a url and a command; the url wins.
    EXPECT_EQ(servers[3].url, "https://mcp.example");
    EXPECT_FALSE(servers[3].isOfficial);
    EXPECT_EQ(servers[3].trust, MCPServer::Trust::unverified);
    for (const auto& s : servers) {
        EXPECT_EQ(s.host, AIApp::Kind::cli);
        EXPECT_EQ(s.lastSeen, 7.0);
        EXPECT_TRUE(s.scopes.empty());
    }
    // Name and command are equal in these two, so the id must depend on more than those.
    EXPECT_NE(servers[0].id, servers[1].id);

    ASSERT_EQ(apps[0].browserExtensions.size(), 1u);
    EXPECT_EQ(apps[0].browserExtensions[0].browser, "Chrome");
    EXPECT_TRUE(apps[0].browserExtensions[0].enabled);
    // What it may reach, from its manifest; the keywords that matched are no permission.
    EXPECT_EQ(apps[0].browserExtensions[0].permissions, (std::vector<std::string>{"tabs", "scripting"}));
    EXPECT_EQ(apps[0].browserExtensions[0].hostPermissions, std::vector<std::string>{"<all_urls>"});
    EXPECT_EQ(apps[0].browserExtensions[0].version, "2.0.1");

    const auto& p = apps[0].permissions;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].service, TCCPermission::Service::microphone);
    EXPECT_FALSE(p[0].granted);
    EXPECT_TRUE(p[1].granted);
    EXPECT_EQ(p[1].grantedAt, 1000.5);
    // A missing lastModifiedEpoch leaves grantedAt empty instead of zero, which would read as a
    // real date.
    EXPECT_FALSE(p[0].grantedAt);
    // Two separate services, ListenEvent and PostEvent, map to the same value and stay two
    // entries; they are not merged.
    EXPECT_EQ(p[2].service, TCCPermission::Service::inputMonitoring);
    EXPECT_EQ(p[3].service, TCCPermission::Service::inputMonitoring);
    EXPECT_TRUE(p[2].granted && p[3].granted);
}

// What a Linux scan says of an app: only its configuration found, or seen running; an
// extension named with the browser's profiles that hold it.
TEST(AIAppRecordMapper, ConfigurationFoundSeenRunningAndProfiles) {
    Dict configured = appRecord("Codex");
    configured["detectionMethodRaw"] = PlistValue("Configuration trouvée");
    Dict running = appRecord("Claude Code");
    running["detectionMethodRaw"] = PlistValue("Vu en cours d'exécution");
    running["isRunning"] = PlistValue(true);
    // Keeps the default detection text, "Bundle ID connu", and so stands for the app that counts
    // as installed.
    Dict agent = appRecord("Claude", "Agent navigateur");
    // Same extension name in two browsers: both entries are kept. The second has no profiles key,
    // which gives an empty list and does not drop it.
    agent["browserExtensions"] = PlistValue(Array{
        PlistValue(Dict{{"name", PlistValue("Claude")},
                        {"browserDisplayName", PlistValue("Google Chrome (Flatpak)")},
                        {"profiles", PlistValue(Array{PlistValue("Personne 1"), PlistValue("Travail")})}}),
        PlistValue(Dict{{"name", PlistValue("Claude")}, {"browserDisplayName", PlistValue("Chromium (Snap)")}})});
    const PlistValue list(Array{PlistValue(configured), PlistValue(running), PlistValue(agent)});
    const auto apps = AIAppRecordMapper::aiApps(&list, 0);
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].detectionMethod, AIApp::DetectionMethod::configurationFound);
    EXPECT_TRUE(apps[0].isConfigurationOnly());
    EXPECT_FALSE(apps[0].isFoundInstalled());
    EXPECT_EQ(apps[1].detectionMethod, AIApp::DetectionMethod::seenRunning);
    EXPECT_FALSE(apps[1].isConfigurationOnly());
    // Being seen running is a third state: neither configuration only nor found installed.
    EXPECT_FALSE(apps[1].isFoundInstalled());
    EXPECT_TRUE(apps[2].isFoundInstalled());
    ASSERT_EQ(apps[2].browserExtensions.size(), 2u);
    EXPECT_EQ(apps[2].browserExtensions[0].browser, "Google Chrome (Flatpak)");
    EXPECT_EQ(apps[2].browserExtensions[0].profiles, (std::vector<std::string>{"Personne 1", "Travail"}));
    EXPECT_EQ(apps[2].browserExtensions[1].browser, "Chromium (Snap)");
    EXPECT_TRUE(apps[2].browserExtensions[1].profiles.empty());
}

TEST(AIAppRecordMapper, EventsAreNumberedByIdentityKey) {
    Dict unknownKind = eventRecord(100.0, "Téléportation", "apocalyptic");
    Dict blocked = eventRecord(200.0);
    // The record has no flag for blocking. Apart from its time it differs from a plain event only
    // by this text, so blocked is read from the details.
    blocked["details"] = PlistValue("Accès bloqué (mode Protection) : Claude → /Users/me/a.txt");
    Dict missingTarget = eventRecord(300.0);
    missingTarget.erase("target");
    // The record without a target is dropped, so unknownKind lands at index 2, blocked at 3 and
    // the last one at 4.
    const PlistValue list(Array{PlistValue(eventRecord(1.0002)), PlistValue(eventRecord(1.0001)),
                                PlistValue(missingTarget), PlistValue(unknownKind), PlistValue(blocked),
                                PlistValue(eventRecord(1.0004))});
    auto events = AIAppRecordMapper::activityEvents(&list);
    ASSERT_EQ(events.size(), 5u);
    // 1.0002 s, 1.0001 s and 1.0004 s are all 1000 ms: one key, numbered in list order.
    EXPECT_EQ(events[0].occurrence, 0);
    EXPECT_EQ(events[1].occurrence, 1);
    // The count is kept for each key over the whole list: the events with other keys in between do
    // not restart it.
    EXPECT_EQ(events[4].occurrence, 2);
    EXPECT_EQ(events[0].id(), "1000|Claude|Lecture fichier|/Users/me/a.txt|0");
    EXPECT_EQ(events[1].id(), "1000|Claude|Lecture fichier|/Users/me/a.txt|1");
    EXPECT_EQ(events[0].severity, DSStatusKind::warning);
    EXPECT_FALSE(events[0].details);
    EXPECT_FALSE(events[0].blocked);

    EXPECT_EQ(events[2].kind, ActivityEvent::Kind::processExec);
    EXPECT_EQ(events[2].severity, DSStatusKind::info);
    // 100.0 s gives 100000 ms. The key uses the text of the fallback kind, not the received
    // "Téléportation".
    EXPECT_EQ(events[2].identityKey(), "100000|Claude|Exécution process|/Users/me/a.txt");

    EXPECT_TRUE(events[3].blocked);
    ASSERT_TRUE(events[3].details);
    EXPECT_TRUE(events[3].isBlockedAccess());

    const PlistValue notAList(PlistValue("x"));
    EXPECT_TRUE(AIAppRecordMapper::activityEvents(&notAList).empty());
    EXPECT_TRUE(AIAppRecordMapper::activityEvents(nullptr).empty());
    // One element that is not a dictionary empties the whole result, even with a valid event
    // beside it. A dictionary lacking a key, as above, costs only itself.
    const PlistValue mixed(Array{PlistValue(eventRecord(5)), PlistValue(3)});
    EXPECT_TRUE(AIAppRecordMapper::activityEvents(&mixed).empty());
}

TEST(AIAppRecordMapper, AnEventTimeWithoutAMillisecondIdentityIsLeftOut) {
    // The identity key needs whole milliseconds. 1e300 s and its negative are far beyond any
    // 64-bit integer and NaN has no integer value, so these events are dropped one by one and the
    // valid 5.0 stays.
    const PlistValue list(Array{PlistValue(eventRecord(1e300)), PlistValue(eventRecord(-1e300)),
                                PlistValue(eventRecord(std::nan(""))), PlistValue(eventRecord(5.0))});
    auto events = AIAppRecordMapper::activityEvents(&list);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].timestamp, 5.0);
}

}  // namespace
}  // namespace quorrin
