// fr.quorrin.app.endpointsecurity: the root Endpoint Security program. It builds its
// clients, listener and timers, then lives on its queues until the system stops it. Given
// one argument, it only installs or removes itself as a systemd service (the privileged
// step of the app's activation and deactivation), or removes the AI tools' runs' control
// groups (the package's removal), and ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/PreferredLanguages.hpp"
#include "platform/core/ProcessHardening.hpp"
#include "platform/core/ProgramOptions.hpp"
#include "platform/core/RunLoop.hpp"
#include "platform/core/TerminationSignals.hpp"
#include "extension/System/ProgramCommands.hpp"
#include "extension/System/Provenance.hpp"
#include "extension/System/ToolGroups.hpp"
#include "extension/System/ServiceInstall.hpp"
#include "extension/System/ServiceReadiness.hpp"
#include "extension/System/ServiceStarter.hpp"

namespace {
// Shows or clears the provenance mark of each file named (root only: nobody else can read
// or change a mark). 0 when each was done, 1 otherwise.
int provenanceCommand(bool clear, int count, char** files) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "les marques de provenance ne se lisent et ne se retirent que par root\n");
        return 1;
    }
    quorrin::Provenance provenance(quorrin::Provenance::liveRecordFile());
    // A mark none of whose run's content is left goes as it is read: said, not shown as none.
    std::optional<std::string> cleared;
    provenance.onCleared([&cleared](int, const std::string& tool) { cleared = tool; });
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const char* file = files[i];
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "%s : pas un fichier ordinaire lisible\n", file);
            if (fd >= 0) ::close(fd);
            status = 1;
            continue;
        }
        cleared.reset();
        const auto tool = provenance.of(fd);
        if (!tool && cleared) {
            std::printf("%s : marque de %s retirée : plus rien de ce que sa session a écrit\n", file, cleared->c_str());
        } else if (!tool) {
            std::printf("%s : aucune marque\n", file);
        } else if (!clear) {
            std::printf("%s : écrit par une session de %s\n", file, tool->c_str());
        } else if (provenance.clear(fd)) {
            std::printf("%s : marque de %s retirée\n", file, tool->c_str());
        } else {
            std::fprintf(stderr, "%s : marque de %s non retirée\n", file, tool->c_str());
            status = 1;
        }
        ::close(fd);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Asked only for its usage or version: answered before anything that matters (its
    // hardening, its log folder, a service step).
    // It has no user of its own: its help speaks the language of whoever asks (their locale).
    const auto callerLanguage = [] { return quorrin::PreferredLanguages::interface(quorrin::PreferredLanguages::system()); };
    using quorrin::ProgramCommands::Command;
    if (auto status = quorrin::ProgramOptions::answer(argc, argv, "fr.quorrin.app.endpointsecurity", QUORRIN_VERSION,
                                                      quorrin::ProgramCommands::usage(), callerLanguage))
        return *status;
    const auto command = quorrin::ProgramCommands::parse(argc, argv);
    if (!command) {
        std::fprintf(stderr, callerLanguage() == "en" ? "Unknown argument: %s (see --help)\n"
                                                      : "Argument inconnu : %s (voir --help)\n",
                     argv[1]);
        return 2;
    }
    // Before anything else: not dumpable, so not traceable nor readable. Other users'
    // processes could not reach a root process anyway; a tracer of it is itself root, so a
    // program that stays open goes on, with a fault in its log.
    quorrin::ProcessHardening::refuseDebuggers();
    // Started by its starter with the group of executions an earlier instance kept: this
    // program's own file and loader, let through that group for its start, are held again at
    // once (the group itself is taken once the event source starts).
    if (std::getenv(quorrin::servicestart::kStarterVariable)) {
        const int kept = quorrin::servicestart::keptExecutions(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"),
                                                               std::getenv("LISTEN_FDNAMES"), ::getpid());
        if (kept >= 0) quorrin::servicestart::holdAgain(kept);
    }
    // Its log: the system journal under systemd, /var/log/quorrin otherwise.
    quorrin::LogSink::openSystem("fr.quorrin.app.endpointsecurity");
    if (*command == Command::removeToolGroups) {
        // The package's removal: every run's control group emptied and removed.
        auto left = quorrin::ToolGroups::removeAll();
        if (!left || *left > 0) {
            std::fprintf(stderr, "%s\n", left ? "groupes des outils IA encore occupés" : left.error().c_str());
            return 1;
        }
        return 0;
    }
    if (*command == Command::provenance || *command == Command::clearProvenance)
        return provenanceCommand(*command == Command::clearProvenance, argc - 2, argv + 2);
    if (*command != Command::run) {
        using quorrin::ServiceInstall;
        return ServiceInstall::command(argv[1], ServiceInstall::Setup::live("fr.quorrin.app.endpointsecurity"));
    }
    // Handlers catch what they throw; anything else ends the program, and says so first:
    // from then on the kernel judges nothing.
    std::set_terminate([] {
        quorrin::Logger("fr.quorrin.endpointsecurity", "client")
            .fault("arrêt sur une erreur interne : plus aucun accès n'est jugé jusqu'au prochain démarrage");
        std::abort();
    });
    quorrin::ProcessHardening::startHardened(quorrin::Logger("fr.quorrin.endpointsecurity", "client"));
    auto environment = quorrin::ExtensionEnvironment::live();
    const std::string unavailable = environment.unavailableReason;
    auto started = quorrin::startExtension(std::move(environment));
    if (!started) {
        // Under systemd, the unit's status says why (`systemctl status`); its unit does not
        // start it again for this status.
        if (started.error() == quorrin::kExitProtectionUnavailable)
            quorrin::ServiceReadiness::status("Protection indisponible sur ce système : " +
                                              (unavailable.empty() ? std::string("voir le journal du service") : unavailable));
        return started.error();
    }
    // Started by systemd, its start is done only now (an end before this fails the start).
    quorrin::ServiceReadiness::ready();
    // The work happens on the clients' and timers' queues. A stop (SIGTERM, SIGINT) ends the
    // clients first: what they leave behind goes with them (the links kept for undoing a
    // removal); opens still waiting wait for the next start where systemd keeps the groups,
    // otherwise the kernel allows them.
    quorrin::TerminationSignals::install(quorrin::RunLoop::main());
    quorrin::RunLoop::main().run();
    // The counts of the minute so far, then those of the lines folded so far, are written
    // before the end; the mark that they were not goes only then.
    (*started)->writeLastCounts();
    (*started)->stop();
    (*started)->keepUnreadEvents();
    quorrin::extensionLog().notice("arrêt demandé : clients Endpoint Security fermés");
    quorrin::LogSink::flush();
    (*started)->countsMark.end();
    std::_Exit(0);
}
