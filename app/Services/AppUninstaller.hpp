#pragma once
// Removing the whole system at the user's request, restarting the app, and the Full Disk
// Access settings pane.
//
// AppUninstaller::run deactivates the Endpoint Security extension, unregisters the
// daemon's launch agent and the login item, erases the user's data when asked, moves the
// app to the Trash and quits, strictly in that order; it stops at the first step that
// fails and says which one and why. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/UserDefaults.hpp"

namespace quorrin {

struct AppUninstaller {
    // The system-extension manager's verdict on removing the extension.
    struct ExtensionRemoval {
        // unknown: the system finished the request with a result this version does not
        // know; the extension may still be there.
        enum class Case { refused, removed, afterRestart, unknown };
        Case kind = Case::removed;
        std::string text;  // refused and unknown

        static ExtensionRemoval refused(std::string text) { return {Case::refused, std::move(text)}; }
        static ExtensionRemoval removed() { return {Case::removed, {}}; }
        static ExtensionRemoval afterRestart() { return {Case::afterRestart, {}}; }
        static ExtensionRemoval unknown(std::string text) { return {Case::unknown, std::move(text)}; }
        // "refused(<text>)", "removed", "afterRestart", "unknown(<text>)".
        std::string written() const;
        bool operator==(const ExtensionRemoval&) const = default;
    };

    enum class Step { deactivateExtension, removeService, eraseData, moveAppToTrash };

    struct Outcome {
        bool done = false;
        Step step = Step::deactivateExtension;  // when stopped
        std::string text;                       // when stopped
        static Outcome finished() { return {true, Step::deactivateExtension, {}}; }
        static Outcome stopped(Step step, std::string text) { return {false, step, std::move(text)}; }
        bool operator==(const Outcome&) const = default;
    };

    // Failure texts: nothing on success.
    struct Actions {
        std::function<void(std::function<void(ExtensionRemoval)>)> deactivateExtension;
        std::function<void(std::function<void(std::optional<std::string>)>)> removeService;
        std::function<void()> removeLoginItem;
        std::function<std::optional<std::string>()> eraseData;
        std::function<std::optional<std::string>()> moveAppToTrash;
        std::function<void()> quit;
        // Tells the user that the extension goes away at the next restart; calls its
        // argument once the message is closed.
        std::function<void(std::function<void()>)> tellRestartNeeded;
    };

    // The actions wired to the real system. `tellRestartNeeded` comes from the screens
    // (a modal message); without one the message is logged and the uninstall goes on.
    static Actions live(std::function<void(std::function<void()>)> tellRestartNeeded = {});

    // The data step: removes `folder` with everything in it when it exists, then every value
    // of `defaults` (and its file) when given. The failure text, or nothing.
    static std::optional<std::string> eraseData(const std::string& folder, UserDefaults* defaults);

    // Runs the steps; `completion` receives the outcome (done only when quit returned).
    static void run(bool eraseData, Actions actions, std::function<void(Outcome)> completion);

    // The restart notice's texts.
    static constexpr const char* restartTitle = "Quorrin est désinstallé";
    static constexpr const char* restartMessage =
        "Le système terminera le retrait de l'extension au prochain redémarrage de l'ordinateur. D'ici là, elle reste "
        "en marche "
        "mais ne reçoit plus de règles.";
};

struct AppRelauncher {
    // The shell script that waits for the process "$1" to end, then starts the program "$2"
    // (the app's own executable in its bundle) in its place. It waits at most "$3" tenths of
    // a second: a process still there by then makes it give up with a message on standard
    // error and status 1, starting nothing.
    static constexpr const char* script =
        "n=0; while kill -0 \"$1\" 2>/dev/null; do n=$((n+1)); if [ \"$n\" -gt \"$3\" ]; then "
        "echo \"relaunch: process $1 still running, giving up\" >&2; exit 1; fi; sleep 0.1; done; "
        "exec \"$2\"";
    // How long the helper waits for the app to end: 30 seconds.
    static constexpr long waitLimitTenths = 300;
    // The arguments given to /bin/sh.
    static std::vector<std::string> arguments(long pid, const std::string& program,
                                              long limitTenths = waitLimitTenths);
    // Starts the helper shell for `pid` and `program`; the start failure, or nothing.
    static std::optional<std::string> start(long pid, const std::string& program);
    // Starts the helper for this process and its executable, then asks the app to quit
    // (also when the helper did not start).
    static void relaunch();
};

// The app's addition to the Full Disk Access probe: its System Settings pane.
namespace FullDiskAccessProbe {
inline constexpr const char* settingsURL = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
void openSystemSettings();
}  // namespace FullDiskAccessProbe

}  // namespace quorrin
