#pragma once
// Enumerations of a detected AI app. Their raw values are the French labels shown to the
// user and the words the daemon's catalogue and records carry for these fields.
// AIApp names them AIApp::Kind, AIApp::Category, AIApp::RiskLevel, AIApp::DetectionMethod.
#include <string>
#include <string_view>

#include "app/Base/RawValue.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

enum class AIAppKind { desktopApp, browserBased, browserAgent, cli, ide };
enum class AIAppCategory {
    chatbot, browserAgent, codeAssistant, osAssistant, creative, productivity, localModel, framework,
    hiddenIntegration
};
// No order of its own: a caller that sorts by risk states its order.
enum class AIAppRiskLevel { low, medium, high, critical };
enum class AIAppDetectionMethod {
    bundleIdMatch, nameKeyword, pathScan, browserManifest, mcpConfig, networkBehavior, userAdded,
    // Only a settings folder of the app was found, not its program.
    configurationFound,
    // Seen running, installed nowhere the scan looks.
    seenRunning
};

template <>
struct RawValues<AIAppKind> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<AIAppKind, std::string_view>, 5> table{{
        {AIAppKind::desktopApp, "App native"},
        {AIAppKind::browserBased, "Web (navigateur)"},
        {AIAppKind::browserAgent, "Agent navigateur"},
        {AIAppKind::cli, "Ligne de commande"},
        {AIAppKind::ide, "IDE / Éditeur"},
    }};
};

template <>
struct RawValues<AIAppCategory> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<AIAppCategory, std::string_view>, 9> table{{
        {AIAppCategory::chatbot, "Chatbot conversationnel"},
        {AIAppCategory::browserAgent, "Agent navigateur"},
        {AIAppCategory::codeAssistant, "Assistant de code"},
        {AIAppCategory::osAssistant, "Assistant OS"},
        {AIAppCategory::creative, "Outil créatif IA"},
        {AIAppCategory::productivity, "Productivité augmentée"},
        {AIAppCategory::localModel, "Modèle local"},
        {AIAppCategory::framework, "Framework / agent custom"},
        {AIAppCategory::hiddenIntegration, "Intégration IA cachée"},
    }};
};

template <>
struct RawValues<AIAppRiskLevel> {
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<AIAppRiskLevel, std::string_view>, 4> table{{
        {AIAppRiskLevel::low, "Faible"},
        {AIAppRiskLevel::medium, "Modéré"},
        {AIAppRiskLevel::high, "Élevé"},
        {AIAppRiskLevel::critical, "Critique"},
    }};
};

template <>
struct RawValues<AIAppDetectionMethod> {
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<AIAppDetectionMethod, std::string_view>, 9> table{{
        {AIAppDetectionMethod::bundleIdMatch, "Bundle ID connu"},
        {AIAppDetectionMethod::nameKeyword, "Mot-clé dans le nom"},
        {AIAppDetectionMethod::pathScan, "Scan du système de fichiers"},
        {AIAppDetectionMethod::browserManifest, "Manifest d'extension"},
        {AIAppDetectionMethod::mcpConfig, "Config MCP"},
        {AIAppDetectionMethod::networkBehavior, "Comportement réseau (appels d'API IA)"},
        {AIAppDetectionMethod::userAdded, "Ajouté manuellement"},
        {AIAppDetectionMethod::configurationFound, "Configuration trouvée"},
        {AIAppDetectionMethod::seenRunning, "Vu en cours d'exécution"},
    }};
};

std::string_view icon(AIAppKind kind);
std::string_view icon(AIAppCategory category);
std::string_view icon(AIAppDetectionMethod method);
// The category's identity for lists: its raw value.
inline std::string_view id(AIAppCategory category) { return rawValue(category); }
// The category's French sentence, through the current language's table.
std::string description(AIAppCategory category);
DSStatusKind statusKind(AIAppRiskLevel level);

}  // namespace quorrin
