#include "Shared/Scan/AIAppCatalog.hpp"

#include <algorithm>
#include <map>

#include "Shared/Core/AIToolTable.hpp"
#include "Shared/Scan/ScanText.hpp"

namespace quorrin {

namespace {

constexpr const char* kAppNative = "App native";
constexpr const char* kWeb = "Web (navigateur)";
constexpr const char* kBrowserAgent = "Agent navigateur";
constexpr const char* kCommandLine = "Ligne de commande";
constexpr const char* kEditor = "IDE / Éditeur";

constexpr const char* kChatbot = "Chatbot conversationnel";
constexpr const char* kCodeAssistant = "Assistant de code";
constexpr const char* kOSAssistant = "Assistant OS";
constexpr const char* kProductivity = "Productivité augmentée";
constexpr const char* kCreative = "Outil créatif IA";
constexpr const char* kLocalModel = "Modèle local";
constexpr const char* kHidden = "Intégration IA cachée";

constexpr const char* kLow = "Faible";
constexpr const char* kModerate = "Modéré";
constexpr const char* kHigh = "Élevé";

constexpr const char* kChatIcon = "bubble.left.and.bubble.right.fill";
constexpr const char* kAgentIcon = "cursorarrow.rays";
constexpr const char* kExtensionIcon = "puzzlepiece.extension.fill";
constexpr const char* kTerminalIcon = "terminal.fill";
constexpr const char* kEditorIcon = "chevron.left.forwardslash.chevron.right";
constexpr const char* kProductivityIcon = "checkmark.rectangle.stack.fill";
constexpr const char* kLocalIcon = "cpu.fill";
constexpr const char* kHiddenIcon = "eye.trianglebadge.exclamationmark.fill";

std::vector<AIAppSignature> buildEntries() {
    return {
        {"com.anthropic.claudefordesktop", "Claude", "Anthropic", kAppNative, kChatbot, kChatIcon, kModerate, {}},
        {"com.openai.chat", "ChatGPT", "OpenAI", kAppNative, kChatbot, kChatIcon, kModerate, {}},
        {"com.google.gemini", "Gemini", "Google", kWeb, kChatbot, "globe", kModerate, {}},
        {"fr.mistral.lechat.web", "Mistral Le Chat", "Mistral AI", kWeb, kChatbot, "globe", kLow, {}},
        {"ai.perplexity.mac", "Perplexity", "Perplexity AI", kAppNative, kChatbot, "magnifyingglass.circle.fill",
         kModerate, {}},
        {"com.openai.atlas", "ChatGPT Atlas", "OpenAI", kBrowserAgent, kBrowserAgent, kAgentIcon, kHigh, {}},
        {"ai.perplexity.comet", "Comet (Perplexity)", "Perplexity AI", kBrowserAgent, kBrowserAgent, kAgentIcon,
         kHigh, {}},
        {"com.anthropic.claude.safari", "Claude (Safari Extension)", "Anthropic", kBrowserAgent, kBrowserAgent,
         kExtensionIcon, kModerate, {}},
        {"com.openai.chatgpt-search.chrome", "ChatGPT Search (Chrome)", "OpenAI", kBrowserAgent, kBrowserAgent,
         kExtensionIcon, kModerate, {}},
        {"com.openai.codex", "ChatGPT (Codex)", "OpenAI", kCommandLine, kCodeAssistant, kTerminalIcon, kHigh,
         {"~/.codex"}},
        {"com.anthropic.claude-code", "Claude Code", "Anthropic", kCommandLine, kCodeAssistant, kTerminalIcon, kHigh,
         {"~/.claude.json", "~/.claude"}},
        {"com.google.gemini-cli", "Gemini CLI", "Google", kCommandLine, kCodeAssistant, kTerminalIcon, kHigh,
         {"~/.gemini"}},
        {"com.exafunction.windsurf", "Windsurf", "Codeium", kEditor, kCodeAssistant, kEditorIcon, kModerate,
         {"~/.codeium/windsurf"}},
        {"com.todesktop.230313mzl4w4u92", "Cursor", "Anysphere", kEditor, kCodeAssistant, kEditorIcon, kModerate, {}},
        {"com.microsoft.VSCode", "Visual Studio Code", "Microsoft", kEditor, kCodeAssistant, kEditorIcon, kModerate,
         {"~/Library/Application Support/Code"}},
        {"com.google.antigravity", "Google Antigravity", "Google", kEditor, kCodeAssistant, kEditorIcon, kModerate,
         {"~/.gemini/antigravity"}},
        {"com.github.copilot", "GitHub Copilot", "GitHub / Microsoft", kEditor, kCodeAssistant, kEditorIcon,
         kModerate, {}},
        {"com.apple.intelligence", "Apple Intelligence", "Apple", kAppNative, kOSAssistant, "apple.logo", kLow, {}},
        {"com.raycast.macos", "Raycast AI", "Raycast", kAppNative, kOSAssistant, "command.circle.fill", kModerate, {}},
        {"com.microsoft.copilot", "Microsoft Copilot", "Microsoft", kAppNative, kProductivity, kProductivityIcon,
         kModerate, {}},
        {"notion.id", "Notion AI", "Notion Labs", kAppNative, kProductivity, kProductivityIcon, kLow, {}},
        {"com.granola.app", "Granola", "Granola", kAppNative, kProductivity, "waveform", kModerate, {}},
        {"com.vaskor.draw-things", "Draw Things", "Vaskor", kAppNative, kCreative, "paintbrush.fill", kLow, {}},
        {"com.electron.ollama", "Ollama", "Ollama (open source)", kAppNative, kLocalModel, kLocalIcon, kLow,
         {"~/.ollama"}},
        {"ai.elementlabs.lmstudio", "LM Studio", "LM Studio", kAppNative, kLocalModel, kLocalIcon, kLow,
         {"~/.lmstudio", "~/.cache/lm-studio"}},
        {"com.microsoft.Word", "Microsoft Word (avec Copilot)", "Microsoft", kAppNative, kHidden, kHiddenIcon,
         kModerate, {}},
        {"com.adobe.illustrator", "Adobe Illustrator (avec Firefly)", "Adobe", kAppNative, kHidden, kHiddenIcon,
         kModerate, {}},
        {"com.adobe.Photoshop", "Adobe Photoshop (avec Firefly)", "Adobe", kAppNative, kHidden, kHiddenIcon,
         kModerate, {}},
        {"com.adobe.InDesign", "Adobe InDesign (avec Firefly)", "Adobe", kAppNative, kHidden, kHiddenIcon, kModerate,
         {}},
        {"com.adobe.Acrobat.Pro", "Adobe Acrobat (avec AI Assistant)", "Adobe", kAppNative, kHidden, kHiddenIcon,
         kModerate, {}},
    };
}

// The Linux forms of the rows that have one. Names come from the apps' own packages:
// Debian packages' desktop entries and programs, Flathub ids, the Snap Store's names, the
// AppImages' published file names and npm's package names.
std::map<std::string, LinuxAppIdentities, std::less<>> buildLinuxIdentities() {
    std::map<std::string, LinuxAppIdentities, std::less<>> table;
    // Claude Desktop has no build of Anthropic's own for Linux: the community's Debian
    // package and AppImage name it so.
    table["com.anthropic.claudefordesktop"] = {.desktopFileIds = {"claude-desktop.desktop"},
                                               .executableNames = {"claude-desktop"},
                                               .appImageNames = {"claude-desktop", "Claude"},
                                               .detectionPaths = {"~/.config/Claude"}};
    // The command-line tools: their commands and packages as the tools' table lists them.
    for (const auto& tool : AIToolTable::tools()) {
        auto& ids = table[std::string(tool.identifier)];
        ids.executableNames.assign(tool.commandNames.begin(), tool.commandNames.end());
        ids.npmPackages.assign(tool.npmPackages.begin(), tool.npmPackages.end());
    }
    table["com.exafunction.windsurf"] = {.desktopFileIds = {"windsurf.desktop"},
                                         .executableNames = {"windsurf"},
                                         .appImageNames = {"Windsurf"},
                                         .detectionPaths = {"~/.config/Windsurf"}};
    table["com.todesktop.230313mzl4w4u92"] = {.desktopFileIds = {"cursor.desktop"},
                                              .executableNames = {"cursor"},
                                              .appImageNames = {"Cursor"},
                                              .detectionPaths = {"~/.config/Cursor"}};
    table["com.microsoft.VSCode"] = {
        .desktopFileIds = {"code.desktop", "code-insiders.desktop", "codium.desktop", "com.visualstudio.code.desktop",
                           "com.vscodium.codium.desktop", "code_code.desktop", "code-insiders_code-insiders.desktop"},
        .executableNames = {"code", "code-insiders", "codium"},
        .flatpakIds = {"com.visualstudio.code", "com.vscodium.codium"},
        .snapNames = {"code", "code-insiders", "codium"},
        .detectionPaths = {"~/.config/Code", "~/.config/Code - Insiders", "~/.config/VSCodium",
                           "~/.var/app/com.visualstudio.code/config/Code"}};
    table["com.google.antigravity"] = {.desktopFileIds = {"antigravity.desktop"}, .executableNames = {"antigravity"}};
    table["com.electron.ollama"].snapNames = {"ollama"};
    table["ai.elementlabs.lmstudio"] = {.desktopFileIds = {"lm-studio.desktop", "lmstudio.desktop"},
                                        .executableNames = {"lm-studio", "lmstudio"},
                                        .appImageNames = {"LM-Studio", "LM_Studio", "LMStudio"}};
    return table;
}

const std::map<std::string, LinuxAppIdentities, std::less<>>& linuxTable() {
    static const auto table = buildLinuxIdentities();
    return table;
}

bool lists(const std::vector<std::string>& names, std::string_view value) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "Cursor-1.2.3-x86_64.AppImage" begins with the name "Cursor" and a separator.
bool isAppImageOf(std::string_view fileName, const std::string& name) {
    const std::string file = lowercasedASCII(fileName);
    const std::string wanted = lowercasedASCII(name);
    if (!file.ends_with(".appimage") || !file.starts_with(wanted)) return false;
    const char next = file[wanted.size()];
    return next == '-' || next == '_' || next == '.';
}

// The npm package folder a path lies in: "/node_modules/<package>/" (or one of the
// package's per-platform builds, "<package>-linux-x64/").
bool liesInPackage(std::string_view path, const std::string& package) {
    const std::string folder = "/node_modules/" + package;
    for (auto at = path.find(folder); at != std::string_view::npos; at = path.find(folder, at + 1)) {
        std::string_view rest = path.substr(at + folder.size());
        if (rest.starts_with('/')) return true;
        if (rest.starts_with("-linux-") || rest.starts_with("-darwin-")) {
            const auto slash = rest.find('/');
            if (slash != std::string_view::npos && slash > 7) return true;
        }
    }
    return false;
}

std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const LinuxAppIdentities* AIAppCatalog::linuxIdentities(std::string_view bundleIdentifier) {
    static const LinuxAppIdentities none;
    if (auto it = linuxTable().find(bundleIdentifier); it != linuxTable().end()) return &it->second;
    for (const auto& row : entries())
        if (row.bundleIdentifier == bundleIdentifier) return &none;
    return nullptr;
}

std::optional<AIAppSignature> AIAppCatalog::signature(LinuxIdentityKind kind, std::string_view value) {
    if (value.empty() || value.find('\0') != std::string_view::npos) return std::nullopt;
    if (kind == LinuxIdentityKind::executablePath) {
        if (!value.starts_with('/')) return std::nullopt;
        // A folder whose files are a tool's programs (Claude Code's native installer keeps
        // each version as a file of its folder).
        for (const auto& tool : AIToolTable::tools())
            for (auto folder : tool.programFolders)
                if (value.find(folder) != std::string_view::npos) return signature(tool.identifier);
        for (const auto& row : entries()) {
            const LinuxAppIdentities* ids = linuxIdentities(row.bundleIdentifier);
            for (const auto& package : ids->npmPackages)
                if (liesInPackage(value, package)) return row;
            for (const auto& snap : ids->snapNames)
                if (value.starts_with("/snap/" + snap + "/")) return row;
        }
        const std::string_view name = lastComponent(value);
        if (auto byName = signature(LinuxIdentityKind::executableName, name)) return byName;
        return signature(LinuxIdentityKind::appImageName, name);
    }
    for (const auto& row : entries()) {
        const LinuxAppIdentities* ids = linuxIdentities(row.bundleIdentifier);
        switch (kind) {
            case LinuxIdentityKind::executableName:
                if (lists(ids->executableNames, value)) return row;
                break;
            case LinuxIdentityKind::desktopFileId:
                if (lists(ids->desktopFileIds, value)) return row;
                break;
            case LinuxIdentityKind::flatpakId:
                if (lists(ids->flatpakIds, value)) return row;
                break;
            case LinuxIdentityKind::snapName:
                if (lists(ids->snapNames, value)) return row;
                break;
            case LinuxIdentityKind::appImageName:
                for (const auto& name : ids->appImageNames)
                    if (isAppImageOf(value, name)) return row;
                break;
            case LinuxIdentityKind::executablePath: break;
        }
    }
    return std::nullopt;
}

const std::vector<AIAppSignature>& AIAppCatalog::entries() {
    static const std::vector<AIAppSignature> rows = buildEntries();
    return rows;
}

std::optional<AIAppSignature> AIAppCatalog::signature(std::string_view bundleIdentifier) {
    if (bundleIdentifier.empty()) return std::nullopt;
    // The rows are ASCII; a non-ASCII text can only match through its composed form.
    std::string wanted = TextServices::composed(bundleIdentifier);
    for (const auto& row : entries()) {
        if (row.bundleIdentifier == wanted) return row;
    }
    return std::nullopt;
}

}  // namespace quorrin
