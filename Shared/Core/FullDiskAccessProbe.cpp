#include "Shared/Core/FullDiskAccessProbe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quorrin {

std::string_view rawValue(FullDiskAccessStatus status) {
    switch (status) {
        case FullDiskAccessStatus::granted: return "granted";
        case FullDiskAccessStatus::notGranted: return "notGranted";
        case FullDiskAccessStatus::undetermined: return "undetermined";
    }
    return "undetermined";
}

std::optional<FullDiskAccessStatus> fullDiskAccessStatusFromRaw(std::string_view raw) {
    for (auto s : {FullDiskAccessStatus::granted, FullDiskAccessStatus::notGranted,
                   FullDiskAccessStatus::undetermined}) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

FullDiskAccessStatus FullDiskAccessProbe::status() {
    const char* home = std::getenv("HOME");
    // Without a home folder there is nothing to probe (and relative paths would probe the
    // working folder instead).
    if (!home || home[0] != '/') return FullDiskAccessStatus::undetermined;
    std::string base(home);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base != "/") base.push_back('/');
    static constexpr const char* folders[] = {"Library/Safari", "Library/Mail", "Library/Messages",
                                              "Library/Containers/com.apple.stocks"};
    for (const char* folder : folders) {
        const std::string path = base + folder;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return FullDiskAccessStatus::granted;
        }
        if (errno == EPERM || errno == EACCES) return FullDiskAccessStatus::notGranted;
    }
    return FullDiskAccessStatus::undetermined;
}

}  // namespace quorrin
