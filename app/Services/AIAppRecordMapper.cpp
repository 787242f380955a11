/*
 * Converts property-list records into the app's models: detected AI apps with their servers,
 * browser extensions and permissions, and activity events. Each record is first parsed by its
 * record type, then copied field by field, and an unknown enumeration string is replaced by a
 * fallback instead of costing the record. A record that cannot be parsed drops out alone, but an
 * array with one element that is not a dictionary is refused whole. Events get their occurrence
 * numbers in a second pass, since these are worked out from the keys of the whole batch.
 */
#include "app/Services/AIAppRecordMapper.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/Base/EventIdentity.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

namespace {


const Logger& logger() {
    static const Logger instance("fr.quorrin.app", "xpc.mapper");
    return instance;
}

// Several names can lead to one service: listening to and posting events both become
// inputMonitoring, and both photo names become photos. An app can therefore end up with two
// permissions for the same service.
const std::unordered_map<std::string_view, TCCPermission::Service>& tccServiceMap() {
    using S = TCCPermission::Service;
    static const std::unordered_map<std::string_view, S> table{
        {"kTCCServiceCamera", S::camera},
        {"kTCCServiceMicrophone", S::microphone},
        {"kTCCServiceSystemPolicyAllFiles", S::fullDiskAccess},
        {"kTCCServiceSystemPolicyDesktopFolder", S::desktopFolder},
        {"kTCCServiceSystemPolicyDocumentsFolder", S::documentsFolder},
        {"kTCCServiceSystemPolicyDownloadsFolder", S::downloadsFolder},
        {"kTCCServiceAccessibility", S::accessibility},
        {"kTCCServiceScreenCapture", S::screenRecording},
        {"kTCCServiceListenEvent", S::inputMonitoring},
        {"kTCCServicePostEvent", S::inputMonitoring},
        {"kTCCServiceAppleEvents", S::automation},
        {"kTCCServiceAddressBook", S::contacts},
        {"kTCCServiceCalendar", S::calendar},
        {"kTCCServiceReminders", S::reminders},
        {"kTCCServicePhotos", S::photos},
        {"kTCCServicePhotosAdd", S::photos},
    };
    return table;
}

const std::unordered_map<std::string_view, ActivityEvent::Kind>& activityKindMap() {
    static const std::unordered_map<std::string_view, ActivityEvent::Kind> table = [] {
        std::unordered_map<std::string_view, ActivityEvent::Kind> t;
        // Filled from the raw-value table, so a kind added there is recognised here without a
        // second list to maintain.
        for (const auto& [kind, raw] : RawValues<ActivityEvent::Kind>::table) t.emplace(raw, kind);
        return t;
    }();
    return table;
}

// The words are matched exactly, case included; mapActivityEvent turns any other word into info.
const std::unordered_map<std::string_view, DSStatusKind>& severityMap() {
    static const std::unordered_map<std::string_view, DSStatusKind> table{
        {"critical", DSStatusKind::critical}, {"warning", DSStatusKind::warning}, {"success", DSStatusKind::success},
        {"info", DSStatusKind::info},         {"neutral", DSStatusKind::neutral},
    };
    return table;
}

// The dictionaries of an array, or nothing when the value is not an array or one of its
// elements is not a dictionary.
const PlistValue::Array* dictionaries(const PlistValue* value) {
    if (!value || !value->array()) return nullptr;
    for (const auto& element : *value->array())
        if (!element.isDictionary()) return nullptr;
    // Points into the caller's value, so it is usable only as long as that lives. An empty array
    // gives a valid pointer to no elements, not null.
    return value->array();
}

template <typename E>
E rawOr(const std::string& raw, E fallback) {
    return fromRawValue<E>(std::string_view(raw)).value_or(fallback);
}

// Looks only at the text of the path. The leading slash ties the prefix to the start of a folder
// or file name: "/x/ant.dir.gh.anthropic.files/manifest.json" matches,
// "/x/my-ant.dir.gh.anthropic.files" does not.
bool isOfficialConfigPath(std::string_view path) {
    return path.find("/ant.dir.ant.anthropic.") != std::string_view::npos ||
           path.find("/ant.dir.gh.anthropic.") != std::string_view::npos;
}

}  // namespace

std::vector<AIApp> AIAppRecordMapper::aiApps(const PlistValue* value, std::optional<double> now) {
    // No value at all gives an empty list silently; a value of the wrong shape is logged below.
    if (!value) return {};
    const auto* records = dictionaries(value);
    if (!records) {
        logger().error("[mapper] aiApps absent ou pas un NSArray<NSDictionary>");
        return {};
    }
    // Read once for the batch, so all its apps and servers carry the same time.
    const double at = now ? *now : Clock::live().wallNow();
    std::vector<AIApp> apps;
    apps.reserve(records->size());
    for (const PlistValue& d : *records)
        if (auto app = mapAIApp(d, at)) apps.push_back(std::move(*app));
    return apps;
}

std::optional<AIApp> AIAppRecordMapper::mapAIApp(const PlistValue& d, double now) {
    const auto record = AIAppRecord::from(d);
    if (!record) {
        logger().error("[mapper] AIApp ignorée: champs obligatoires manquants");
        return std::nullopt;
    }
    const AIAppSignature& signature = record->signature;
    AIApp app;
    app.bundleIdentifier = signature.bundleIdentifier;
    app.name = signature.name;
    app.vendor = signature.vendor;
    // An unknown string takes the fallback given here, so a kind or category this build does not
    // know still yields an app.
    app.kind = rawOr(signature.kindRaw, AIApp::Kind::desktopApp);
    app.category = rawOr(signature.categoryRaw, AIApp::Category::productivity);
    app.iconSymbol = signature.iconSymbol;
    app.riskLevel = rawOr(signature.defaultRiskLevelRaw, AIApp::RiskLevel::medium);
    app.detectionMethod = rawOr(record->detectionMethodRaw, AIApp::DetectionMethod::bundleIdMatch);
    app.version = record->version.value_or("—");
    app.isRunning = record->isRunning;
    if (record->detectedAtPath) app.detectedAtPath = *record->detectedAtPath;
    app.installedAt = now;
    // Has to follow the category. An unknown category has already become productivity by now, so
    // such an app is not hidden.
    app.isHidden = app.category == AIApp::Category::hiddenIntegration;
    // Passes app.kind after its fallback, so the kind must be set before this loop.
    for (const auto& server : record->mcpServers) app.mcpServers.push_back(mapMCPServer(server, app.kind, now));
    for (const auto& extension : record->browserExtensions)
        app.browserExtensions.push_back(mapBrowserExtension(extension));
    // Grants for services missing from the map are left out, whereas servers and extensions are
    // carried over one for one.
    for (const auto& grant : record->tccPermissions)
        if (auto permission = mapTCCPermission(grant)) app.permissions.push_back(*permission);
    return app;
}

MCPServer AIAppRecordMapper::mapMCPServer(const MCPServerRecord& record, AIApp::Kind hostKind, double now) {
    MCPServer server;
    // Drawn anew at each mapping, so it cannot be used to recognise the same server in a later
    // batch.
    server.id = UUID::random();
    server.name = record.name;
    server.transport = rawOr(record.transportRaw, MCPServer::Transport::stdio);
    if (record.url) {
        server.url = *record.url;
    } else if (record.command && !record.command->empty()) {
        server.url = "stdio://" + *record.command;
        for (const auto& argument : record.args) server.url += ' ' + argument;
    } else {
        server.url = "(inconnu)";
    }
    server.sourceFile = record.sourceConfigPath;
    server.isOfficial = isOfficialConfigPath(record.sourceConfigPath);
    server.trust = server.isOfficial ? MCPServer::Trust::announcedOrigin : MCPServer::Trust::unverified;
    server.lastSeen = now;
    server.host = hostKind;
    return server;
}

BrowserExtension AIAppRecordMapper::mapBrowserExtension(const BrowserExtensionRecord& record) {
    // The values are matched to the members of BrowserExtension by position, so reordering that
    // struct changes what this line sets.
    BrowserExtension extension{UUID::random(), record.name, record.browserDisplayName, true, record.permissions, {}, {}, {}};
    extension.hostPermissions = record.hostPermissions;
    extension.profiles = record.profiles;
    if (record.version) extension.version = *record.version;
    return extension;
}

// Gives nothing for a service that is not in the map; a known service gives an entry even when
// access was refused.
std::optional<TCCPermission> AIAppRecordMapper::mapTCCPermission(const TCCRecord& record) {
    auto found = tccServiceMap().find(record.service);
    if (found == tccServiceMap().end()) return std::nullopt;
    TCCPermission permission;
    permission.id = UUID::random();
    permission.service = found->second;
    permission.granted = record.isGranted();
    permission.grantedAt = record.lastModifiedEpoch;
    return permission;
}

std::vector<ActivityEvent> AIAppRecordMapper::activityEvents(const PlistValue* value) {
    const auto* records = dictionaries(value);
    // Null and a value of the wrong shape both end here, without a log entry.
    if (!records) return {};
    std::vector<ActivityEvent> events;
    events.reserve(records->size());
    for (const PlistValue& d : *records)
        if (auto event = mapActivityEvent(d)) events.push_back(std::move(*event));
    // Built once the failed records are gone, so index i means the same event in the events, the
    // keys and the numbers.
    std::vector<std::string> keys;
    keys.reserve(events.size());
    for (const auto& e : events) keys.push_back(e.identityKey());
    const auto numbers = EventIdentity::occurrences(keys);
    for (std::size_t i = 0; i < events.size(); ++i) events[i].occurrence = numbers[i];
    return events;
}

std::optional<ActivityEvent> AIAppRecordMapper::mapActivityEvent(const PlistValue& d) {
    const auto record = ActivityEventRecord::from(d);
    if (!record) return std::nullopt;
    // A time whose millisecond count is not a finite signed 64-bit number has no identity.
    const double ms = std::round(record->timestamp * 1000.0);
    // The limit is 2^63, the first double past the signed range. NaN and infinity are caught by
    // the first test.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2233720368547758e18) return std::nullopt;

    ActivityEvent event;
    // Keeps the seconds unrounded; the millisecond value served only the check above.
    event.timestamp = record->timestamp;
    event.appName = record->appName;
    event.origin = record->origin;
    event.appIcon = record->appIconSymbol;
    auto k = activityKindMap().find(record->kindRaw);
    // An unknown kind is shown as processExec, and the event is kept.
    event.kind = k == activityKindMap().end() ? ActivityEvent::Kind::processExec : k->second;
    event.target = record->target;
    auto s = severityMap().find(record->severityRaw);
    event.severity = s == severityMap().end() ? DSStatusKind::info : s->second;
    // What happened, as fields: the words are made here, in the interface's language. Records
    // journaled before carry a French sentence instead, put in that language by its pieces.
    event.facts = record->facts;
    // Needs the app name, origin and target in place, because the sentence is built from the event
    // itself. Facts win when a record carries both facts and a sentence; with neither, details and
    // blocked keep their initial values.
    if (event.facts) {
        event.details = Localized::eventDetails(*event.facts, event.appDisplayName(), event.target);
        event.blocked = event.facts->refused();
    } else if (record->details) {
        event.details = Localized::daemonDetails(*record->details);
        // Tests the sentence as journaled, not event.details, which may by now be in another
        // language and no longer begin with the prefix.
        event.blocked = record->details->starts_with(ActivityEvent::blockedDetailsPrefix);
    }
    return event;
}

}  // namespace quorrin
