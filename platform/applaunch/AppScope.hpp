#pragma once
// What a Linux desktop says about the app a process belongs to.
//
// A desktop that launches an app puts it in a control group of its own under the user's
// service manager, named after the app (the freedesktop convention for app units):
//   app-<launcher>-<desktop id>-<random>.scope      e.g. "app-gnome-code-4242.scope"
//   app-<desktop id>-<random>.scope                  (no launcher named)
//   app-<launcher>-<desktop id>@<random>.service     (an app started as a service)
//   app-flatpak-<flatpak id>-<random>.scope          (Flatpak; its id is its desktop id)
//   snap.<snap name>.<app>-<uuid>.scope              (Snap)
// Unit names escape every "-" and every byte outside [A-Za-z0-9:_.] of the desktop id as
// "\xNN", so the "-" that remain separate the parts. A scope's name comes from the kernel's
// cgroup tree, which any process of the user may create: it names an app, it proves nothing.
#include <optional>
#include <string>
#include <string_view>

namespace quorrin::applaunch {

struct AppScope {
    std::string unit;                         // "app-gnome-code-4242.scope"
    std::optional<std::string> launcher;      // "gnome", "flatpak", "kde"…
    std::optional<std::string> desktopId;     // without ".desktop"; the Flatpak id for Flatpak
    std::optional<std::string> flatpakId;
    std::optional<std::string> snapName;      // the snap's name ("code")
    bool operator==(const AppScope&) const = default;
};

// Undoes systemd's "\xNN" escaping; nothing when an escape is malformed.
std::optional<std::string> unescapeUnitName(std::string_view escaped);

// The app a unit name declares; nothing for a unit that is not an app unit.
std::optional<AppScope> parseAppUnit(std::string_view unit);

// The unit of the unified hierarchy's line ("0::/…/app-gnome-code-4242.scope") of a
// /proc/<pid>/cgroup text: the last path component that is an app unit, or nothing.
std::optional<AppScope> appScopeOfCgroup(std::string_view procCgroupText);

}  // namespace quorrin::applaunch
