#include "extension/Service/ResponsibleApps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <plist/plist.h>

#include "platform/process/ProcessInfo.hpp"

namespace quorrin {

ResponsibleApps::Lookups ResponsibleApps::Lookups::live() {
    return Lookups{
        [](pid_t pid) { return ProcessInfo::live()->executablePath(pid); },
        [](const std::string& bundle) { return readBundleIdentifier(bundle); },
    };
}

std::optional<std::string> ResponsibleApps::bundleID(pid_t pid) {
    if (pid < 1) return std::nullopt;
    {
        std::lock_guard g(lock_);
        if (auto it = known_.find(pid); it != known_.end()) return it->second;
    }
    std::optional<std::string> found;
    if (auto exe = lookups_.executablePath ? lookups_.executablePath(pid) : std::nullopt) {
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
    auto at = executable.find(".app/");
    if (at == std::string::npos) return std::nullopt;
    return executable.substr(0, at) + ".app";
}

std::optional<std::string> ResponsibleApps::readBundleIdentifier(const std::string& bundle) {
    constexpr off_t limit = 8 * 1024 * 1024;
    const std::string path = bundle + "/Contents/Info.plist";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    if (data.empty()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    if (!root) return std::nullopt;
    std::optional<std::string> id;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t item = plist_dict_get_item(root, "CFBundleIdentifier");
        if (item && plist_get_node_type(item) == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(item, &value);
            if (value && *value) id = value;
            std::free(value);
        }
    }
    plist_free(root);
    return id;
}

}  // namespace quorrin
