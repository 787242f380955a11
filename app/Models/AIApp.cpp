/*
 * Maps the enumerations of a detected app, its MCP servers and its permissions to what the
 * interface shows: symbol names, localized sentences and status kinds. It also builds an app's
 * text identifier and rates how risky a permission is in an AI app's hands. The functions share no
 * state and do not call one another. Most switches list their enumerators without a default, so a
 * compiler that checks switches can point out a newly added one; the return after each switch
 * answers for a value outside the list.
 */
#include "app/Models/AIApp.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

// A desktop app "Demo" with bundle identifier "com.example.demo" gives "com.example.demo|App
// native|Demo". The middle part is the French raw value, so rewording that label changes the
// identifiers. Version, vendor and path take no part, so an updated app keeps its identifier.
std::string AIApp::id() const {
    std::string out = bundleIdentifier;
    out += '|';
    out += rawValue(kind);
    out += '|';
    out += name;
    return out;
}

// The views point to string literals, which live as long as the program, so callers may keep them
// without copying.
std::string_view icon(AIAppKind kind) {
    switch (kind) {
        case AIAppKind::desktopApp: return "macwindow";
        case AIAppKind::browserBased: return "globe";
        case AIAppKind::browserAgent: return "cursorarrow.rays";
        case AIAppKind::cli: return "terminal";
        case AIAppKind::ide: return "chevron.left.forwardslash.chevron.right";
    }
    return "";
}

// The browserAgent and codeAssistant symbols are the same as those of the browserAgent and ide
// kinds, so the symbol alone does not tell a category from a kind.
std::string_view icon(AIAppCategory category) {
    switch (category) {
        case AIAppCategory::chatbot: return "bubble.left.and.bubble.right.fill";
        case AIAppCategory::browserAgent: return "cursorarrow.rays";
        case AIAppCategory::codeAssistant: return "chevron.left.forwardslash.chevron.right";
        case AIAppCategory::osAssistant: return "apple.logo";
        case AIAppCategory::creative: return "paintbrush.fill";
        case AIAppCategory::productivity: return "checkmark.rectangle.stack.fill";
        case AIAppCategory::localModel: return "cpu.fill";
        case AIAppCategory::framework: return "shippingbox.fill";
        case AIAppCategory::hiddenIntegration: return "eye.trianglebadge.exclamationmark.fill";
    }
    return "";
}

std::string_view icon(AIAppDetectionMethod method) {
    switch (method) {
        case AIAppDetectionMethod::bundleIdMatch: return "tag.fill";
        case AIAppDetectionMethod::nameKeyword: return "text.magnifyingglass";
        case AIAppDetectionMethod::pathScan: return "folder.fill";
        case AIAppDetectionMethod::browserManifest: return "puzzlepiece.extension.fill";
        case AIAppDetectionMethod::mcpConfig: return "antenna.radiowaves.left.and.right";
        case AIAppDetectionMethod::networkBehavior: return "network";
        case AIAppDetectionMethod::userAdded: return "person.crop.circle.fill.badge.plus";
        case AIAppDetectionMethod::configurationFound: return "gearshape";
        case AIAppDetectionMethod::seenRunning: return "waveform.path.ecg";
    }
    return "";
}

// The French sentence is itself the lookup key: rewording it here requires the same change in the
// language tables.
std::string description(AIAppCategory category) {
    switch (category) {
        case AIAppCategory::chatbot: return Localized::string("Assistants conversationnels accessibles via app ou web.");
        case AIAppCategory::browserAgent:
            return Localized::string("Agents IA capables de naviguer et agir dans un navigateur.");
        case AIAppCategory::codeAssistant: return Localized::string("Outils dédiés à la génération et à l'édition de code.");
        case AIAppCategory::osAssistant: return Localized::string("Assistants intégrés au système d'exploitation.");
        case AIAppCategory::creative: return Localized::string("Génération d'images, de sons, de vidéos.");
        case AIAppCategory::productivity: return Localized::string("Apps de productivité avec fonctions IA intégrées.");
        case AIAppCategory::localModel: return Localized::string("Modèles exécutés entièrement sur votre ordinateur.");
        case AIAppCategory::framework: return Localized::string("Frameworks et agents personnalisés.");
        case AIAppCategory::hiddenIntegration:
            return Localized::string("Apps qui utilisent une IA sans le mettre en avant.");
    }
    return {};
}

// Medium is neutral, so only high and critical stand out as a warning or worse. The fallback is
// neutral too, so an unknown level never appears as a success.
DSStatusKind statusKind(AIAppRiskLevel level) {
    switch (level) {
        case AIAppRiskLevel::low: return DSStatusKind::success;
        case AIAppRiskLevel::medium: return DSStatusKind::neutral;
        case AIAppRiskLevel::high: return DSStatusKind::warning;
        case AIAppRiskLevel::critical: return DSStatusKind::critical;
    }
    return DSStatusKind::neutral;
}

// No trust level gives success: even an announced origin is shown as mere information.
DSStatusKind statusKind(MCPServer::Trust trust) {
    switch (trust) {
        case MCPServer::Trust::announcedOrigin: return DSStatusKind::info;
        case MCPServer::Trust::unverified: return DSStatusKind::neutral;
        case MCPServer::Trust::suspicious: return DSStatusKind::critical;
    }
    return DSStatusKind::neutral;
}

// A service added without a case here gets an empty symbol, while riskWhenGrantedToAI still rates
// it medium.
std::string_view icon(TCCPermission::Service service) {
    using S = TCCPermission::Service;
    switch (service) {
        case S::fullDiskAccess: return "externaldrive.fill";
        case S::automation: return "gearshape.2.fill";
        case S::accessibility: return "accessibility";
        case S::screenRecording: return "rectangle.dashed.badge.record";
        case S::inputMonitoring: return "keyboard";
        case S::camera: return "camera.fill";
        case S::microphone: return "mic.fill";
        case S::contacts: return "person.crop.circle.fill";
        case S::calendar: return "calendar";
        case S::reminders: return "list.bullet";
        case S::photos: return "photo.fill";
        case S::desktopFolder: return "menubar.dock.rectangle";
        case S::documentsFolder: return "folder.fill";
        case S::downloadsFolder: return "arrow.down.circle.fill";
    }
    return "";
}

// Sees only the service, not whether it is granted, so the caller must check that first. Camera
// gives high, which statusKind turns into a warning; the result is never low.
AIAppRiskLevel riskWhenGrantedToAI(TCCPermission::Service service) {
    using S = TCCPermission::Service;
    switch (service) {
        case S::fullDiskAccess:
        case S::accessibility:
        case S::screenRecording:
        case S::inputMonitoring: return AIAppRiskLevel::critical;
        case S::automation:
        case S::camera:
        case S::microphone: return AIAppRiskLevel::high;
        // Covers contacts, calendar, reminders, photos and the three folders. A new service also
        // lands here without a compiler warning, so a more sensitive one needs its own case above.
        default: return AIAppRiskLevel::medium;
    }
}

}  // namespace quorrin
