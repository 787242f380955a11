#pragma once
// Identities that the build records for the executables of an app bundle, and the identity
// of the process on the other end of a Unix socket.
//
// The record is <X>.app/Contents/_CodeSignature/CodeIdentities.plist, an XML property list:
//   { "Executables": [ { "Path": "Contents/MacOS/Quorrin",      (relative to <X>.app)
//                        "Identifier": "fr.quorrin.app",
//                        "TeamIdentifier": "QRN7F4K2XA",
//                        "SHA256": "<64 lower-case hex digits>",
//                        "MachServices": [ "<service>", ... ] },   (optional)
//                      ... ] }
// cmake/RecordIdentities.cmake writes it when the bundle is assembled.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/XPC.hpp"

namespace quorrin::xpc {

inline constexpr const char* kIdentityRecordPath = "Contents/_CodeSignature/CodeIdentities.plist";

struct RecordedIdentity {
    std::string path;  // relative to the bundle folder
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

// SHA-256 of an open regular file's content, in lower-case hex; cached by device, inode,
// size and modification/change times.
std::optional<std::string> contentHash(int fd);

// The identity of the executable open as `fd`, found at `path`: recorded when its bundle
// lists that path with the content hash of `fd`.
PeerIdentity identifyExecutable(int fd, const std::string& path);

// The peer of a connected Unix socket: uid and pid from the kernel, its executable through
// /proc/<pid>/exe, then identifyExecutable. `executableErrno` receives the error of opening
// the executable (0 when it was opened).
PeerIdentity identifyPeer(int socketFd, int* executableErrno = nullptr);

// The identity that this program's own bundle records for the executable that serves
// `serviceName` (its "MachServices"), when that file is present with the recorded hash.
std::optional<PeerIdentity> recordedServer(const std::string& serviceName);

}  // namespace quorrin::xpc
