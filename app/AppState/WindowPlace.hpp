#pragma once
// Where the user was when the app relaunched itself (a change of language): the main
// window's frame and the section and settings tab it showed, kept in the user defaults for
// the next launch only, which puts the window back there.
#include <QRect>

#include <optional>
#include <string>

#include "app/AppState/SettingsCategory.hpp"
#include "app/AppState/SidebarSection.hpp"

namespace quorrin {

class UserDefaults;

struct WindowPlace {
    static constexpr const char* defaultsKey = "Quorrin.relaunchWindowPlace";

    QRect frame;
    SidebarSection section = SidebarSection::dashboard;
    SettingsCategory category = SettingsCategory::general;
    bool operator==(const WindowPlace&) const = default;

    // "x y width height section category", the last two as raw values.
    std::string text() const;
    // Nothing for a text that is not one (a hand-edited or damaged default), or a frame
    // with no area.
    static std::optional<WindowPlace> fromText(const std::string& text);

    void remember(UserDefaults& defaults) const;
    // The remembered place, removed from the defaults: it serves one launch.
    static std::optional<WindowPlace> take(UserDefaults& defaults);
};

}  // namespace quorrin
