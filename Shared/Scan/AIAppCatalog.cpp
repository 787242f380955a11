#include "Shared/Scan/AIAppCatalog.hpp"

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

}  // namespace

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
