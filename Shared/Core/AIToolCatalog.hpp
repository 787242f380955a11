#pragma once
// The one catalogue of AI apps, agents and command-line tools: what the inventory shows of
// each (its name, maker, kind, the places of its configuration) and how Linux shows it (its
// desktop entries, commands, packages of npm and pip, Flatpak, Snap and AppImage names),
// from which Protection recognises the runs of the tools it protects. A new tool is one row
// here; the inventory (AIAppCatalog) and Protection (AIToolTable) both read these rows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct AIToolRow {
    // The stable key journals, settings and rules store: a Mac bundle identifier for the
    // first rows, any stable reverse-domain name for a new one. Never changed once shipped.
    std::string_view identifier;
    std::string_view name;   // display name
    std::string_view maker;  // the maker's display name
    std::string_view kind;      // "App native", "Ligne de commande"…
    std::string_view category;  // "Assistant de code"…
    std::string_view icon;      // symbol name
    std::string_view risk;      // "Faible", "Modéré", "Élevé"
    // "~/..." places of its own files whose presence reveals it.
    std::vector<std::string_view> configurationPlaces{};

    // --- How Linux shows it (every list matched exactly, but AppImage names) ---
    // Desktop-file ids, ".desktop" included ("cursor.desktop", "code_code.desktop" of a snap).
    std::vector<std::string_view> desktopFileIds{};
    // File names of its commands ("claude").
    std::vector<std::string_view> commandNames{};
    // Other file names its programs run under, known to the recognition of runs only.
    std::vector<std::string_view> otherProgramNames{};
    std::vector<std::string_view> flatpakIds{};
    std::vector<std::string_view> snapNames{};
    // AppImage file names begin with one of these, then "-", "_", "." or ".AppImage".
    std::vector<std::string_view> appImageNames{};
    // npm packages that install it ("@anthropic-ai/claude-code").
    std::vector<std::string_view> npmPackages{};
    // pip distributions that install it, as pipx names its environment for them.
    std::vector<std::string_view> pipPackages{};
    // Folders whose files are its programs, as a path's part ("/.local/share/claude/versions/").
    std::vector<std::string_view> programFolders{};
    // Linux configuration places that reveal it, besides those above outside "~/Library".
    std::vector<std::string_view> linuxConfigurationPlaces{};

    // Protection recognises the runs of its commands and refuses them the protected folders.
    bool protectsRuns = false;

    // Names it was shown and stored under before (journals, rules, alerts keep them): read
    // as `name`.
    std::vector<std::string_view> formerNames{};
};

struct AIToolCatalog {
    // Every row, in the inventory's order; built once, never changed.
    static const std::vector<AIToolRow>& rows();
    // The row with that identifier, or none.
    static const AIToolRow* row(std::string_view identifier);
    // The maker of a browser extension the catalogue knows by its Chromium identifier (the
    // extension's folder name), or none.
    static std::optional<std::string_view> extensionMaker(std::string_view extensionId);
    // The name a stored name stands for now: a row's former name gives the row's name;
    // any other name is itself.
    static std::string_view currentName(std::string_view storedName);
    // The pipx environment folder of a pip distribution, as a path's part
    // ("/pipx/venvs/<distribution>/"): the files below it are that distribution's.
    static std::string pipxFolder(std::string_view distribution);
};

}  // namespace quorrin
