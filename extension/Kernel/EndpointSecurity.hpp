#pragma once
// Our own narrow model of an Endpoint Security event source: the messages a client
// receives (event type, acting process, files concerned, deadline) and the results of
// the client's calls. Backends (in-memory for tests, the kernel's for real runs) deliver
// messages and take answers through es::Client (ESClient.hpp).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::es {

using MonoTime = std::chrono::steady_clock::time_point;

// Event types. Authorisation events expect an answer before the message's deadline;
// notifications expect none. Open is 1 and mount 5; the other numbers are ours.
enum class EventType : std::uint32_t {
    authOpen = 1,
    authMount = 5,
    authCreate = 10,
    authRename,
    authUnlink,
    authTruncate,
    authClone,
    authLink,
    authCopyfile,
    authExchangedata,
    authSetmode,
    authSetowner,
    authSetflags,
    authSetacl,
    authSetattrlist,
    authSetextattr,
    authDeleteextattr,
    notifyCreate = 100,
    notifyClose,
    notifyRename,
    notifyUnlink,
    notifyClone,
    notifyCopyfile,
    notifyExec,
    notifyFork,
    notifyExit,
    notifyLink,  // a new name (hard link) for a file: `file` and `newPath`
    notifyTrace,
};

inline std::uint32_t raw(EventType type) { return static_cast<std::uint32_t>(type); }
bool isAuthorisation(EventType type);

// Open flags of an open authorisation (the kernel's FREAD / FWRITE bits).
inline constexpr std::uint32_t openRead = 0x1;
inline constexpr std::uint32_t openWrite = 0x2;
// Flags answer that allows every requested open mode.
inline constexpr std::uint32_t allFlags = 0xFFFFFFFFu;

// Who a process is: its ids as the kernel recorded them when the event happened.
struct AuditToken {
    uid_t auditUID = 0;       // login (audit) user of the process's session
    uid_t effectiveUID = 0;
    pid_t pid = 0;
    // Tells apart processes given the same pid one after the other (the start time); it
    // stays the same when the process executes a new program.
    std::uint64_t pidVersion = 0;
    bool operator==(const AuditToken&) const = default;
};

// The acting process of a message (or the new image of an exec, or a fork's child).
struct Process {
    AuditToken token;
    AuditToken parent;       // the parent process
    AuditToken responsible;  // the process responsible for this one (its app)
    std::string executablePath;
    std::string signingID;  // empty when unsigned
    std::string teamID;     // empty when none
    bool platformBinary = false;
    // The file the process runs is the one at `executablePath` here (device and inode),
    // owned by root and writable by nobody else; a platform binary is such a file in the
    // system's folders.
    bool executableSealed = false;
    // The process tracing this one when its record was read (0: none).
    pid_t tracer = 0;
    bool operator==(const Process&) const = default;
};

// A file as the kernel knows it, whatever its names.
struct FileID {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileID&) const = default;
};

struct File {
    std::string path;
    std::optional<uid_t> owner;  // the owner user id of the file's status record
    // The file opened (device and inode of the open file itself), where the source tells it.
    std::optional<FileID> id{};
    bool operator==(const File&) const = default;
};

// A path that does not exist yet: a folder and a name inside it.
struct NewPath {
    File directory;
    std::string name;
    bool operator==(const NewPath&) const = default;
    // The folder's path, "/" unless it already ends with one, then the name.
    std::string joined() const;
};

// What the event concerns. Which fields are set depends on the type:
// - close: `file`, `modified`;  unlink, truncate, set*: `file`
// - open: `file`, `openFlags`
// - create: `file` (an existing file) or `newPath`
// - rename: `file` (source) and either `other` (an existing destination) or `newPath`
// - link, clone: `file` (source) and `newPath`
// - copyfile: `file` (source), `newPath`, and `other` when the target file exists
// - exchangedata: `file` and `other`
// - mount: `mountPoint`
// - exec: `process` (the new image) and `arguments`;  fork: `process` (the child)
// - trace: `process` (the process now traced; the message's process is its tracer)
struct Event {
    std::optional<File> file;
    std::optional<File> other;
    std::optional<NewPath> newPath;
    bool modified = false;
    std::uint32_t openFlags = 0;
    std::string mountPoint;
    std::optional<Process> process;
    std::vector<std::string> arguments;
    // An exec read after its process ended, whose execution, held while it waited, started
    // this tool's run: its program is the one held, its arguments are gone.
    std::optional<std::string> runStarted;
    bool operator==(const Event&) const = default;
};

struct Message {
    std::uint64_t id = 0;  // given by the backend, unique within it
    EventType type = EventType::notifyClose;
    Process process;       // the acting process
    // Authorisations: answer before this instant. Notifications: whose change it was may be
    // judged as not known from this instant on, not before (zero: at once).
    MonoTime deadline{};
    // When the source read the event from the system (zero: not told). What the acting
    // process's run was is known once the process events before this instant are applied.
    MonoTime seenAt{};
    Event event;
    // An authorisation of a change already made (the source could not hold it): refused, the
    // change is undone.
    bool afterTheFact = false;
    bool operator==(const Message&) const = default;
};
using MessagePtr = std::shared_ptr<const Message>;

// The target paths of a message, as the path muting sees them.
std::vector<std::string> targetPaths(const Message& message);

enum class NewClientResult : int {
    success = 0,
    errInvalidArgument = 1,
    errInternal = 2,
    errNotEntitled = 3,
    errNotPermitted = 4,
    errNotPrivileged = 5,
    errTooManyClients = 6,
    errNotSupported = 7,  // no event source on this system
};

enum class RespondResult : std::uint32_t {
    success = 0,
    errInvalidArgument = 1,
    errInternal = 2,
    errNotFound = 3,            // the message is unknown or already released
    errDuplicateResponse = 4,   // the message was already answered
    errEventType = 5,           // a notification, or the wrong kind of answer for the type
    // Taken: a refusal of a change made already (afterTheFact) whose change could not be put
    // back (a removed file nothing was kept of, a folder it was made in gone since).
    notUndone = 6,
};

// What an earlier instance of this program held for a question and left unanswered when it
// ended, refused by this one as it started: its handler's note, and, for a change made
// already, whether it stays done (it could not be put back).
struct LeftByEarlierInstance {
    std::string note;
    bool notUndone = false;
};

enum class MutePathType { targetPrefix, targetLiteral };

}  // namespace quorrin::es
