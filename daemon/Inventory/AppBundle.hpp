#pragma once
// What the installed-app scan needs from an app bundle: its identifier and short version,
// from "Contents/Info.plist" (XML or binary). The file is read through the scanners' size
// guard and parsed by PlistSerialization, whose guard refuses property lists nested deeper
// than a sane limit (or binary ones that expand without end) before the parser sees them; an
// identifier holding a NUL character counts as none.
#include <optional>
#include <string>

namespace quorrin {

struct AppBundle {
    std::string path;
    std::string bundleIdentifier;
    // "CFBundleShortVersionString" when it is a string.
    std::optional<std::string> shortVersion;

    // Nothing when the folder has no readable information file or no identifier.
    static std::optional<AppBundle> open(const std::string& bundlePath);

    // Deepest array/dictionary nesting handed to the property-list parser.
    static constexpr int maxPlistDepth = 128;
};

}  // namespace quorrin
