#pragma once
// The AI apps, agents and command-line tools known by name, as the inventory shows them: the
// rows of the one catalogue (AIToolCatalog). The daemon and the app compile the same rows;
// the first row that matches an identifier wins.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/AIAppSignature.hpp"

namespace quorrin {

// What a catalogued app is called on a Linux desktop. Every list is matched exactly
// (case-sensitive, whole text), as a bundle identifier is; only AppImage names, which are
// file names the user may have renamed, are compared without letter case.
struct LinuxAppIdentities {
    // Desktop-file ids as freedesktop's desktop-entry rules form them, ".desktop" included
    // ("cursor.desktop", "code_code.desktop" of a snap).
    std::vector<std::string> desktopFileIds{};
    // File names of the app's programs ("cursor", "claude").
    std::vector<std::string> executableNames{};
    // Flatpak application ids ("com.visualstudio.code").
    std::vector<std::string> flatpakIds{};
    // Snap names ("code").
    std::vector<std::string> snapNames{};
    // AppImage file names begin with one of these, then a separator ("-", "_", ".") or
    // ".AppImage": "Cursor" for "Cursor-1.2.3-x86_64.AppImage".
    std::vector<std::string> appImageNames{};
    // npm packages that install the app's command ("@anthropic-ai/claude-code").
    std::vector<std::string> npmPackages{};
    // pip distributions that install it (a program in their pipx environment is the app's).
    std::vector<std::string> pipPackages{};
    // Linux settings folders whose presence reveals the app ("~/.config/Code"), in
    // addition to the row's own detection paths outside "~/Library".
    std::vector<std::string> detectionPaths{};
    bool operator==(const LinuxAppIdentities&) const = default;
};

// The kinds of names by which Linux shows a program.
enum class LinuxIdentityKind {
    // An absolute path to an executable: "/usr/share/code/code", a program inside an npm
    // package folder or a pipx environment of a catalogued tool, a Claude Code version file,
    // a snap's own files.
    executablePath,
    executableName,
    desktopFileId,
    flatpakId,
    snapName,
    // An AppImage's file name ("LM-Studio-0.3.6-x86_64.AppImage").
    appImageName,
};

class AIAppCatalog {
public:
    AIAppCatalog() = delete;

    // Revision of the rows below.
    static constexpr int version = 4;
    // The rows, built once on first use (thread-safe) and never changed.
    static const std::vector<AIAppSignature>& entries();
    // The first row whose identifier equals the text exactly (case-sensitive; canonically
    // equivalent texts count as equal).
    static std::optional<AIAppSignature> signature(std::string_view bundleIdentifier);

    // The Linux names of the row with that identifier (empty lists for an app that has no
    // Linux form); nothing when no row has it.
    static const LinuxAppIdentities* linuxIdentities(std::string_view bundleIdentifier);
    // Whether a name Linux gives a program is a catalogued app, and which: the first row
    // (catalogue order) that lists it under that kind, or nothing. An executable path is
    // known by the folders that make it an app's (an npm package folder, Claude Code's
    // versions folder, "/snap/<name>/"), then by its file name. The launch observer and the
    // scanners use this one matching.
    static std::optional<AIAppSignature> signature(LinuxIdentityKind kind, std::string_view value);
};

}  // namespace quorrin
