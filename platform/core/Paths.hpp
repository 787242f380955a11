#pragma once
// Where the current user's folders are, for every program: the one place that spells them.
// The home folder comes from $HOME (so tests run against a temporary home); only when it is
// unset or empty, from the password database. The program's own folders follow the XDG
// Base Directory rules:
//     settings, zones, rules and user defaults   $XDG_CONFIG_HOME/quorrin   (~/.config/quorrin)
//     the journal and other data                 $XDG_DATA_HOME/quorrin     (~/.local/share/quorrin)
//     the programs' logs                         $XDG_STATE_HOME/quorrin    (~/.local/state/quorrin)
//     caches                                     $XDG_CACHE_HOME/quorrin    (~/.cache/quorrin)
// A variable that is unset, empty or not an absolute path is ignored, as the XDG base-directory rules
// say. Sockets live in the runtime folder (platform/xpc), not here.
#include <functional>
#include <optional>
#include <string>

namespace quorrin {

struct Paths {
    // Every folder of one user's files. An empty member means no home folder is known.
    struct Layout {
        std::string home;
        std::string settings;     // settings, zones, rules
        std::string preferences;  // user defaults, one file per domain
        std::string data;         // the journal and other data
        std::string logs;         // one log file per program
        std::string cache;
        bool operator==(const Layout&) const = default;

        // The XDG layout of `home`, the variables read through `variable` (getenv by default).
        using Variable = std::function<const char*(const char*)>;
        static Layout xdg(const std::string& home, const Variable& variable = {});
        // The macOS layout the programs used before (~/Library/Application Support/Quorrin,
        // ~/Library/Preferences, ~/Library/Logs/Quorrin, ~/Library/Caches/Quorrin): the
        // place the one-time move reads from, and a layout tests can hand the programs.
        static Layout library(const std::string& home);
    };

    static std::string home();
    // The layout in force: the one handed to use(), otherwise the XDG layout of home() and
    // of the current environment.
    static Layout layout();
    // Hands every later call a fixed layout (tests: a scratch layout); nothing goes back to
    // the environment's.
    static void use(std::optional<Layout> layout);
    // The layout in force when it is that of `home`; otherwise the XDG layout of `home`
    // (callers that are handed a home folder of their own).
    static Layout layoutFor(const std::string& home);

    static std::string settingsFolder() { return layout().settings; }
    static std::string preferencesFolder() { return layout().preferences; }
    static std::string dataFolder() { return layout().data; }
    static std::string logsFolder() { return layout().logs; }
    static std::string cacheFolder() { return layout().cache; }

    // The program's folder name in each XDG base folder.
    static constexpr const char* programFolder = "quorrin";
};

}  // namespace quorrin
