/*
 * Supplies the demonstration lists: apps, activity events, sensitive zones, alerts and rules. Each
 * public function builds its list at the first call through a builder in the anonymous namespace,
 * keeps it in a local static and hands out the same reference from then on. Dates are counted back
 * from the moment of building, so the data looks recent but does not move while the program runs.
 * Entries refer to one another by app name and by equal ages, not by identifier, so a change to a
 * name or an age may have to be repeated in several lists. Building the events also builds the
 * apps, whose icons they reuse.
 */
#include "app/MockData/MockData.hpp"

#include <chrono>
#include <map>

#include "app/Models/LocalCalendar.hpp"

namespace quorrin {

namespace {

using Kind = AIApp::Kind;
using Category = AIApp::Category;
using Risk = AIApp::RiskLevel;
using Method = AIApp::DetectionMethod;
using Service = TCCPermission::Service;
using EventKind = ActivityEvent::Kind;
using S = DSStatusKind;

constexpr const char* kClaudeIcon = "sparkles";

// Dates before the moment a list is built, by the current calendar.
struct Dates {
    // Read once when the struct is created, in seconds since the Unix epoch. A builder makes one
    // Dates and derives all its times from it, so the entries of a list share one reference
    // moment.
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    // Days go through the calendar while hours are a fixed 3600 seconds: daysAgo(1, 8) steps back
    // one calendar day, then 28800 seconds, so it need not equal hoursAgo(32).
    double daysAgo(int days, int hours = 0) const { return LocalCalendar::addingDays(now, -days) - hours * 3600.0; }
    // hoursAgo(1, 12) is 3600 + 720 = 4320 seconds back, the same age as minutesAgo(72).
    double hoursAgo(int hours, int minutes = 0) const { return now - hours * 3600.0 - minutes * 60.0; }
    double minutesAgo(int minutes) const { return now - minutes * 60.0; }
};

// The presence of a date decides the grant: a date gives a granted permission, nullopt one that is
// listed but not granted. A granted permission with an unknown date cannot be made with this
// helper.
TCCPermission permission(Service service, std::optional<double> grantedAt) {
    return TCCPermission{UUID::random(), service, grantedAt.has_value(), grantedAt};
}

MCPServer server(std::string name, std::string url, MCPServer::Transport transport, std::vector<std::string> scopes,
                 double lastSeen, bool official, Kind host, MCPServer::Trust trust) {
    // Fills the fields by position, so the arguments must follow the order of the struct's
    // declaration. The identifier is random and differs from run to run, so nothing saved should
    // refer to it.
    return MCPServer{UUID::random(), std::move(name), std::move(url), transport, std::move(scopes),
                     lastSeen,       official,        host,           trust,     {}};
}

AIApp app(std::string name, std::string vendor, std::string bundle, Kind kind, Category category, std::string version,
          double installedAt, bool running, std::string icon, Risk risk, Method method) {
    AIApp a;
    a.name = std::move(name);
    a.vendor = std::move(vendor);
    a.bundleIdentifier = std::move(bundle);
    a.kind = kind;
    a.category = category;
    a.version = std::move(version);
    a.installedAt = installedAt;
    a.isRunning = running;
    a.iconSymbol = std::move(icon);
    a.riskLevel = risk;
    a.detectionMethod = method;
    // Derived rather than passed, so the flag and the category cannot disagree: an app is hidden
    // exactly when it is filed under hiddenIntegration, as the last two entries of buildApps are.
    a.isHidden = category == Category::hiddenIntegration;
    return a;
}

// Apps with permissions, servers or extensions are completed in a local first and then moved into
// the list; the others are pushed directly. The names serve as keys for the events' icons, so they
// have to be unique and spelled the same way in the events.
std::vector<AIApp> buildApps() {
    const Dates d;
    using T = MCPServer::Transport;
    using Trust = MCPServer::Trust;
    std::vector<AIApp> apps;

    auto claude = app("Claude", "Anthropic", "com.anthropic.claudefordesktop", Kind::desktopApp, Category::chatbot,
                      "1.4.2", d.daysAgo(42), true, kClaudeIcon, Risk::medium, Method::bundleIdMatch);
    // No grant in this list is older than its app's installation: here 42 days at the earliest,
    // and 30 for automation. The last permission has no date and so counts as not granted.
    claude.permissions = {permission(Service::documentsFolder, d.daysAgo(42)),
                          permission(Service::downloadsFolder, d.daysAgo(42)),
                          permission(Service::automation, d.daysAgo(30)),
                          permission(Service::accessibility, std::nullopt)};
    // The host argument repeats the kind of the app that owns the server. The third entry is the
    // unofficial, unverified one that an alert and a warning event refer to.
    claude.mcpServers = {
        server("Filesystem", "stdio://npx -y @modelcontextprotocol/server-filesystem", T::stdio,
               {"~/Documents", "~/Desktop"}, d.hoursAgo(1), true, Kind::desktopApp, Trust::announcedOrigin),
        server("GitHub", "stdio://npx -y @modelcontextprotocol/server-github", T::stdio, {"repo", "user"},
               d.hoursAgo(3), true, Kind::desktopApp, Trust::announcedOrigin),
        server("Brave Search", "stdio://npx -y @modelcontextprotocol/server-brave-search", T::stdio, {"search"},
               d.daysAgo(2), false, Kind::desktopApp, Trust::unverified),
    };
    apps.push_back(std::move(claude));

    auto chatgpt = app("ChatGPT", "OpenAI", "com.openai.chat", Kind::desktopApp, Category::chatbot, "1.2024.305",
                       d.daysAgo(89), true, "bubble.left.and.bubble.right.fill", Risk::high, Method::bundleIdMatch);
    // The screen recording grant is 12 days old, and an alert repeats that age both as its date
    // and in the words of its body; change the three together.
    chatgpt.permissions = {permission(Service::documentsFolder, d.daysAgo(89)),
                           permission(Service::accessibility, d.daysAgo(60)),
                           permission(Service::screenRecording, d.daysAgo(12))};
    apps.push_back(std::move(chatgpt));

    // The version is free text and not always a number, here a note on how the service is reached,
    // so it must not be parsed or compared as one.
    apps.push_back(app("Gemini", "Google", "com.google.gemini", Kind::browserBased, Category::chatbot,
                       "Web · accédé depuis Chrome", d.daysAgo(30), false, "diamond.fill", Risk::medium,
                       Method::networkBehavior));
    apps.push_back(app("Mistral Le Chat", "Mistral AI", "fr.mistral.lechat.web", Kind::browserBased, Category::chatbot,
                       "Web", d.daysAgo(18), false, "wind", Risk::low, Method::networkBehavior));

    auto perplexity = app("Perplexity", "Perplexity AI", "ai.perplexity.app", Kind::desktopApp, Category::chatbot,
                          "1.8.0", d.daysAgo(25), false, "magnifyingglass.circle", Risk::low, Method::bundleIdMatch);
    perplexity.permissions = {permission(Service::documentsFolder, std::nullopt)};
    apps.push_back(std::move(perplexity));

    auto atlas = app("ChatGPT Atlas", "OpenAI", "com.openai.atlas", Kind::browserAgent, Category::browserAgent, "0.9.1",
                     d.daysAgo(14), false, "cursorarrow.rays", Risk::high, Method::bundleIdMatch);
    atlas.permissions = {permission(Service::fullDiskAccess, std::nullopt),
                         permission(Service::accessibility, d.daysAgo(14)),
                         permission(Service::screenRecording, d.daysAgo(14)),
                         permission(Service::automation, d.daysAgo(14))};
    apps.push_back(std::move(atlas));

    auto comet = app("Comet (Perplexity)", "Perplexity AI", "ai.perplexity.comet", Kind::browserAgent,
                     Category::browserAgent, "0.2.4", d.daysAgo(6), false, "asterisk", Risk::high, Method::pathScan);
    comet.permissions = {permission(Service::accessibility, d.daysAgo(6))};
    apps.push_back(std::move(comet));

    // The single app with critical risk. Its name is also cited by the alert on the SSH keys and
    // by the rule on executable files.
    auto codex = app("Codex", "OpenAI", "com.openai.codex.cli", Kind::cli, Category::codeAssistant, "0.3.0",
                     d.daysAgo(7), true, "terminal.fill", Risk::critical, Method::pathScan);
    codex.permissions = {permission(Service::documentsFolder, d.daysAgo(7))};
    codex.mcpServers = {server("Local Shell", "stdio://codex-shell", T::stdio, {"exec", "fs"}, d.hoursAgo(2), true,
                               Kind::cli, Trust::announcedOrigin)};
    apps.push_back(std::move(codex));

    auto cursor = app("Cursor", "Anysphere", "com.todesktop.230313mzl4w4u92", Kind::ide, Category::codeAssistant,
                      "0.42.3", d.daysAgo(56), true, "chevron.left.forwardslash.chevron.right", Risk::high,
                      Method::pathScan);
    cursor.permissions = {permission(Service::documentsFolder, d.daysAgo(56)),
                          permission(Service::downloadsFolder, d.daysAgo(56)),
                          permission(Service::accessibility, d.daysAgo(30))};
    // The first name carries the app in brackets to differ from the other filesystem server, which
    // is started by the same command. The second server is the one entry reached over http instead
    // of stdio.
    cursor.mcpServers = {
        server("Filesystem (Cursor)", "stdio://npx -y @modelcontextprotocol/server-filesystem", T::stdio,
               {"~/Developer"}, d.hoursAgo(1), true, Kind::ide, Trust::announcedOrigin),
        server("WordPress Local", "http://localhost:8888/mcp", T::http, {"read", "write"}, d.hoursAgo(4), false,
               Kind::ide, Trust::unverified),
    };
    apps.push_back(std::move(cursor));

    apps.push_back(app("GitHub Copilot", "GitHub / Microsoft", "com.github.copilot", Kind::ide, Category::codeAssistant,
                       "Extension VS Code v1.218", d.daysAgo(180), false, "applescript", Risk::medium,
                       Method::pathScan));

    auto intelligence = app("Apple Intelligence", "Apple", "com.apple.intelligence", Kind::desktopApp,
                            Category::osAssistant, "macOS 26.0 (intégré)", d.daysAgo(120), true, "apple.logo",
                            Risk::low, Method::bundleIdMatch);
    intelligence.permissions = {permission(Service::documentsFolder, d.daysAgo(120)),
                                permission(Service::contacts, d.daysAgo(120)),
                                permission(Service::calendar, d.daysAgo(120)),
                                permission(Service::photos, d.daysAgo(120))};
    apps.push_back(std::move(intelligence));

    auto msCopilot = app("Microsoft Copilot", "Microsoft", "com.microsoft.copilot", Kind::desktopApp,
                         Category::osAssistant, "1.0.18", d.daysAgo(120), false, "m.square.fill", Risk::low,
                         Method::bundleIdMatch);
    msCopilot.permissions = {permission(Service::documentsFolder, std::nullopt)};
    apps.push_back(std::move(msCopilot));

    auto drawThings = app("Draw Things", "Verlis", "com.verlis.draw-things", Kind::desktopApp, Category::creative,
                          "1.20240210", d.daysAgo(92), false, "paintbrush.pointed.fill", Risk::low,
                          Method::nameKeyword);
    drawThings.permissions = {permission(Service::photos, d.daysAgo(92))};
    apps.push_back(std::move(drawThings));

    auto notion = app("Notion AI", "Notion Labs", "notion.id", Kind::desktopApp, Category::productivity, "4.5.0",
                      d.daysAgo(210), true, "doc.fill", Risk::medium, Method::nameKeyword);
    notion.permissions = {permission(Service::documentsFolder, d.daysAgo(210))};
    apps.push_back(std::move(notion));

    auto raycast = app("Raycast AI", "Raycast", "com.raycast.macos", Kind::desktopApp, Category::productivity,
                       "1.78.4", d.daysAgo(320), true, "command.square.fill", Risk::medium, Method::nameKeyword);
    raycast.permissions = {permission(Service::accessibility, d.daysAgo(320))};
    apps.push_back(std::move(raycast));

    apps.push_back(app("Ollama", "Ollama (open source)", "com.ollama.ollama", Kind::cli, Category::localModel, "0.3.12",
                       d.daysAgo(45), true, "shippingbox.fill", Risk::low, Method::pathScan));
    apps.push_back(app("LM Studio", "LM Studio", "ai.lmstudio.app", Kind::desktopApp, Category::localModel, "0.3.6",
                       d.daysAgo(22), false, "rectangle.stack.fill", Risk::low, Method::pathScan));

    auto claudeSafari = app("Claude (Safari Extension)", "Anthropic", "com.anthropic.claude.safari",
                            Kind::browserBased, Category::chatbot, "1.1.0", d.daysAgo(20), true, "safari.fill",
                            Risk::medium, Method::browserManifest);
    // Browser extensions are filled by position too: identifier, name, browser, a flag, the access
    // list, then three fields left empty. The two apps detected by browser manifest have an
    // extension here and no permissions.
    claudeSafari.browserExtensions = {BrowserExtension{
        UUID::random(), "Claude pour Safari", "Safari", true, {"onglet actif", "lecture page", "presse-papiers"}, {}, {}, {}}};
    apps.push_back(std::move(claudeSafari));

    auto chatgptSearch = app("ChatGPT Search (Chrome)", "OpenAI", "com.openai.chatgpt-search.chrome",
                             Kind::browserBased, Category::chatbot, "2.4.1", d.daysAgo(60), true,
                             "magnifyingglass.circle.fill", Risk::medium, Method::browserManifest);
    chatgptSearch.browserExtensions = {BrowserExtension{
        UUID::random(), "ChatGPT Search", "Chrome", true, {"tous les sites", "historique", "presse-papiers"}, {}, {}, {}}};
    apps.push_back(std::move(chatgptSearch));

    // The category makes app() set the hidden flag. The name, bracketed part included, must match
    // the event from 1 hour 4 minutes ago, or that event loses its icon.
    auto word = app("Microsoft Word (avec Copilot)", "Microsoft", "com.microsoft.Word", Kind::desktopApp,
                    Category::hiddenIntegration, "16.84", d.daysAgo(300), false, "w.square.fill", Risk::medium,
                    Method::networkBehavior);
    word.permissions = {permission(Service::documentsFolder, d.daysAgo(300))};
    apps.push_back(std::move(word));

    auto granola = app("Granola", "Granola", "com.granola.app", Kind::desktopApp, Category::hiddenIntegration, "2.4.1",
                       d.daysAgo(75), false, "music.note.list", Risk::high, Method::networkBehavior);
    granola.permissions = {permission(Service::microphone, d.daysAgo(75)),
                           permission(Service::screenRecording, d.daysAgo(75))};
    apps.push_back(std::move(granola));

    return apps;
}

// The icon of each demonstration app, for its events.
const std::map<std::string, std::string>& appIcons() {
    // The map is made once, when the first event is added. Its initialisation calls
    // MockData::aiApps(), which works because buildApps does not use this map; a call back from
    // there would re-enter a static still being initialised, which is undefined behaviour.
    static const std::map<std::string, std::string> icons = [] {
        std::map<std::string, std::string> m;
        for (const auto& a : MockData::aiApps()) m.emplace(a.name, a.iconSymbol);
        return m;
    }();
    return icons;
}

// The events are written newest first, from 2 minutes to 3 days ago, and nothing here sorts them,
// so a new one has to go in at its place by age.
std::vector<ActivityEvent> buildEvents() {
    const Dates d;
    std::vector<ActivityEvent> events;
    auto add = [&](double at, std::string appName, EventKind kind, std::string target, std::string details,
                   DSStatusKind severity) {
        ActivityEvent e;
        e.timestamp = at;
        // The lookup must come before appName is moved into the event, since a moved-from name
        // could no longer be relied on to find its app. An unknown name is not an error: the icon
        // is left empty.
        auto icon = appIcons().find(appName);
        e.appIcon = icon != appIcons().end() ? icon->second : std::string();
        e.appName = std::move(appName);
        e.kind = kind;
        e.target = std::move(target);
        e.details = std::move(details);
        e.severity = severity;
        events.push_back(std::move(e));
    };
    const std::string openaiAPI = "api.openai.com:443";

    add(d.minutesAgo(2), "Claude", EventKind::fileRead, "~/Documents/Fiscal/declaration-2025.pdf",
        "PDF, 2.1 MB · lecture autorisée", S::warning);
    add(d.minutesAgo(4), "Codex", EventKind::processExec, "/usr/bin/git push origin main",
        "exit=0, cwd=~/Developer/portail-salarie", S::info);
    add(d.minutesAgo(7), "ChatGPT", EventKind::networkOut, openaiAPI, "TLS, 312 KB envoyés", S::info);
    add(d.minutesAgo(9), "Cursor", EventKind::networkOut, "api.anthropic.com:443",
        "TLS, 1.2 MB envoyés · contexte de fichier", S::info);
    add(d.minutesAgo(12), "Claude", EventKind::mcpCall, "Filesystem.read_file", "~/Documents/Orvane/notes.md", S::info);
    add(d.minutesAgo(14), "Claude", EventKind::mcpCall, "GitHub.list_repos", "scopes=repo,user · 14 dépôts retournés",
        S::info);
    // This blocked attempt appears in four places with the age of 18 minutes: here, as the last
    // access of the ~/.ssh zone, as an alert, and as the last trigger of the SSH rule.
    add(d.minutesAgo(18), "Codex", EventKind::sensitiveAccess, "~/.ssh/id_ed25519",
        "tentative de lecture bloquée par la règle « Credentials »", S::critical);
    add(d.minutesAgo(22), "ChatGPT", EventKind::fileRead, "~/Desktop/contrat-bail.pdf", "PDF, 1.4 MB", S::info);
    // Matches the alert and the injection rule, both 24 minutes ago. With the older one at 1 day
    // 22 hours this makes two injections, the count that the rule carries.
    add(d.minutesAgo(24), "ChatGPT Atlas", EventKind::promptInjection,
        "page Web : https://actu.example-news.fr/tech/2025/agents-ia-navigateurs",
        "instructions cachées détectées (texte blanc sur fond blanc, 412 caractères)", S::critical);
    add(d.minutesAgo(27), "Granola", EventKind::networkOut, openaiAPI, "envoi de transcript de réunion · 84 KB",
        S::warning);
    add(d.minutesAgo(31), "Claude", EventKind::fileWrite, "~/Downloads/script-genere.py", "fichier créé, 4.2 KB",
        S::warning);
    add(d.minutesAgo(37), "Codex", EventKind::processExec, "/opt/homebrew/bin/python3 analyse.py", "exit=0", S::info);
    add(d.minutesAgo(41), "ChatGPT", EventKind::networkOut, "files.openai.com:443", "upload, 1.8 MB envoyés",
        S::warning);
    add(d.minutesAgo(45), "Ollama", EventKind::processExec, "/usr/local/bin/ollama run llama3.1:8b",
        "inférence locale, 100% offline", S::info);
    add(d.minutesAgo(48), "Claude", EventKind::fileRead, "~/Documents/Orvane/CoDir/reunion-octobre.md",
        "Markdown, 12 KB", S::info);
    add(d.minutesAgo(53), "Codex", EventKind::fileWrite, "~/Developer/portail-salarie/index.php", "12 lignes modifiées",
        S::info);
    add(d.minutesAgo(58), "Claude", EventKind::mcpCall, "BraveSearch.web_search",
        "query=\"WordPress Eventin plugin PHP 8.3\"", S::info);
    add(d.hoursAgo(1, 4), "Microsoft Word (avec Copilot)", EventKind::networkOut, "copilot.microsoft.com:443",
        "génération de texte · 28 KB envoyés (intégration silencieuse)", S::warning);
    // The medical zone's last access and the medical rule's last trigger use this same age of 72
    // minutes.
    add(d.hoursAgo(1, 12), "ChatGPT", EventKind::fileRead, "~/Documents/Médical/bilan-novembre.pdf", "PDF, 624 KB",
        S::warning);
    add(d.hoursAgo(1, 24), "Codex", EventKind::processExec, "/opt/homebrew/bin/npm install",
        "84 paquets installés, durée 41 s", S::info);
    add(d.hoursAgo(1, 38), "Claude", EventKind::mcpCall, "GitHub.create_issue", "dépôt=orvane/intranet-rh, issue #142",
        S::info);
    add(d.hoursAgo(2, 5), "ChatGPT Search (Chrome)", EventKind::networkOut, "chatgpt.com:443",
        "TLS, 178 KB envoyés (depuis extension Chrome)", S::info);
    add(d.hoursAgo(2, 21), "Codex", EventKind::fileWrite, "~/Developer/poli-stocks/api/Auth.php",
        "fichier réécrit, 218 lignes", S::info);
    add(d.hoursAgo(2, 47), "Claude", EventKind::fileRead, "~/Documents/Orvane/Lumet/DIPC-v07.docx",
        "Word document, 4.8 MB", S::info);
    add(d.hoursAgo(3, 2), "Claude (Safari Extension)", EventKind::networkOut, "claude.ai:443",
        "TLS, 92 KB envoyés (extension Safari)", S::info);
    add(d.hoursAgo(3, 22), "Notion AI", EventKind::networkOut, "api.notion.com:443", "synthèse de page · 16 KB envoyés",
        S::info);
    add(d.hoursAgo(4), "Raycast AI", EventKind::networkOut, "ai.raycast.com:443", "completion · 4 KB", S::info);
    add(d.hoursAgo(5), "Codex", EventKind::processExec,
        "/usr/bin/curl -s https://api.github.com/repos/orvane/portail-salarie/pulls", "exit=0, taille réponse 12 KB",
        S::info);
    // The rule on unverified servers has this age as its last trigger; the matching alert is dated
    // 5 hours ago, so 12 minutes after the call.
    add(d.hoursAgo(5, 12), "Claude", EventKind::mcpCall, "BraveSearch.web_search",
        "serveur MCP non vérifié (Brave Search)", S::warning);
    add(d.hoursAgo(6), "Claude", EventKind::fileRead, "~/Documents/Fiscal/avis-imposition-2024.pdf", "PDF, 1.1 MB",
        S::warning);
    add(d.hoursAgo(7), "ChatGPT Atlas", EventKind::networkOut, "agent.chatgpt.com:443",
        "TLS, 2.3 MB envoyés (session navigation)", S::info);
    add(d.hoursAgo(8), "Codex", EventKind::processExec, "/usr/bin/git commit -m \"fix(auth): OTP timing\"", "exit=0",
        S::info);
    add(d.daysAgo(1, 2), "Claude", EventKind::fileRead, "~/Documents/Orvane/Sorbel/devis-sacre-coeur.docx",
        "Word document, 312 KB", S::info);
    add(d.daysAgo(1, 4), "ChatGPT", EventKind::fileWrite, "~/Downloads/analyse-budget.xlsx",
        "Excel, 28 KB, créé depuis ChatGPT", S::info);
    add(d.daysAgo(1, 5), "Codex", EventKind::processExec, "/opt/homebrew/bin/git push origin feat/auth-otp", "exit=0",
        S::info);
    // The ~/.aws zone's last access and the cloud rule's last trigger repeat this age, and the
    // rule's count of 1 stands for this one attempt.
    add(d.daysAgo(1, 8), "Claude", EventKind::sensitiveAccess, "~/.aws/credentials",
        "tentative bloquée par la règle « Identifiants cloud »", S::critical);
    add(d.daysAgo(1, 22), "ChatGPT Atlas", EventKind::promptInjection,
        "page Web : https://forum.example-dev.io/t/astuces-pour-agents/4821",
        "balise <meta> avec instructions cachées détectée", S::critical);
    add(d.daysAgo(2), "Codex", EventKind::processExec, "/opt/homebrew/bin/pytest tests/", "exit=0, 142 tests OK",
        S::info);
    add(d.daysAgo(3), "Claude", EventKind::mcpCall, "Filesystem.write_file", "~/Documents/compte-rendu-atelier.md, 8 KB",
        S::info);
    return events;
}

std::vector<SensitiveZone> buildZones() {
    const Dates d;
    using C = SensitiveZone::Category;
    using M = SensitiveZone::Monitoring;
    // Fills the zone by position. A last access of nullopt means that none is recorded, as for the
    // bank statements.
    auto zone = [](std::string path, std::string label, C category, M monitoring, std::optional<double> lastAccess) {
        return SensitiveZone{UUID::random(), std::move(path), std::move(label), category, monitoring, lastAccess};
    };
    // Six of the nine zones repeat the age of the newest event under their path: ~/Developer has 4
    // minutes, from the push run in that folder. The command-line token and family zones, at 4 and
    // 5 days, lie before the oldest event, and the bank zone has no date. A newer event under one
    // of these paths means updating its zone as well. The entries go through an initializer list
    // and are copied into the vector, so the type has to stay copyable.
    return {
        zone("~/.ssh", "Clés SSH", C::credentials, M::block, d.minutesAgo(18)),
        zone("~/.aws", "Identifiants AWS", C::credentials, M::block, d.daysAgo(1, 8)),
        zone("~/.config/gh", "Token GitHub CLI", C::credentials, M::alert, d.daysAgo(4)),
        zone("~/Documents/Fiscal", "Documents fiscaux", C::financial, M::alert, d.minutesAgo(2)),
        zone("~/Documents/Banque", "Relevés bancaires", C::financial, M::alert, std::nullopt),
        zone("~/Documents/Médical", "Documents médicaux", C::medical, M::alert, d.hoursAgo(1, 12)),
        zone("~/Documents/Famille", "Documents personnels", C::personal, M::observe, d.daysAgo(5)),
        zone("~/Documents/Orvane", "Travail Orvane", C::work, M::observe, d.minutesAgo(12)),
        zone("~/Developer", "Projets de code", C::codebase, M::observe, d.minutesAgo(4)),
    };
}

std::vector<SecurityAlert> buildAlerts() {
    const Dates d;
    using St = SecurityAlert::Status;
    // The icon is passed in rather than looked up in the app list as for events, so it has to be
    // kept equal to the app's symbol by hand.
    auto alert = [](double at, std::string title, std::string body, DSStatusKind severity, std::string appName,
                    std::string appIcon, St status) {
        SecurityAlert a;
        a.title = std::move(title);
        a.body = std::move(body);
        a.severity = severity;
        a.timestamp = at;
        a.appName = std::move(appName);
        a.appIcon = std::move(appIcon);
        a.status = status;
        return a;
    };
    // Grouped by status, not sorted by date: three new alerts, at 24, 18 and 27 minutes, come
    // before two under review at 5 hours and 12 days. Code that wants the latest first has to
    // sort.
    return {
        alert(d.minutesAgo(24), "Injection de prompt détectée",
              "ChatGPT Atlas a chargé une page contenant des instructions cachées en texte invisible. La navigation a "
              "été suspendue.",
              S::critical, "ChatGPT Atlas", "cursorarrow.rays", St::new_),
        alert(d.minutesAgo(18), "Tentative d'accès aux clés SSH",
              "Codex a tenté de lire ~/.ssh/id_ed25519. Accès bloqué par la règle « Credentials ».", S::critical,
              "Codex", "terminal.fill", St::new_),
        alert(d.minutesAgo(27), "Intégration IA cachée détectée",
              "Granola accède au microphone et envoie des transcripts à api.openai.com. L'app n'annonce pas "
              "explicitement son usage d'IA.",
              S::warning, "Granola", "music.note.list", St::new_),
        alert(d.hoursAgo(5), "MCP non vérifié actif",
              "Le serveur MCP « Brave Search » n'est pas dans la liste des serveurs vérifiés. À auditer.", S::warning,
              "Claude", kClaudeIcon, St::reviewing),
        alert(d.daysAgo(12), "Permission Screen Recording accordée",
              "ChatGPT a obtenu l'enregistrement de l'écran il y a 12 jours. Confirmer l'usage prévu.", S::warning,
              "ChatGPT", "bubble.left.and.bubble.right.fill", St::reviewing),
    };
}

std::vector<Rule> buildRules() {
    const Dates d;
    using P = Rule::Priority;
    // Takes the last trigger and the count separately, so the caller must keep them in agreement:
    // a rule without a last trigger has a count of 0, as the last two have.
    auto rule = [](std::string name, std::string description, RuleTrigger trigger, RuleScope scope, RuleAction action,
                   bool enabled, P priority, double createdAt, std::optional<double> lastTriggeredAt,
                   std::int64_t count) {
        Rule r;
        r.name = std::move(name);
        r.ruleDescription = std::move(description);
        r.trigger = std::move(trigger);
        r.scope = std::move(scope);
        r.action = action;
        r.enabled = enabled;
        r.priority = priority;
        r.createdAt = createdAt;
        r.lastTriggeredAt = lastTriggeredAt;
        r.triggeredCount = count;
        return r;
    };
    // The rules whose action is block or requireConfirmation say in their description that it is
    // planned and not active yet; keep that wording for a new one. App names in a specificApps
    // scope are plain text and have to be spelled as in buildApps. The last rule is the one that
    // is switched off.
    return {
        rule("Surveiller l'accès aux clés SSH",
             "Blocage prévu pour toute lecture des fichiers dans ~/.ssh par un assistant IA ; pas encore actif.",
             RuleTrigger::pathAccess("~/.ssh/*"), RuleScope::allAIApps(), RuleAction::block, true, P::critical,
             d.daysAgo(14), d.minutesAgo(18), 3),
        rule("Surveiller les identifiants cloud",
             "AWS, GCP, Azure : blocage prévu pour tout assistant IA ; pas encore actif.",
             RuleTrigger::sensitiveCategory(SensitiveZone::Category::credentials), RuleScope::allAIApps(),
             RuleAction::block, true, P::critical, d.daysAgo(14), d.daysAgo(1, 8), 1),
        rule("Alerter sur accès médical", "Notifier dès qu'un dossier médical est ouvert par une IA.",
             RuleTrigger::sensitiveCategory(SensitiveZone::Category::medical), RuleScope::allAIApps(),
             RuleAction::notify, true, P::high, d.daysAgo(10), d.hoursAgo(1, 12), 4),
        rule("Surveiller les écritures de fichiers exécutables",
             "Confirmation prévue avant qu'une IA n'écrive un fichier .py, .sh ou .js ; pas encore active.",
             RuleTrigger::processExecution("*.py | *.sh | *.js"), RuleScope::specificApps({"Codex", "Claude"}),
             RuleAction::requireConfirmation, true, P::high, d.daysAgo(7), d.minutesAgo(53), 12),
        rule("Détection d'injection de prompt",
             "Blocage prévu de la navigation si une page contient des instructions cachées destinées à un agent IA ; "
             "pas encore actif.",
             RuleTrigger::promptInjection(), RuleScope::byKind(AIApp::Kind::browserAgent), RuleAction::block, true,
             P::critical, d.daysAgo(14), d.minutesAgo(24), 2),
        rule("Surveiller les MCP non vérifiés", "Loguer chaque appel à un serveur MCP qui n'est pas signé / officiel.",
             RuleTrigger::mcpCall(), RuleScope::allAIApps(), RuleAction::notify, true, P::normal, d.daysAgo(5),
             d.hoursAgo(5, 12), 7),
        rule("Permission caméra accordée à une IA",
             "Notifier dès qu'un assistant IA reçoit la permission caméra ou microphone.",
             RuleTrigger::permissionGranted(TCCPermission::Service::camera), RuleScope::allAIApps(),
             RuleAction::notify, true, P::high, d.daysAgo(14), std::nullopt, 0),
        rule("Volume sortant anormal", "Alerter si un assistant IA envoie plus de 10 MB en moins d'une minute.",
             RuleTrigger::networkConnection(), RuleScope::allAIApps(), RuleAction::notify, false, P::normal,
             d.daysAgo(3), std::nullopt, 0),
    };
}

}  // namespace

// The local static is initialised once, even if several threads make the first call together, and
// lives until the program ends, so callers may keep the reference while it runs. The dates freeze
// at that first call.
const std::vector<AIApp>& MockData::aiApps() {
    static const std::vector<AIApp> list = buildApps();
    return list;
}

// The first call also triggers aiApps through the icon map, so it does not matter which of the two
// lists is asked for first.
const std::vector<ActivityEvent>& MockData::recentEvents() {
    static const std::vector<ActivityEvent> list = buildEvents();
    return list;
}

// The builder takes its own current time at this first call. Ages written the same here and in the
// events therefore give times that differ by the delay between the two first calls; do not compare
// them for equality.
const std::vector<SensitiveZone>& MockData::sensitiveZones() {
    static const std::vector<SensitiveZone> list = buildZones();
    return list;
}

// The list is read-only: to change an alert's status, a caller has to work on a copy.
const std::vector<SecurityAlert>& MockData::alerts() {
    static const std::vector<SecurityAlert> list = buildAlerts();
    return list;
}

// A last trigger is a fixed time like the other dates, so its age grows as the program runs on.
const std::vector<Rule>& MockData::rules() {
    static const std::vector<Rule> list = buildRules();
    return list;
}

}  // namespace quorrin
