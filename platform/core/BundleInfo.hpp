#pragma once
// Bundle information ("Contents/Info.plist" of an app bundle, XML or binary) and the
// locations inside a bundle.
//
// Bundle layout: <bundle>/Contents/Info.plist, <bundle>/Contents/MacOS/<program>. The
// bundle folder's own name (".app", ".systemextension" or none) plays no part.
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/PlistGuard.hpp"
#include "platform/core/PlistValue.hpp"

namespace quorrin {

class BundleInfo {
public:
    // The information file at `path`; nothing when it cannot be read or is not a dictionary.
    static std::optional<BundleInfo> read(const std::string& path);
    // The information file of the bundle at `bundlePath`.
    static std::optional<BundleInfo> ofBundle(const std::string& bundlePath);
    // The version information of the running program's installation (platform/core/Installation).
    static std::optional<BundleInfo> ofMainProgram();
    // The same for a bundle anyone may have made (an app the user started, a bundle in a
    // user's folder): at most 8 MiB, no final symbolic link followed, and within
    // kUntrustedLimits, so that reading it costs little more than libplist's own parse,
    // whatever the file holds. A refused file is logged with the reason.
    static std::optional<BundleInfo> ofUntrustedBundle(const std::string& bundlePath);
    static constexpr int kUntrustedDepth = 128;
    // Far above any app's information file (a few thousand objects, a few kilobytes of text).
    static constexpr PlistGuard::Limits kUntrustedLimits{kUntrustedDepth, 1u << 16, 8u << 20};
    // From the file's bytes; nothing unless they hold a dictionary.
    static std::optional<BundleInfo> fromBytes(std::string_view bytes);

    // Each nothing when absent or not a string.
    std::optional<std::string> identifier() const { return values_.stringFor("CFBundleIdentifier"); }
    std::optional<std::string> shortVersion() const { return values_.stringFor("CFBundleShortVersionString"); }
    std::optional<std::string> version() const { return values_.stringFor("CFBundleVersion"); }
    std::optional<std::string> executableName() const { return values_.stringFor("CFBundleExecutable"); }
    std::optional<std::string> string(const std::string& key) const { return values_.stringFor(key); }
    // Any key; nullptr when absent.
    const PlistValue* value(const std::string& key) const { return values_.find(key); }
    // The whole dictionary.
    const PlistValue& values() const { return values_; }

    // Locations. `bundleContaining` takes a program's path and gives the bundle folder when
    // the program sits in "<bundle>/Contents/MacOS/", nothing otherwise (judged on the
    // path's components; nothing is read from disk).
    static std::optional<std::string> bundleContaining(const std::string& executablePath);
    static std::string contentsPath(const std::string& bundlePath);    // <bundle>/Contents
    static std::string infoPlistPath(const std::string& bundlePath);   // <bundle>/Contents/Info.plist
    // "The executable inside this app bundle": <bundle>/Contents/MacOS/<name>.
    static std::string executableInBundle(const std::string& bundlePath, const std::string& name);
    // The running program's executable (the kernel's view); nothing when it cannot be read.
    static std::optional<std::string> mainExecutablePath();

private:
    explicit BundleInfo(PlistValue values) : values_(std::move(values)) {}
    PlistValue values_;
};

}  // namespace quorrin
