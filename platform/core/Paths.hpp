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
//
// A folder whose path goes through a symbolic link (~/.config kept with the user's
// dotfiles) is resolved once, when the layout is first asked for, by LinkedFolder's rule:
// every program then uses its real path, in use and in the one-time move alike, and the
// root program, which opens the user's folders without following any link, reaches the same
// folder. A folder the rule refuses is left empty in the layout and said in refusals(): the
// programs then stop with that error rather than write fresh defaults somewhere else.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

    // A folder of a layout that LinkedFolder's rule refuses.
    struct Refusal {
        std::string folder;  // the path as the layout names it
        std::string reason;  // French
        bool operator==(const Refusal&) const = default;
    };
    struct Resolved {
        Layout layout;  // real paths; a refused folder empty
        std::vector<Refusal> refused;
    };
    // Every folder of `layout` by LinkedFolder's rule for `user` (the home folder itself is
    // left as it is named).
    static Resolved resolve(const Layout& layout, uid_t user);

    static std::string home();
    // The layout in force: the one handed to use(), otherwise the XDG layout of home() and
    // of the current environment, resolved for this process's user (once for as long as the
    // environment names the same folders).
    static Layout layout();
    // The folders of the layout in force that the rule refused (none for a handed layout).
    static std::vector<Refusal> refusals();
    // The refusals as one French text for the user, empty when there are none.
    static std::string refusalText(const std::vector<Refusal>& refused);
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

    // The names of a path, one by one ("a//b/" gives "a", "b").
    static std::vector<std::string> components(const std::string& path);

    // The program's folder name in each XDG base folder.
    static constexpr const char* programFolder = "quorrin";
};

}  // namespace quorrin
