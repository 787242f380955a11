#pragma once
// The folders that Protection is given for the zones. A zone is its folder: the path the user
// wrote is resolved (tilde, links) once, when Protection first sees it, and the folder found
// there remembered by device and inode; from then on the zone is sent under that same path,
// never resolved again, so that a link an AI tool puts at a zone's name (or the zone swapped
// with one) never turns the zone into the link's target. A zone whose folder is no longer at
// its path (moved, swapped, replaced) stays under its path: the extension keeps the folder
// protected by its identity wherever it went. A zone the user removes is forgotten, and
// resolved afresh should it come back.
// One lock guards the table; the daemon's renewals of the rules come from several threads.
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorrin {

class ZoneFolders {
public:
    struct Folder {
        std::string path;  // resolved when first seen
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Folder&) const = default;
    };
    // Called once for each zone found away from its path (until it is back there).
    using Displaced = std::function<void(const std::string& written, const Folder& folder)>;

    explicit ZoneFolders(Displaced displaced = nullptr) : displaced_(std::move(displaced)) {}

    // The folder to protect for the zone written `written` ("~" expanded with `home`); nothing
    // for a relative path. A path that does not exist is resolved again next time.
    // `declaredAt` (seconds since 1970): when the zones' file last changed. A link on the path
    // whose status changed after that (made, moved or replaced since) was not there when the
    // user declared the zone: it is never followed, even on first sight (a daemon started
    // again while a tool's link stands at a zone's name); the zone then stays under its path
    // as written, and is resolved again next time.
    std::optional<std::string> folder(const std::string& written, const std::string& home,
                                      std::optional<double> declaredAt = std::nullopt);
    // Forgets the zones not asked for since the last call (they were removed).
    void forgetUnasked();
    // What is remembered of a zone (tests, diagnostics).
    std::optional<Folder> remembered(const std::string& written, const std::string& home) const;

private:
    Displaced displaced_;
    mutable std::mutex lock_;
    std::map<std::string, Folder> folders_;  // by the path as written, "~" expanded
    std::set<std::string> asked_;
    std::set<std::string> away_;  // said to be away from their path
};

}  // namespace quorrin
