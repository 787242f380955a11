#pragma once
// The app's own program replaced on disk (a package upgrade): the new daemon and the new
// Endpoint Security program refuse this old one (it is no longer the recorded program), so
// it gives way to the new one. With no window open there is nothing to lose: it restarts at
// once. With a window open (a screen, a dialog, a Protection question), it says so and
// restarts when the user asks, or as soon as no window is left open. A restart quits the
// app the usual way (what runs at quit runs), then main() runs the new program at the
// same path in this process (ProgramExec).
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Core/FileFingerprint.hpp"

class QTimer;

namespace quorrin {

class ProgramUpdate : public QObject {
public:
    struct Environment {
        // The app's executable path (empty: unknown, nothing is watched).
        std::string path;
        // The file at the path now.
        std::function<std::optional<FileFingerprint>(const std::string&)> look;
        // Whether a window of the app is open on the screen.
        std::function<bool()> windowOpen;
        // Shows the notice once; `restart` is what its button does.
        std::function<void(std::function<void()> restart)> offer;
        // Ends the app's event loop.
        std::function<void()> quit;
        static Environment live();
    };
    static constexpr int checkIntervalMs = 1000;

    ProgramUpdate(Environment environment, std::optional<FileFingerprint> running, QObject* parent = nullptr);
    // Looks at the path every checkIntervalMs.
    void start();
    // One look (the timer's; tests call it themselves).
    void check();
    // Whether the app quit to run its new program (main() then does it).
    bool restartRequested() const { return restart_; }
    const std::string& path() const { return environment_.path; }

private:
    void restart();

    Environment environment_;
    ProgramReplacement::Check check_;
    bool replaced_ = false;
    bool offered_ = false;
    bool restart_ = false;
    QTimer* timer_ = nullptr;
};

}  // namespace quorrin
