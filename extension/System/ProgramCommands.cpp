/*
 * Turns the program's first argument into a command by looking it up in one table, and holds the
 * usage text in two languages. `parse` and `options` both read that table, while the usage texts
 * are written by hand: a new command has to be added to the table and to both texts.
 */
#include "extension/System/ProgramCommands.hpp"

#include <array>

namespace quorrin::ProgramCommands {

namespace {

// The array's size must equal the number of entries. One too many would leave a last entry with an
// empty name and `Command::run`, which an empty argument would match.
constexpr std::array<Option, 5> kOptions{{
    {Command::installService, "--install-service", false},
    {Command::removeService, "--remove-service", false},
    {Command::removeToolGroups, "--remove-tool-groups", false},
    {Command::provenance, "--provenance", true},
    {Command::clearProvenance, "--clear-provenance", true},
}};

constexpr const char* kFrench =
    "Usage : fr.quorrin.app.endpointsecurity [--install-service | --remove-service | --remove-tool-groups |\n"
    "                                          --provenance FICHIER… | --clear-provenance FICHIER… |\n"
    "                                          --help | --version]\n"
    "Le programme Endpoint Security de Quorrin (root) : sans argument, il juge les accès aux\n"
    "dossiers protégés jusqu'à son arrêt, d'ordinaire comme service systemd\n"
    "fr.quorrin.app.endpointsecurity.service, que l'app active par polkit.\n"
    "  --install-service   installe (ou active) le service systemd et le démarre\n"
    "  --remove-service    arrête et désactive le service systemd\n"
    "  --remove-tool-groups  retire les groupes de contrôle des outils IA (retrait du paquet)\n"
    "  --provenance FICHIER…        dit quel outil IA a écrit chaque fichier (sa marque)\n"
    "  --clear-provenance FICHIER…  retire la marque de chaque fichier\n"
    "  -h, --help          affiche cette aide\n"
    "  --version           affiche la version\n"
    "Voir fr.quorrin.app.endpointsecurity(8).\n";

constexpr const char* kEnglish =
    "Usage: fr.quorrin.app.endpointsecurity [--install-service | --remove-service | --remove-tool-groups |\n"
    "                                         --provenance FILE… | --clear-provenance FILE… |\n"
    "                                         --help | --version]\n"
    "Quorrin's Endpoint Security program (root): without an argument, it judges the accesses to\n"
    "protected folders until it is stopped, usually as the systemd service\n"
    "fr.quorrin.app.endpointsecurity.service, which the app activates through polkit.\n"
    "  --install-service   installs (or enables) the systemd service and starts it\n"
    "  --remove-service    stops and disables the systemd service\n"
    "  --remove-tool-groups  removes the AI tools' control groups (package removal)\n"
    "  --provenance FILE…        says which AI tool wrote each file (its mark)\n"
    "  --clear-provenance FILE…  removes each file's mark\n"
    "  -h, --help          prints this help\n"
    "  --version           prints the version\n"
    "See fr.quorrin.app.endpointsecurity(8).\n";

}  // namespace

// The span refers to a constant that lives as long as the program, so callers may keep it.
std::span<const Option> options() { return kOptions; }

// Only the first argument is compared, and the whole name must match. "--help" and "--version" are
// not in the table, so they give nothing here, like an unknown argument.
std::optional<Command> parse(int argc, const char* const* argv) {
    if (argc <= 1 || !argv[1]) return Command::run;
    const std::string_view first = argv[1];
    for (const auto& option : kOptions) {
        if (option.name != first) continue;
        // `argc` counts the program's name: "--provenance" alone makes 2 and is refused, while
        // with one file it makes 3 and is accepted. The files themselves are not looked at here.
        if (option.takesFiles && argc < 3) return std::nullopt;
        return option.command;
    }
    return std::nullopt;
}

const ProgramOptions::Usage& usage() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const ProgramOptions::Usage text{kFrench, kEnglish};
    return text;
}

}  // namespace quorrin::ProgramCommands
