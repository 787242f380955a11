/*
 * Turns the rows of a SQLite database under the user's home into grants grouped by client, with a
 * state that says how complete they are. A scan checks that the system keeps such a database,
 * looks at the path with stat, opens it through an encoded read-only URI, then runs one fixed
 * query. The early exits return no grants, while trouble during the row loop keeps what was
 * already read and marks it partial.
 */
#include "daemon/Inventory/TCCPermissionScanner.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include "Shared/Scan/FileProbe.hpp"
#include "daemon/Inventory/ScannerLogs.hpp"

namespace quorrin {

// scan reads these columns by position, 0 for service to 3 for last_modified, so their order must
// change in both places together.
const char* const TCCPermissionScanner::query =
    "    SELECT service, client, auth_value, last_modified\n"
    "    FROM access\n"
    "    WHERE auth_value >= 2";

namespace {
constexpr const char* kNeedsFullDiskAccess = "Accès complet au disque requis";
constexpr const char* kUnreadable = "Base TCC illisible";
constexpr const char* kMissing = "Base TCC introuvable";
}  // namespace

std::string TCCPermissionScanner::userTCCDBPath(const ScanEnvironment& env) {
    return joinPath(env.home, "Library/Application Support/com.apple.TCC/TCC.db");
}

std::string TCCPermissionScanner::readOnlyURI(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file:";
    // Taken as unsigned, a byte above 0x7F still gives a table index from 0 to 15 after the shift.
    // A space (0x20) becomes %20 and a question mark (0x3F) becomes %3F, so it cannot start the
    // parameters early.
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0x0F];
        }
    }
    uri += "?mode=ro";
    return uri;
}

ScanResult<TCCPermissionScanner::Grants> TCCPermissionScanner::scan(const ScanEnvironment& env,
                                                                    const std::optional<std::set<std::string>>& bundleIds) {
    const Logger& log = ScannerLogs::tcc();
    const std::string path = userTCCDBPath(env);
    // A system that keeps no privacy grants has no file to look for: one a user's program
    // left at the Mac's place would be anyone's words.
    if (!env.keepsPrivacyDatabase) {
        log.info("[tcc] ce système ne tient pas de base de permissions — scanner indisponible");
        return {{}, ScanState::unavailable(std::string(ScanState::tccNotOfferedReason))};
    }

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int error = errno;
        if (error == ENOENT) {
            // With no version function the system counts as 26, below 27, which gives the plain
            // missing-file reason; from 27 on the moved-file reason is given.
            int major = env.osMajorVersion ? env.osMajorVersion() : 26;
            std::string reason = !env.keepsPrivacyDatabase ? std::string(ScanState::tccNotOfferedReason)
                                 : major < 27             ? std::string(kMissing)
                                                          : std::string(ScanState::tccMovedByMacOS27Reason);
            log.info("[tcc] TCC.db absent ({}) — scanner indisponible", {pub(path)});
            return {{}, ScanState::unavailable(std::move(reason))};
        }
        log.info("[tcc] TCC.db inaccessible (errno {}) — Full Disk Access non accordé ?", {pub(error)});
        return {{}, ScanState::partial(kNeedsFullDiskAccess)};
    }
    // SQLite opens without O_NONBLOCK: a FIFO or a device there would hang the scan.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        log.info("[tcc] TCC.db n'est pas un fichier ordinaire ({})", {pub(path)});
        return {{}, ScanState::partial(kUnreadable)};
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(readOnlyURI(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK || !db) {
        log.info("[tcc] TCC.db inaccessible (Full Disk Access non accordé ?) — {}", {pub(sqlite3_errstr(rc))});
        // SQLite can hand back a handle even when the open fails, so it is closed here too;
        // closing null does nothing.
        sqlite3_close(db);
        bool access = rc == SQLITE_AUTH || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM;
        return {{}, ScanState::partial(access ? kNeedsFullDiskAccess : kUnreadable)};
    }

    sqlite3_stmt* statement = nullptr;
    // Opening does not check the content: a file that is no database, or has no access table, is
    // first noticed here.
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK || !statement) {
        log.error("[tcc] requête SQL impossible à préparer");
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return {{}, ScanState::partial(kUnreadable)};
    }

    Grants grants;
    long rows = 0, retained = 0, unreadable = 0;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        ++rows;
        // Both pointers belong to SQLite and last only until the next step, hence the copies
        // below. A NULL column gives a null pointer: the row is counted and skipped.
        const unsigned char* service = sqlite3_column_text(statement, 0);
        const unsigned char* client = sqlite3_column_text(statement, 1);
        if (!service || !client) {
            ++unreadable;
            continue;
        }
        std::string clientText(reinterpret_cast<const char*>(client));
        if (bundleIds && !bundleIds->contains(clientText)) continue;
        TCCRecord record;
        record.service = reinterpret_cast<const char*>(service);
        record.bundleIdentifier = clientText;
        record.authValueRaw = static_cast<std::int64_t>(sqlite3_column_int(statement, 2));
        // SQLite would read a NULL as 0.0, a false date in 1970, so the field then keeps its
        // default.
        if (sqlite3_column_type(statement, 3) != SQLITE_NULL) record.lastModifiedEpoch = sqlite3_column_double(statement, 3);
        ++retained;
        grants[clientText].push_back(std::move(record));
    }

    log.notice("[tcc] TCC.db lu : {} lignes accordées, {} retenues pour {} bundle(s), {} illisible(s)",
               {pub(rows), pub(retained), pub(grants.size()), pub(unreadable)});
    ScanState state = ScanState::complete();
    // The loop also ends on an error; only SQLITE_DONE means that the query ran to its end.
    if (step != SQLITE_DONE || unreadable > 0) {
        log.error("[tcc] lecture interrompue (code {}) ou lignes illisibles ({})", {pub(step), pub(unreadable)});
        state = ScanState::partial(kUnreadable);
    }
    // The statement goes first: sqlite3_close fails with SQLITE_BUSY while one is open, and the
    // connection would leak.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return {std::move(grants), std::move(state)};
}

}  // namespace quorrin
