#pragma once
// Keeps the other processes of this user out of this one: once hardened, the program is not
// dumpable, so no process without CAP_SYS_PTRACE may trace it, read or write its memory
// (/proc/<pid>/mem, process_vm_readv/writev), take its descriptors (pidfd_getfd) or read
// its /proc files (exe, maps, environ, auxv, fd…).
//
// Those /proc files are what a peer's check reads; a hardened program opens its own maps,
// environ and auxv just before it gives that up and keeps them (its "evidence"), so that it
// can hand them to a peer over a socket (see platform/xpc/CodeIdentity). The kernel checks
// who may read such a file when it is opened and binds it to the memory of the process it
// names, so a descriptor opened by a program shows that program's memory and nobody else's.
#include <string>

#include "platform/core/Log.hpp"

namespace quorrin::ProcessHardening {

// The descriptors of this process's own /proc files, opened before it became non-dumpable
// (-1 when it was not hardened).
struct Evidence {
    int maps = -1;
    int environment = -1;
    int auxiliaryVector = -1;
};

// Makes this process non-dumpable and checks that it is and that no tracer is attached to
// it. Empty when all went well, else what is wrong (French, for the log). Called first
// thing in main, before any thread starts; a later call only checks again.
std::string refuseDebuggers();

// The evidence kept by refuseDebuggers(), or nothing when the process was not hardened.
const Evidence* evidence();

// refuseDebuggers() as a program's main calls it, its log file open: a problem is logged as
// a fault and written to standard error. True when the process is hardened.
bool startHardened(const Logger& log);

// Whether this process is currently dumpable (prctl PR_GET_DUMPABLE).
bool dumpable();

// The tracer attached to this process (TracerPid of /proc/self/status); 0 when none, -1
// when it cannot be read.
int tracer();

}  // namespace quorrin::ProcessHardening
