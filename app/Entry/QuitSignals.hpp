#pragma once
// The end of the session (SIGHUP), Ctrl-C (SIGINT) and a plain kill (SIGTERM) end the app
// through its event loop, as its own quit does, so that what runs when it quits runs: the
// open Protection questions are refused at once instead of being left to their deadline.
// The handler only writes the signal's number to a pipe that the event loop reads; a second
// such signal while the app is quitting ends it at once (the default action).
#include <csignal>

namespace quorrin {

class QuitSignals {
public:
    // Installs the handlers, each for one signal (installing again takes one more). Needs the
    // application object. False when the pipe or a handler could not be set up.
    static bool install();
    static constexpr int handled[] = {SIGHUP, SIGINT, SIGTERM};
};

}  // namespace quorrin
