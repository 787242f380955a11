#pragma once
// The privacy permissions (TCC grants) the user has given to apps, read from the user's own
// TCC database with SQLite, read-only. Never fails: every problem is a scan state.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/Core/TCCRecord.hpp"
#include "Shared/Scan/ScanEnvironment.hpp"
#include "Shared/Scan/ScanState.hpp"

namespace quorrin {

class TCCPermissionScanner {
public:
    TCCPermissionScanner() = delete;

    // Client bundle identifier -> its grants, in query order.
    using Grants = std::map<std::string, std::vector<TCCRecord>>;

    // "<home>/Library/Application Support/com.apple.TCC/TCC.db".
    static std::string userTCCDBPath(const ScanEnvironment& env);

    // The granted rows (auth_value >= 2) of every service. With a set, only the rows whose
    // client is in it are kept (an empty set keeps nothing).
    static ScanResult<Grants> scan(const ScanEnvironment& env,
                                   const std::optional<std::set<std::string>>& bundleIds = std::nullopt);

    // The SQLite URI that opens `path` read-only: every byte outside the unreserved set and
    // "/" is percent-encoded, so no character of the path can act as a URI parameter.
    static std::string readOnlyURI(const std::string& path);

    // The fixed query (no value from outside ever enters it).
    static const char* const query;
};

}  // namespace quorrin
