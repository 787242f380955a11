#pragma once
// SIGTERM and SIGINT for the programs: the handlers only record which signal came and stop
// the given run loop (both async-signal-safe); the program then does its own closing work
// on the main thread once RunLoop::run() returns, e.g.
//
//     TerminationSignals::install(RunLoop::main());
//     RunLoop::main().run();
//     if (TerminationSignals::received() == SIGTERM) printLine("...");
//     return 0;
#include <csignal>

namespace quorrin {

class RunLoop;

class TerminationSignals {
public:
    // Installs both handlers; `loop` must outlive them (call uninstall() before it dies).
    static void install(RunLoop& loop);
    // Puts back the handlers that were there before install().
    static void uninstall();
    // The first of SIGTERM / SIGINT that arrived since install(), 0 when none did.
    static int received() noexcept;
    // Called by RunLoop's destructor: a signal after that stops nothing.
    static void forget(const RunLoop* loop) noexcept;
};

}  // namespace quorrin
