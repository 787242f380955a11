#pragma once
// Replaces the running program by the file at a path, in the same process (execv): how a
// program whose file was replaced on disk goes on as the new one. The process keeps its pid,
// its parent and its service manager's unit, so nobody sees it end; the new program starts
// from its main, hardens itself there as at any start, and opens its own files again:
// every descriptor but the standard three is closed on the way (the old program's sockets,
// watches and locks do not outlive it), and signal handlers go back to their defaults as
// exec makes them.
#include <string>
#include <vector>

namespace quorrin::ProgramExec {

// Runs `path` with `arguments` (argument 0 first; the path when empty) and the current
// environment. Returns only when that failed: what went wrong, in French, for the log.
std::string replaceWith(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace quorrin::ProgramExec
