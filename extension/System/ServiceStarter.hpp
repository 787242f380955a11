#pragma once
// The root program's starter, under systemd. The program keeps its group of executions in
// the service's file descriptor store, as it keeps its groups of the protected files: killed
// while no AI tool ran (the kernel answering the protected folders' accesses then), every
// program started before the next instance reads that group waits for it, an AI tool's
// among them, instead of running unjudged. The service's next start executes this starter,
// a statically linked program whose file that group never holds: it lets the program's own
// file and its ELF interpreter through the kept group (ignore marks, which the program
// takes away as soon as it runs), then executes the program. Anywhere else (no kept group,
// a program started by hand) it only executes the program.
//
// systemd from version 255 starts every service through its own dynamically linked
// executor, whose loader the kept group would hold: there the group is not kept.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/sysext/SystemdService.hpp"

namespace quorrin::servicestart {

// The starter's file name; the package installs it in the folder that holds the bundle.
inline constexpr std::string_view kStarterName = SystemdService::starterName;
// The store's name of the kept group of executions starts so.
inline constexpr std::string_view kExecutionsGroupPrefix = "fanotify-exec-";
// The starter names itself to the program in this variable.
inline constexpr const char* kStarterVariable = "QUORRIN_STARTER";

// The kept group of executions among the descriptors systemd passed (LISTEN_PID,
// LISTEN_FDS, LISTEN_FDNAMES, as read from the environment), or -1.
int keptExecutions(const char* listenPid, const char* listenFds, const char* names, pid_t self);
// The executions of `program` and of its ELF interpreter pass through `group` unheld; false
// (errno set) when either could not be marked so.
bool letThrough(int group, const std::string& program);
// The program's side: the two ignore marks taken away again. Its own file and interpreter
// are those of /proc/self/exe.
void holdAgain(int group);
// systemd starts services through systemd-executor here.
bool systemdStartsThroughExecutor();

// The starter itself: `starter PROGRAM [ARGUMENT…]`.
int run(int argc, char** argv);

}  // namespace quorrin::servicestart
