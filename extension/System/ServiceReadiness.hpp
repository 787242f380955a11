#pragma once
// What the root program tells systemd about itself through the notification socket: that it
// judges opens (READY=1), and the status line `systemctl status` shows. Nothing is sent when
// systemd did not start it.
#include <string_view>

namespace quorrin {

struct ServiceReadiness {
    // The program's exit status when this system cannot give it what Protection needs
    // (sysexits.h's "service unavailable"): its unit does not start it again for it
    // (RestartPreventExitStatus).
    static constexpr int unavailableStatus = 69;

    // READY=1.
    static void ready();
    // STATUS=…, on one line.
    static void status(std::string_view text);
    // `state`: one or more "NAME=value" lines.
    static void send(std::string_view state);
};

}  // namespace quorrin
