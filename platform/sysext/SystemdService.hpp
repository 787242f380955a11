#pragma once
// The root program as a system service where systemd is the service manager: its unit's
// text (the package's, one text for both ways it is installed), how a unit that runs this
// program is recognised, and what the app asks of systemd about it. The privileged step that
// writes the unit and drives systemctl is the root program's own (extension/System's
// ServiceInstall), as is what it tells systemd while it runs.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Installation.hpp"

namespace quorrin {

struct SystemdService {
    // The root program's starter's file name (where it lies: platform/core/Installation).
    static constexpr std::string_view starterName = Installation::starterName;
    // The root program's arguments for the two steps (it takes none when it runs).
    static constexpr const char* installArgument = "--install-service";
    static constexpr const char* removeArgument = "--remove-service";

    static std::vector<std::string> defaultShippedUnitDirectories() {
        return {"/usr/lib/systemd/system", "/lib/systemd/system"};
    }
    // The unit a package installed for `unitName` when it runs `executable` (its ExecStart
    // names that path alone, bare or as execStartWord gives it, or after the package's
    // starter of its installation): the first of `directories`
    // that holds the unit decides. Nothing when there is none or it runs something else.
    static std::optional<std::string> shippedUnit(const std::string& unitName, const std::string& executable,
                                                  const std::vector<std::string>& directories);
    // The first line of a unit this program wrote (unitText's), which a packaged unit never
    // has.
    static constexpr std::string_view writtenMark =
        "# Installé et retiré par Quorrin (Endpoint Security : Activer / Désactiver).";

    // Whether systemd is the service manager: `runDirectory` is a folder (sd_booted's test).
    static bool isServiceManager(const std::string& runDirectory = "/run/systemd/system");
    static std::string unitName(const std::string& identifier) { return identifier + ".service"; }

    // `path` as the executable of ExecStart: quoted, its specifier signs doubled. Refused
    // (with the reason, in French) when systemd could not take it back unchanged: not
    // absolute, not UTF-8, a control character, a quote, a backslash (systemd refuses them
    // in an executable name) or a "$" (it would be expanded in the program's argument 0,
    // which is how the app recognises the program).
    static std::expected<std::string, std::string> execStartWord(const std::string& path);
    // Why root must not start `path` by itself (at boot, after a fault): a folder above it
    // or the file itself that is not root's, or that another user may write. Nothing when
    // only root can change what runs there. `owner` is root but for tests.
    static std::optional<std::string> unsealed(const std::string& path, uid_t owner = 0);
    // The whole unit file for `executable`: the package's unit, marked as written by this
    // program, its ExecStart naming the program (through its installation's starter when
    // there is one, as the package's does).
    static std::expected<std::string, std::string> unitText(const std::string& executable);
    // The starter of the installation that holds `executable`, when there is one.
    static std::optional<std::string> starterFor(const std::string& executable);
};

}  // namespace quorrin
