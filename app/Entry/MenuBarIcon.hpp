#pragma once
// The image of the menu-bar item: chosen from the daemon status and the alert counts, with
// the spoken description that goes with it, and the six images drawn by the app itself.
#include <QIcon>
#include <QImage>
#include <QString>

#include <string>
#include <string_view>

#include "app/Services/DaemonStatus.hpp"

namespace quorrin {

enum class MenuBarIcon { alert, paused, syncing, attention, info, active };

// "MenuBarAlert", "MenuBarPaused", "MenuBarSyncing", "MenuBarAttention", "MenuBarInfo",
// "MenuBarActive".
std::string_view assetName(MenuBarIcon icon);

struct MenuBarIconRules {
    MenuBarIconRules() = delete;
    // First rule that holds: error or any critical alert → alert; connecting → syncing;
    // stopped → paused; running → attention with warnings, else active; mock → attention
    // with warnings, else info.
    static MenuBarIcon resolve(DaemonStatus daemon, long long critical, long long warnings);
};

struct MenuBarLabel {
    MenuBarLabel() = delete;
    // The spoken description of the item, in the current language; a daemon in error is
    // always said (the alert image alone does not tell it from critical alerts).
    static std::string label(MenuBarIcon icon, long long critical, long long warnings, bool daemonError = false);
};

// The app's own drawings of the menu-bar images, by asset name; an unknown name gives a
// null image. `side` in device-independent pixels.
struct MenuBarImages {
    MenuBarImages() = delete;
    static QImage image(std::string_view assetName, int side = 22);
    static QIcon icon(std::string_view assetName);
};

}  // namespace quorrin
