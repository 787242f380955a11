/*
 * Carries the window's place over a relaunch: `remember` writes `text()` under one defaults key,
 * and `take` reads that entry, deletes it and parses it with `fromText`.
 */
#include "app/AppState/WindowPlace.hpp"

#include <sstream>

#include "platform/core/UserDefaults.hpp"

namespace quorrin {

std::string WindowPlace::text() const {
    std::ostringstream out;
    out << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height() << ' '
        << static_cast<int>(section) << ' ' << static_cast<int>(category);
    return out.str();
}

std::optional<WindowPlace> WindowPlace::fromText(const std::string& text) {
    std::istringstream in(text);
    int x = 0, y = 0, width = 0, height = 0, section = -1, category = -1;
    if (!(in >> x >> y >> width >> height >> section >> category)) return std::nullopt;
    std::string rest;
    // A seventh word makes the text invalid: "0 0 800 600 1 0 x" is refused.
    if (in >> rest) return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    // The bounds name the last enumerators, so a value appended to either enum must replace them
    // here.
    if (section < 0 || section > static_cast<int>(SidebarSection::settings)) return std::nullopt;
    if (category < 0 || category > static_cast<int>(SettingsCategory::advanced)) return std::nullopt;
    return WindowPlace{QRect(x, y, width, height), static_cast<SidebarSection>(section),
                       static_cast<SettingsCategory>(category)};
}

void WindowPlace::remember(UserDefaults& defaults) const { defaults.set(defaultsKey, PlistValue(text())); }

std::optional<WindowPlace> WindowPlace::take(UserDefaults& defaults) {
    const std::optional<std::string> text = defaults.string(defaultsKey);
    // Tests for a value of whatever type, so an entry that yields no string is still removed
    // below.
    if (!defaults.value(defaultsKey)) return std::nullopt;
    defaults.remove(defaultsKey);
    return text ? fromText(*text) : std::nullopt;
}

}  // namespace quorrin
