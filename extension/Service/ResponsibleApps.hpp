#pragma once
// Cache from a process id to the bundle identifier of the app it runs in (the outermost
// ".app" of its executable path). A pid without an app is remembered as such until it exits.
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorrin {

class ResponsibleApps {
public:
    struct Lookups {
        std::function<std::optional<std::string>(pid_t)> executablePath;
        // The bundle identifier of the app bundle at this path.
        std::function<std::optional<std::string>(const std::string&)> bundleIdentifier;
        static Lookups live();
    };

    explicit ResponsibleApps(Lookups lookups) : lookups_(std::move(lookups)) {}

    // `executable` is the process's executable when the caller already knows it (the event
    // carries it): a process that has ended since its event still has its app named.
    std::optional<std::string> bundleID(pid_t pid, const std::string& executable = {});
    void forget(pid_t pid);
    std::size_t count() const;

    // The app bundle path of an executable: the text before the first ".app/", plus ".app".
    static std::optional<std::string> bundlePath(const std::string& executable);
    // CFBundleIdentifier of <bundle>/Contents/Info.plist (XML or binary), read as an
    // untrusted bundle's (BundleInfo::ofUntrustedBundle); an identifier holding NUL is none.
    static std::optional<std::string> readBundleIdentifier(const std::string& bundle);

private:
    Lookups lookups_;
    mutable std::mutex lock_;
    std::map<pid_t, std::optional<std::string>> known_;
};

}  // namespace quorrin
