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
#include <vector>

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
// are those of /proc/self/exe; and those of the other programs noted (registeredStarts).
void holdAgain(int group, const char* registry = nullptr);

// Every root program started so on this machine notes its starter and its own file in one
// folder only root writes (one file each, named by the starter's device and inode). Another
// program's kept group of executions holds every start while that program is down — this
// one's among them, and this one's holds the other's: killed together, neither would start
// again. So each group lets every noted starter through for good (a starter only executes
// what it is given), and a starter lets every noted program through its own group for its
// start, as it does its own.
inline constexpr const char* kStartsRegistry = "/run/quorrin/starters";
struct RegisteredStart {
    std::string starter;
    std::string program;
};
// Notes `starter` (and the program it starts); false (errno set) when it could not.
bool registerStart(const std::string& starter, const std::string& program, const char* registry = kStartsRegistry);
// The starts noted whose files are still root's own, regular, and written by no one else
// (the starter still the file its note names); notes of starters gone are removed.
std::vector<RegisteredStart> registeredStarts(const char* registry = kStartsRegistry);
// Ignore marks in `group` for every noted starter; how many.
std::size_t letStartersThrough(int group, const char* registry = kStartsRegistry);
// systemd starts services through systemd-executor here.
bool systemdStartsThroughExecutor();

// The starter itself: `starter PROGRAM [ARGUMENT…]`.
int run(int argc, char** argv);

}  // namespace quorrin::servicestart
