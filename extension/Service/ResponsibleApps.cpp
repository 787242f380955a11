/*
 * Turns a pid into an app's bundle identifier in three steps: get the executable path, cut it down
 * to the app bundle, read the identifier from that bundle. The result is kept by pid, so later
 * calls skip all three until the pid is forgotten. The lookups are callables held by the object,
 * and one mutex guards only the map.
 */
#include "extension/Service/ResponsibleApps.hpp"

#include "platform/core/BundleInfo.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace quorrin {

ResponsibleApps::Lookups ResponsibleApps::Lookups::live() {
    return Lookups{
        [](pid_t pid) { return ProcessInfo::live()->executablePath(pid); },
        [](const std::string& bundle) { return readBundleIdentifier(bundle); },
    };
}

std::optional<std::string> ResponsibleApps::bundleID(pid_t pid, const std::string& executable) {
    if (pid < 1) return std::nullopt;
    {
        std::lock_guard g(lock_);
        if (auto it = known_.find(pid); it != known_.end()) return it->second;
    }
    // The lock is not held during the lookups, so two threads may both resolve one pid; the later
    // one overwrites the entry.
    std::optional<std::string> found;
    auto exe = !executable.empty()          ? std::optional<std::string>(executable)
               : lookups_.executablePath ? lookups_.executablePath(pid)
                                         : std::nullopt;
    if (exe) {
        if (auto bundle = bundlePath(*exe); bundle && lookups_.bundleIdentifier) found = lookups_.bundleIdentifier(*bundle);
    }
    std::lock_guard g(lock_);
    known_[pid] = found;
    return found;
}

void ResponsibleApps::forget(pid_t pid) {
    std::lock_guard g(lock_);
    known_.erase(pid);
}

std::size_t ResponsibleApps::count() const {
    std::lock_guard g(lock_);
    return known_.size();
}

std::optional<std::string> ResponsibleApps::bundlePath(const std::string& executable) {
    // "/X/A.app/Contents/B.app/Contents/MacOS/B" gives "/X/A.app". The slash in the pattern keeps
    // "/X/notes.app" from matching.
    auto at = executable.find(".app/");
    if (at == std::string::npos) return std::nullopt;
    return executable.substr(0, at) + ".app";
}

std::optional<std::string> ResponsibleApps::readBundleIdentifier(const std::string& bundle) {
    auto info = BundleInfo::ofUntrustedBundle(bundle);
    if (!info) return std::nullopt;
    auto id = info->identifier();
    if (!id || id->empty()) return std::nullopt;
    return id;
}

}  // namespace quorrin
