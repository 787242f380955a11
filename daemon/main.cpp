#include "daemon/Service/DaemonStartup.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Paths.hpp"
#include "platform/core/PlacesMove.hpp"
#include "platform/core/PreferredLanguages.hpp"
#include "platform/core/ProcessHardening.hpp"
#include "platform/core/ProgramOptions.hpp"
#include "platform/core/UserDefaults.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {
constexpr const char* kUsageFrench =
    "Usage : QuorrinDaemon [--help | --version]\n"
    "Le démon de Quorrin, un par utilisateur : inventaire des outils d'IA, activité des fichiers\n"
    "des dossiers surveillés, journal. Démarré à l'ouverture de session là où l'app l'a inscrit\n"
    "(ou par l'unité utilisateur fr.quorrin.daemon.service) ; sans argument, il démarre.\n"
    "  -h, --help   affiche cette aide\n"
    "  --version    affiche la version\n"
    "Voir QuorrinDaemon(1).\n";
constexpr const char* kUsageEnglish =
    "Usage: QuorrinDaemon [--help | --version]\n"
    "Quorrin's daemon, one per user: inventory of AI tools, file activity in the watched\n"
    "folders, journal. Started at login where the app registered it (or by the user unit\n"
    "fr.quorrin.daemon.service); without an argument, it starts.\n"
    "  -h, --help   prints this help\n"
    "  --version    prints the version\n"
    "See QuorrinDaemon(1).\n";
}  // namespace

int main(int argc, char** argv) {
    // Asked only for its usage or version: answered before anything starts.
    // Its help speaks the user's language: the one chosen in the app, else the system's.
    const auto userLanguage = [] {
        return quorrin::PreferredLanguages::ofUser(quorrin::UserDefaults("fr.quorrin.app"));
    };
    if (auto status = quorrin::ProgramOptions::answer(argc, argv, "QuorrinDaemon", QUORRIN_VERSION,
                                                      {kUsageFrench, kUsageEnglish}, userLanguage))
        return *status;
    // Before anything else: no other process of the user may trace this one or read its
    // memory. A daemon open to them would hand out the user's answers: it does not run.
    quorrin::ProcessHardening::refuseDebuggers();
    // The user's files from the places used before, before any of them is opened.
    const auto moved = quorrin::PlacesMove::run();
    quorrin::LogSink::openDefault("QuorrinDaemon");
    quorrin::PlacesMove::log(moved, quorrin::Logger("fr.quorrin.daemon", "lifecycle"));
    if (!quorrin::ProcessHardening::startHardened(quorrin::Logger("fr.quorrin.daemon", "lifecycle"))) return 1;
    // A folder of the user's reached through a link the rule refuses: the daemon does not
    // run on fresh defaults elsewhere; it says why and ends (the app says it too).
    if (const auto refused = quorrin::Paths::refusals(); !refused.empty()) {
        const std::string text = quorrin::Paths::refusalText(refused);
        quorrin::Logger("fr.quorrin.daemon", "lifecycle").fault("[places] {}", {quorrin::pub(text)});
        std::fprintf(stderr, "%s\n", text.c_str());
        return quorrin::DaemonStartup::placesRefusedExitStatus;
    }
    return quorrin::DaemonStartup::run(std::vector<std::string>(argv, argv + argc));
}
