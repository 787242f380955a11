#pragma once
// The event that launched the app, as far as the app asks about it: its event identifier
// ('oapp' for "open application") and its property-data parameter ('prdt'), whose value
// 'lgit' says that the system opened the app as a login item.
//
// On this system the login item is a desktop autostart entry; the session manager that
// starts such entries gives the program a DESKTOP_AUTOSTART_ID in its environment. The live
// reading turns that into the login-item launch event; any other launch is a plain 'oapp'.
#include <cstdint>
#include <functional>
#include <optional>

namespace quorrin {

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

struct LaunchEvent {
    static constexpr std::uint32_t openApplication = fourCharCode("oapp");
    static constexpr std::uint32_t launchedAsLoginItem = fourCharCode("lgit");

    std::uint32_t eventID = openApplication;
    // The enumerated value of the 'prdt' parameter, when the event has one.
    std::optional<std::uint32_t> propertyData;

    // The launch event of this run (nothing when none is known).
    static std::optional<LaunchEvent> current();
    // True exactly for an 'oapp' event whose 'prdt' parameter is 'lgit'.
    static bool isLoginItemLaunch(const std::optional<LaunchEvent>& event);
};

}  // namespace quorrin
