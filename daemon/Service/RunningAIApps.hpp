#pragma once
// The catalogued AI apps of one user that run now, as the process list shows them on
// Linux: a process's executable known to the catalogue (its path, then its file name), or
// an interpreter running a recognised AI command-line tool's script. Each app comes with the
// executable of its first process found, so that an app seen running but installed nowhere
// the scan looks is still on the inventory.
#include <sys/types.h>

#include <map>
#include <string>

#include "platform/process/ProcessInfo.hpp"

namespace quorrin {

struct RunningAIApps {
    // Catalogue identifier → executable path.
    static std::map<std::string, std::string> of(const ProcessInfo& processes, uid_t user);
};

}  // namespace quorrin
