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

using Dict = PlistValue::Dictionary;

const Logger& logger() {
    static const Logger instance("fr.quorrin.app", "xpc.mapper");
    return instance;
}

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
        for (const auto& [kind, raw] : RawValues<ActivityEvent::Kind>::table) t.emplace(raw, kind);
        return t;
    }();
    return table;
}

const std::unordered_map<std::string_view, DSStatusKind>& severityMap() {
    static const std::unordered_map<std::string_view, DSStatusKind> table{
        {"critical", DSStatusKind::critical}, {"warning", DSStatusKind::warning}, {"success", DSStatusKind::success},
        {"info", DSStatusKind::info},         {"neutral", DSStatusKind::neutral},
    };
    return table;
}

const PlistValue* entry(const Dict& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

const std::string* text(const Dict& d, const char* key) {
    auto* v = entry(d, key);
    return v ? v->string() : nullptr;
}

// The dictionaries of an array, or nothing when the value is not an array or one of its
// elements is not a dictionary.
std::optional<std::vector<const Dict*>> dictionaries(const PlistValue* value) {
    if (!value || !value->array()) return std::nullopt;
    std::vector<const Dict*> out;
    out.reserve(value->array()->size());
    for (const auto& element : *value->array()) {
        auto* d = element.dictionary();
        if (!d) return std::nullopt;
        out.push_back(d);
    }
    return out;
}

// The texts of an array, or empty when it is not an array of texts only.
std::vector<std::string> texts(const PlistValue* value) {
    if (!value || !value->array()) return {};
    std::vector<std::string> out;
    for (const auto& element : *value->array()) {
        if (!element.string()) return {};
        out.push_back(*element.string());
    }
    return out;
}

std::optional<std::int64_t> integer(const PlistValue* value) {
    if (!value) return std::nullopt;
    if (auto i = value->int64()) return *i;
    if (auto d = value->real(); d && std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18)
        return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

std::optional<bool> boolean(const PlistValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolean()) return *b;
    if (auto n = value->number()) return *n != 0;
    return std::nullopt;
}

template <typename E>
E rawOr(const std::string& raw, E fallback) {
    return fromRawValue<E>(std::string_view(raw)).value_or(fallback);
}

bool isOfficialConfigPath(std::string_view path) {
    return path.find("/ant.dir.ant.anthropic.") != std::string_view::npos ||
           path.find("/ant.dir.gh.anthropic.") != std::string_view::npos;
}

}  // namespace

std::vector<AIApp> AIAppRecordMapper::aiApps(const PlistValue* value, std::optional<double> now) {
    if (!value) return {};
    auto records = dictionaries(value);
    if (!records) {
        logger().error("[mapper] aiApps absent ou pas un NSArray<NSDictionary>");
        return {};
    }
    const double at = now ? *now : Clock::live().wallNow();
    std::vector<AIApp> apps;
    apps.reserve(records->size());
    for (const Dict* d : *records)
        if (auto app = mapAIApp(*d, at)) apps.push_back(std::move(*app));
    return apps;
}

std::optional<AIApp> AIAppRecordMapper::mapAIApp(const Dict& d, double now) {
    const std::string* required[8];
    const char* keys[8] = {"bundleIdentifier", "name",       "vendor",              "kindRaw",
                           "categoryRaw",      "iconSymbol", "defaultRiskLevelRaw", "detectionMethodRaw"};
    for (int i = 0; i < 8; ++i) {
        required[i] = text(d, keys[i]);
        if (!required[i]) {
            logger().error("[mapper] AIApp ignorée: champs obligatoires manquants");
            return std::nullopt;
        }
    }
    AIApp app;
    app.bundleIdentifier = *required[0];
    app.name = *required[1];
    app.vendor = *required[2];
    app.kind = rawOr(*required[3], AIApp::Kind::desktopApp);
    app.category = rawOr(*required[4], AIApp::Category::productivity);
    app.iconSymbol = *required[5];
    app.riskLevel = rawOr(*required[6], AIApp::RiskLevel::medium);
    app.detectionMethod = rawOr(*required[7], AIApp::DetectionMethod::bundleIdMatch);
    const std::string* version = text(d, "version");
    app.version = version ? *version : "—";
    app.isRunning = boolean(entry(d, "isRunning")).value_or(false);
    if (const std::string* path = text(d, "detectedAtPath")) app.detectedAtPath = *path;
    app.installedAt = now;
    app.isHidden = app.category == AIApp::Category::hiddenIntegration;
    if (auto servers = dictionaries(entry(d, "mcpServers")))
        for (const Dict* s : *servers)
            if (auto server = mapMCPServer(*s, app.kind, now)) app.mcpServers.push_back(std::move(*server));
    if (auto extensions = dictionaries(entry(d, "browserExtensions")))
        for (const Dict* e : *extensions)
            if (auto extension = mapBrowserExtension(*e)) app.browserExtensions.push_back(std::move(*extension));
    if (auto permissions = dictionaries(entry(d, "tccPermissions")))
        for (const Dict* p : *permissions)
            if (auto permission = mapTCCPermission(*p)) app.permissions.push_back(*permission);
    return app;
}

std::optional<MCPServer> AIAppRecordMapper::mapMCPServer(const Dict& d, AIApp::Kind hostKind, double now) {
    const std::string* name = text(d, "name");
    if (!name) return std::nullopt;
    MCPServer server;
    server.id = UUID::random();
    server.name = *name;
    const std::string* transport = text(d, "transportRaw");
    server.transport = rawOr(transport ? *transport : std::string("stdio (local)"), MCPServer::Transport::stdio);
    if (const std::string* url = text(d, "url")) {
        server.url = *url;
    } else if (const std::string* command = text(d, "command"); command && !command->empty()) {
        server.url = "stdio://" + *command;
        const auto args = texts(entry(d, "args"));
        if (!args.empty()) {
            server.url += ' ';
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (i) server.url += ' ';
                server.url += args[i];
            }
        }
    } else {
        server.url = "(inconnu)";
    }
    const std::string* configPath = text(d, "sourceConfigPath");
    if (configPath) server.sourceFile = *configPath;
    server.isOfficial = configPath && isOfficialConfigPath(*configPath);
    server.trust = server.isOfficial ? MCPServer::Trust::announcedOrigin : MCPServer::Trust::unverified;
    server.lastSeen = now;
    server.host = hostKind;
    return server;
}

std::optional<BrowserExtension> AIAppRecordMapper::mapBrowserExtension(const Dict& d) {
    const std::string* name = text(d, "name");
    const std::string* browser = text(d, "browserDisplayName");
    if (!name || !browser) return std::nullopt;
    BrowserExtension extension{UUID::random(), *name, *browser, true, texts(entry(d, "permissions")), {}, {}, {}};
    extension.hostPermissions = texts(entry(d, "hostPermissions"));
    extension.profiles = texts(entry(d, "profiles"));
    if (const std::string* version = text(d, "version")) extension.version = *version;
    return extension;
}

std::optional<TCCPermission> AIAppRecordMapper::mapTCCPermission(const Dict& d) {
    const std::string* service = text(d, "service");
    if (!service) return std::nullopt;
    auto found = tccServiceMap().find(*service);
    if (found == tccServiceMap().end()) return std::nullopt;
    auto auth = integer(entry(d, "authValueRaw"));
    if (!auth) return std::nullopt;
    TCCPermission permission;
    permission.id = UUID::random();
    permission.service = found->second;
    permission.granted = *auth > 1;
    if (auto* modified = entry(d, "lastModifiedEpoch"); modified && !modified->boolean())
        permission.grantedAt = modified->number();
    return permission;
}

std::vector<ActivityEvent> AIAppRecordMapper::activityEvents(const PlistValue* value) {
    auto records = dictionaries(value);
    if (!records) return {};
    std::vector<ActivityEvent> events;
    events.reserve(records->size());
    for (const Dict* d : *records)
        if (auto event = mapActivityEvent(*d)) events.push_back(std::move(*event));
    std::vector<std::string> keys;
    keys.reserve(events.size());
    for (const auto& e : events) keys.push_back(e.identityKey());
    const auto numbers = EventIdentity::occurrences(keys);
    for (std::size_t i = 0; i < events.size(); ++i) events[i].occurrence = numbers[i];
    return events;
}

std::optional<ActivityEvent> AIAppRecordMapper::mapActivityEvent(const Dict& d) {
    auto* time = entry(d, "timestampEpoch");
    std::optional<double> timestamp = time && !time->boolean() ? time->number() : std::nullopt;
    const std::string* appName = text(d, "appName");
    const std::string* icon = text(d, "appIconSymbol");
    const std::string* kind = text(d, "kindRaw");
    const std::string* target = text(d, "target");
    const std::string* severity = text(d, "severityRaw");
    if (!timestamp || !appName || !icon || !kind || !target || !severity) return std::nullopt;
    // A time whose millisecond count is not a finite signed 64-bit number has no identity.
    const double ms = std::round(*timestamp * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2233720368547758e18) return std::nullopt;

    ActivityEvent event;
    event.timestamp = *timestamp;
    event.appName = *appName;
    event.origin = ActivityEventRecord::originOf(text(d, "origin"), *appName);
    event.appIcon = *icon;
    auto k = activityKindMap().find(*kind);
    event.kind = k == activityKindMap().end() ? ActivityEvent::Kind::processExec : k->second;
    event.target = *target;
    auto s = severityMap().find(*severity);
    event.severity = s == severityMap().end() ? DSStatusKind::info : s->second;
    // What happened, as fields: the words are made here, in the interface's language. Records
    // journaled before carry a French sentence instead, put in that language by its pieces.
    if (const PlistValue* facts = entry(d, "facts")) event.facts = ActivityFacts::from(*facts);
    if (event.facts) {
        event.details = Localized::eventDetails(*event.facts, event.appDisplayName(), event.target);
        event.blocked = event.facts->refused();
    } else if (const std::string* details = text(d, "details")) {
        event.details = Localized::daemonDetails(*details);
        event.blocked = details->starts_with(ActivityEvent::blockedDetailsPrefix);
    }
    return event;
}

}  // namespace quorrin
