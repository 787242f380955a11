/*
 * Holds the fixed table of AI tools and answers lookups on it. The table is built on the first
 * call of rows(), and both row() and currentName() walk it from the top, so the first match wins.
 * The browser-extension makers sit in a small table of their own, and pipxFolder only composes
 * text. The rows' views point at string literals, so names and makers taken from them stay valid
 * for the whole run.
 */
#include "Shared/Core/AIToolCatalog.hpp"

namespace quorrin {
namespace {

// The kinds, as the French texts that the rows carry. Sharing one constant keeps the spelling
// identical in every row that uses it, which matters wherever these texts are compared or grouped.
constexpr std::string_view kAppNative = "App native";
constexpr std::string_view kWeb = "Web (navigateur)";
// Serves as both kind and category in the browser agent rows, which is why the categories below
// have no entry of their own for it.
constexpr std::string_view kBrowserAgent = "Agent navigateur";
constexpr std::string_view kCommandLine = "Ligne de commande";
constexpr std::string_view kEditor = "IDE / Éditeur";

constexpr std::string_view kChatbot = "Chatbot conversationnel";
constexpr std::string_view kCodeAssistant = "Assistant de code";
constexpr std::string_view kOSAssistant = "Assistant OS";
constexpr std::string_view kProductivity = "Productivité augmentée";
constexpr std::string_view kCreative = "Outil créatif IA";
constexpr std::string_view kLocalModel = "Modèle local";
// Used for familiar applications with AI built in, such as the Word and Photoshop rows, whose
// names also say which assistant they contain.
constexpr std::string_view kHidden = "Intégration IA cachée";

// The rows use these three levels only; "Critique", which a signature's risk text may also hold,
// is given to no tool here.
constexpr std::string_view kLow = "Faible";
constexpr std::string_view kModerate = "Modéré";
constexpr std::string_view kHigh = "Élevé";

// Symbol names shared between rows. Some rows write theirs in place instead, such as "globe" or
// "waveform".
constexpr std::string_view kChatIcon = "bubble.left.and.bubble.right.fill";
constexpr std::string_view kAgentIcon = "cursorarrow.rays";
constexpr std::string_view kExtensionIcon = "puzzlepiece.extension.fill";
constexpr std::string_view kTerminalIcon = "terminal.fill";
constexpr std::string_view kEditorIcon = "chevron.left.forwardslash.chevron.right";
constexpr std::string_view kProductivityIcon = "checkmark.rectangle.stack.fill";
constexpr std::string_view kLocalIcon = "cpu.fill";
constexpr std::string_view kHiddenIcon = "eye.trianglebadge.exclamationmark.fill";

// Linux names come from the apps' own packages: Debian packages' desktop entries and
// programs, Flathub ids, the Snap Store's names, the AppImages' published file names and
// npm's package names.
std::vector<AIToolRow> buildRows() {
    // Designated initialisers must follow the order in which AIToolRow declares its members, so a
    // field put in the wrong place does not compile. A list left out stays empty and can match
    // nothing: the ChatGPT row, for example, has no Linux names at all. The order of the rows is
    // the order the inventory shows, and it also decides which row wins if two ever share an
    // identifier or a former name. Rows that set protectsRuns also need command names, since runs
    // are recognised by them; the four that set it all have some.
    return {
        // Claude Desktop has no build of Anthropic's own for Linux: the community's Debian
        // package and AppImage name it so, apart from Claude's browser extension.
        {.identifier = "com.anthropic.claudefordesktop", .name = "Claude Desktop", .maker = "Anthropic",
         .kind = kAppNative, .category = kChatbot, .icon = kChatIcon, .risk = kModerate,
         .desktopFileIds = {"claude-desktop.desktop"}, .commandNames = {"claude-desktop"},
         .appImageNames = {"claude-desktop", "Claude"}, .linuxConfigurationPlaces = {"~/.config/Claude"},
         .formerNames = {"Claude"}},
        {.identifier = "com.openai.chat", .name = "ChatGPT", .maker = "OpenAI", .kind = kAppNative, .category = kChatbot,
         .icon = kChatIcon, .risk = kModerate},
        {.identifier = "com.google.gemini", .name = "Gemini", .maker = "Google", .kind = kWeb, .category = kChatbot,
         .icon = "globe", .risk = kModerate},
        {.identifier = "fr.mistral.lechat.web", .name = "Mistral Le Chat", .maker = "Mistral AI", .kind = kWeb,
         .category = kChatbot, .icon = "globe", .risk = kLow},
        {.identifier = "ai.perplexity.mac", .name = "Perplexity", .maker = "Perplexity AI", .kind = kAppNative,
         .category = kChatbot, .icon = "magnifyingglass.circle.fill", .risk = kModerate},
        {.identifier = "com.openai.atlas", .name = "ChatGPT Atlas", .maker = "OpenAI", .kind = kBrowserAgent,
         .category = kBrowserAgent, .icon = kAgentIcon, .risk = kHigh},
        {.identifier = "ai.perplexity.comet", .name = "Comet (Perplexity)", .maker = "Perplexity AI",
         .kind = kBrowserAgent, .category = kBrowserAgent, .icon = kAgentIcon, .risk = kHigh},
        {.identifier = "com.anthropic.claude.safari", .name = "Claude (Safari Extension)", .maker = "Anthropic",
         .kind = kBrowserAgent, .category = kBrowserAgent, .icon = kExtensionIcon, .risk = kModerate},
        {.identifier = "com.openai.chatgpt-search.chrome", .name = "ChatGPT Search (Chrome)", .maker = "OpenAI",
         .kind = kBrowserAgent, .category = kBrowserAgent, .icon = kExtensionIcon, .risk = kModerate},
        {.identifier = "com.openai.codex", .name = "Codex CLI", .maker = "OpenAI", .kind = kCommandLine,
         .category = kCodeAssistant, .icon = kTerminalIcon, .risk = kHigh, .configurationPlaces = {"~/.codex"},
         .commandNames = {"codex"}, .npmPackages = {"@openai/codex"}, .protectsRuns = true,
         .formerNames = {"ChatGPT (Codex)"}},
        // The native installer keeps each version of Claude Code as a file of its versions
        // folder; its Windows build's name can run too.
        {.identifier = "com.anthropic.claude-code", .name = "Claude Code", .maker = "Anthropic", .kind = kCommandLine,
         .category = kCodeAssistant, .icon = kTerminalIcon, .risk = kHigh,
         .configurationPlaces = {"~/.claude.json", "~/.claude"}, .commandNames = {"claude"},
         .otherProgramNames = {"claude.exe"}, .npmPackages = {"@anthropic-ai/claude-code"},
         .programFolders = {"/.local/share/claude/versions/"}, .protectsRuns = true},
        {.identifier = "com.google.gemini-cli", .name = "Gemini CLI", .maker = "Google", .kind = kCommandLine,
         .category = kCodeAssistant, .icon = kTerminalIcon, .risk = kHigh, .configurationPlaces = {"~/.gemini"},
         .commandNames = {"gemini"}, .npmPackages = {"@google/gemini-cli"}, .protectsRuns = true},
        {.identifier = "com.exafunction.windsurf", .name = "Windsurf", .maker = "Codeium", .kind = kEditor,
         .category = kCodeAssistant, .icon = kEditorIcon, .risk = kModerate,
         .configurationPlaces = {"~/.codeium/windsurf"}, .desktopFileIds = {"windsurf.desktop"},
         .commandNames = {"windsurf"}, .appImageNames = {"Windsurf"}, .linuxConfigurationPlaces = {"~/.config/Windsurf"}},
        {.identifier = "com.todesktop.230313mzl4w4u92", .name = "Cursor", .maker = "Anysphere", .kind = kEditor,
         .category = kCodeAssistant, .icon = kEditorIcon, .risk = kModerate, .desktopFileIds = {"cursor.desktop"},
         .commandNames = {"cursor"}, .appImageNames = {"Cursor"}, .linuxConfigurationPlaces = {"~/.config/Cursor"}},
        {.identifier = "com.microsoft.VSCode", .name = "Visual Studio Code", .maker = "Microsoft", .kind = kEditor,
         .category = kCodeAssistant, .icon = kEditorIcon, .risk = kModerate,
         .configurationPlaces = {"~/Library/Application Support/Code"},
         .desktopFileIds = {"code.desktop", "code-insiders.desktop", "codium.desktop", "com.visualstudio.code.desktop",
                            "com.vscodium.codium.desktop", "code_code.desktop", "code-insiders_code-insiders.desktop"},
         .commandNames = {"code", "code-insiders", "codium"},
         .flatpakIds = {"com.visualstudio.code", "com.vscodium.codium"},
         .snapNames = {"code", "code-insiders", "codium"},
         .linuxConfigurationPlaces = {"~/.config/Code", "~/.config/Code - Insiders", "~/.config/VSCodium",
                                      "~/.var/app/com.visualstudio.code/config/Code"}},
        {.identifier = "com.google.antigravity", .name = "Google Antigravity", .maker = "Google", .kind = kEditor,
         .category = kCodeAssistant, .icon = kEditorIcon, .risk = kModerate,
         .configurationPlaces = {"~/.gemini/antigravity"}, .desktopFileIds = {"antigravity.desktop"},
         .commandNames = {"antigravity"}},
        {.identifier = "com.github.copilot", .name = "GitHub Copilot", .maker = "GitHub / Microsoft", .kind = kEditor,
         .category = kCodeAssistant, .icon = kEditorIcon, .risk = kModerate},
        {.identifier = "com.apple.intelligence", .name = "Apple Intelligence", .maker = "Apple", .kind = kAppNative,
         .category = kOSAssistant, .icon = "apple.logo", .risk = kLow},
        {.identifier = "com.raycast.macos", .name = "Raycast AI", .maker = "Raycast", .kind = kAppNative,
         .category = kOSAssistant, .icon = "command.circle.fill", .risk = kModerate},
        {.identifier = "com.microsoft.copilot", .name = "Microsoft Copilot", .maker = "Microsoft", .kind = kAppNative,
         .category = kProductivity, .icon = kProductivityIcon, .risk = kModerate},
        {.identifier = "notion.id", .name = "Notion AI", .maker = "Notion Labs", .kind = kAppNative,
         .category = kProductivity, .icon = kProductivityIcon, .risk = kLow},
        {.identifier = "com.granola.app", .name = "Granola", .maker = "Granola", .kind = kAppNative,
         .category = kProductivity, .icon = "waveform", .risk = kModerate},
        {.identifier = "com.vaskor.draw-things", .name = "Draw Things", .maker = "Vaskor", .kind = kAppNative,
         .category = kCreative, .icon = "paintbrush.fill", .risk = kLow},
        {.identifier = "com.electron.ollama", .name = "Ollama", .maker = "Ollama (open source)", .kind = kAppNative,
         .category = kLocalModel, .icon = kLocalIcon, .risk = kLow, .configurationPlaces = {"~/.ollama"},
         .commandNames = {"ollama"}, .snapNames = {"ollama"}, .protectsRuns = true},
        {.identifier = "ai.elementlabs.lmstudio", .name = "LM Studio", .maker = "LM Studio", .kind = kAppNative,
         .category = kLocalModel, .icon = kLocalIcon, .risk = kLow,
         .configurationPlaces = {"~/.lmstudio", "~/.cache/lm-studio"},
         .desktopFileIds = {"lm-studio.desktop", "lmstudio.desktop"}, .commandNames = {"lm-studio", "lmstudio"},
         .appImageNames = {"LM-Studio", "LM_Studio", "LMStudio"}},
        {.identifier = "com.microsoft.Word", .name = "Microsoft Word (avec Copilot)", .maker = "Microsoft",
         .kind = kAppNative, .category = kHidden, .icon = kHiddenIcon, .risk = kModerate},
        {.identifier = "com.adobe.illustrator", .name = "Adobe Illustrator (avec Firefly)", .maker = "Adobe",
         .kind = kAppNative, .category = kHidden, .icon = kHiddenIcon, .risk = kModerate},
        {.identifier = "com.adobe.Photoshop", .name = "Adobe Photoshop (avec Firefly)", .maker = "Adobe",
         .kind = kAppNative, .category = kHidden, .icon = kHiddenIcon, .risk = kModerate},
        {.identifier = "com.adobe.InDesign", .name = "Adobe InDesign (avec Firefly)", .maker = "Adobe",
         .kind = kAppNative, .category = kHidden, .icon = kHiddenIcon, .risk = kModerate},
        {.identifier = "com.adobe.Acrobat.Pro", .name = "Adobe Acrobat (avec AI Assistant)", .maker = "Adobe",
         .kind = kAppNative, .category = kHidden, .icon = kHiddenIcon, .risk = kModerate},
    };
}

}  // namespace

const std::vector<AIToolRow>& AIToolCatalog::rows() {
    // C++ runs this initialiser once, even when several threads make the first call together. The
    // vector is const and never grows afterwards, so references to it and pointers to its rows
    // stay good, and the cost of copying the rows out of the braces is paid a single time.
    static const std::vector<AIToolRow> rows = buildRows();
    return rows;
}

// The match is exact and case-sensitive: "com.microsoft.VSCode" finds its row,
// "com.microsoft.vscode" does not. The pointer leads into the shared table, so the caller must not
// delete it, and must check it for null before use.
const AIToolRow* AIToolCatalog::row(std::string_view identifier) {
    for (const auto& r : rows())
        if (r.identifier == identifier) return &r;
    return nullptr;
}

std::string AIToolCatalog::pipxFolder(std::string_view distribution) {
    // The slashes at both ends make the text match whole folder names only. "tool" gives
    // "/pipx/venvs/tool/", which is part of "/home/u/pipx/venvs/tool/bin/x" but not of a path
    // through "/pipx/venvs/tool-extra/". The name is inserted as given, without any change of case
    // or punctuation.
    return "/pipx/venvs/" + std::string(distribution) + "/";
}

std::optional<std::string_view> AIToolCatalog::extensionMaker(std::string_view extensionId) {
    // The Chrome Web Store's identifiers of makers' own extensions.
    static constexpr std::pair<std::string_view, std::string_view> makers[] = {
        {"fcoeoabgfenejglbffodgkkbkcdhcgfn", "Anthropic"},  // Claude
    };
    // Compares the whole identifier, so the caller passes the bare folder name without a path or
    // the "browser-extension:" prefix. A new maker needs only another pair in the table above.
    for (const auto& [id, maker] : makers)
        if (id == extensionId) return maker;
    return std::nullopt;
}

// Stored "Claude" gives "Claude Desktop" and "ChatGPT (Codex)" gives "Codex CLI", while "Claude
// Code" matches no former name and comes back unchanged. A former name must not equal another
// row's present name, or that row's entries would be shown under the wrong tool. Because none does
// now, applying this twice gives the same result as once.
std::string_view AIToolCatalog::currentName(std::string_view storedName) {
    for (const auto& r : rows())
        for (std::string_view former : r.formerNames)
            if (former == storedName) return r.name;
    // This is the caller's own view, not a catalogue literal, so the result is valid only as long
    // as the text that was passed in. Keep that text alive, or copy the result.
    return storedName;
}

}  // namespace quorrin
