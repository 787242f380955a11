#pragma once
// Starting other programs with an argument vector (never through a shell built from data).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorrin {

struct ProcessLauncher {
    // How a program run to its end went.
    struct Termination {
        int status = 0;          // exit status; 128 + signal number when a signal ended it
        std::string errorText;   // everything it wrote on standard error
    };
    // Either the start failure's description or the termination.
    struct RunResult {
        std::optional<std::string> startFailure;
        Termination termination;
    };

    // Runs `program` with `arguments` (argument 0 is the program itself), standard output
    // to the null device, standard error captured, standard input inherited. `completion`
    // runs once, on a thread of its own, when the program has ended (or at once, on the
    // caller's thread, when it could not start).
    static void run(const std::string& program, const std::vector<std::string>& arguments,
                    std::function<void(RunResult)> completion);

    // Starts `program` with `arguments` and does not wait for it: it may outlive this
    // process. The start failure's description, or nothing.
    static std::optional<std::string> spawnDetached(const std::string& program,
                                                    const std::vector<std::string>& arguments);
};

}  // namespace quorrin
