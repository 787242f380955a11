/*
 * Makes one pass over the process list, dropping a process at the first test it fails, and maps
 * each app identifier to a program path.
 */
#include "daemon/Service/RunningAIApps.hpp"

#include <algorithm>

#include "Shared/EndpointSecurity/ESToolRules.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin {

std::map<std::string, std::string> RunningAIApps::of(const ProcessInfo& processes, uid_t user) {
    std::map<std::string, std::string> running;
    auto pids = processes.allPids();
    // Lowest pid first: the first process of an app names its program.
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids) {
        auto record = processes.record(pid);
        // A process can end after the pids were listed; the effective user decides, not the real
        // one.
        if (!record || record->effectiveUID != user) continue;
        auto program = processes.programAndArguments(pid, ESToolRules::maximumArguments);
        if (!program || program->program.empty()) continue;
        std::optional<std::string> id;
        // Arguments count only when the path is unknown to the catalogue; a recognised tool
        // without a catalogue entry gives no id.
        if (auto row = AIAppCatalog::signature(LinuxIdentityKind::executablePath, program->program))
            id = row->bundleIdentifier;
        else if (auto tool = ESToolRules::identify(program->program, program->arguments))
            id = AIAppCatalog::signature(*tool) ? tool : std::nullopt;
        // An existing entry stays: if pids 210 and 340 share an id, 210's path is kept.
        if (id) running.try_emplace(*id, program->program);
    }
    return running;
}

}  // namespace quorrin
