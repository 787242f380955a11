#pragma once
// Identities that the build records for Quorrin's executables, and the check of the process
// on the other end of a Unix socket.
//
// The record is an XML property list, where platform/core/Installation puts it
// (<P>/lib/quorrin/CodeIdentities.plist installed, <X>.app/Contents/_CodeSignature/
// CodeIdentities.plist in the build's bundle):
//   { "Executables": [ { "Path": "libexec/quorrin/Quorrin",    (relative to <P> or <X>.app)
//                        "Identifier": "fr.quorrin.app",
//                        "TeamIdentifier": "QRN7F4K2XA",
//                        "SHA256": "<64 lower-case hex digits>",
//                        "MachServices": [ "<service>", ... ] },   (optional)
//                      ... ] }
// cmake/RecordIdentities.cmake writes it when the bundle is assembled and when the programs
// are installed.
//
// Which records a program trusts: the record of its own installation (the one its executable,
// /proc/self/exe, belongs to), records of bundles it was told to trust in-process
// (trustBundleRecord, tests), and records in a folder named by QUORRIN_TRUSTED_IDENTITIES
// when that folder, its files and every folder above them belong to root and nobody else
// can change them (the "Path" of such a record is absolute). A record found beside a
// peer's executable is never read: the peer controls it.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/XPC.hpp"

namespace quorrin::xpc {

inline constexpr const char* kIdentityRecordPath = "Contents/_CodeSignature/CodeIdentities.plist";
inline constexpr const char* kTrustedIdentitiesVariable = "QUORRIN_TRUSTED_IDENTITIES";
// Executables larger than this are never hashed (and so never recognised).
inline constexpr off_t kMaxHashedExecutableSize = 512LL * 1024 * 1024;

struct RecordedIdentity {
    std::string path;  // relative to the bundle folder (absolute in a root-owned record)
    std::string identifier;
    std::string teamIdentifier;
    std::string sha256;  // lower-case hex
    std::vector<std::string> machServices;
    bool operator==(const RecordedIdentity&) const = default;
};

// The entries of a bundle's record. Entries without a path, identifier or well-formed hash
// are dropped; an unreadable or malformed file is an error.
std::expected<std::vector<RecordedIdentity>, std::string> readIdentityRecord(const std::string& bundlePath);

struct BundleLocation {
    std::string bundlePath;    // the "<X>.app" folder
    std::string relativePath;  // the executable's path below it
};
// The nearest "<X>.app/Contents" folder above an absolute executable path.
std::optional<BundleLocation> enclosingBundle(const std::string& executablePath);

// SHA-256 of an open regular file's content, in lower-case hex; nothing for a file over
// kMaxHashedExecutableSize. Cached by device, inode, size and modification/change times.
std::optional<std::string> contentHash(int fd);

// Makes this process trust the record of `bundlePath` too (tests and tools; the programs
// themselves never call it). The path is resolved now.
void trustBundleRecord(const std::string& bundlePath);

// Every executable this process trusts, with its absolute path (see above).
struct TrustedExecutable {
    std::string path;
    RecordedIdentity identity;
};
std::vector<TrustedExecutable> trustedExecutables();

// The identity of the executable open as `fd`, found at `path`: recorded when a trusted
// record lists that path with the content hash of `fd`.
PeerIdentity identifyExecutable(int fd, const std::string& path);

// What the check of a connected peer found. `pidfd` (owned by the caller, -1 when the
// kernel gave none) and the executable's device and inode let later messages be matched to
// the process that was checked.
struct PeerCheck {
    PeerIdentity identity;
    int pidfd = -1;
    int procfd = -1;  // the peer's /proc folder, opened while it ran (owned like pidfd)
    int evidencefd = -1;  // the maps the peer handed over, when it was checked on them (owned like pidfd)
    dev_t executableDevice = 0;
    ino_t executableInode = 0;
    int executableErrno = 0;  // the error of opening the executable (0 when it was opened)
};
// Sent by a hardened program (ProcessHardening) on each socket it connects or accepts,
// before anything else: its evidence, for a peer that may not read its /proc files. A
// dumpable program, or one run by root, sends nothing.
void offerEvidence(int socketFd);
// The evidence message itself, with these descriptors (offerEvidence's own; tests hand over
// others). False when the socket did not take it whole.
bool sendEvidence(int socketFd, int maps, int environment, int auxiliaryVector);

// The peer of a connected Unix socket: uid and pid from the kernel (SO_PEERCRED and the
// peer's pidfd), its executable through /proc/<pid>/exe, then identifyExecutable. A peer
// that is not dumpable hides those files from its own user: its evidence (offerEvidence),
// read off the socket first, stands in for them. Each evidence file must be the peer's own
// (the same file as /proc/<pid>/<name>), and its executable is then the file mapped where
// the kernel loaded the program (the auxiliary vector's program headers and entry point),
// which must still be at the path the mapping names. A
// recorded peer loses that standing (identity.refusal says why) when it runs with code that
// is not its own: an environment that loads extra code (LD_PRELOAD, LD_AUDIT,
// LD_LIBRARY_PATH), an executable mapping of a file outside the system's library folders
// and the trusted bundles, or a tracer attached to it.
PeerCheck checkPeer(int socketFd);

// Why process `pid` may run code other than `executable`'s and the system libraries' (empty
// when nothing says so): the checks a recorded peer meets, its own executable as the only
// file of its own (a program of the system lent to someone else's code is not that program).
std::string borrowedCode(pid_t pid, const std::string& executable);

// Whether `pid` is still the process that was checked: alive (through its pidfd) and
// running the same executable file (an exec since the check shows here).
bool stillSamePeer(const PeerCheck& check, pid_t pid);

// The identity that a trusted record gives the executable that serves `serviceName` (its
// "MachServices"), when that file is present with the recorded hash.
std::optional<PeerIdentity> recordedServer(const std::string& serviceName);

}  // namespace quorrin::xpc
