#pragma once
// The folders where service sockets live, and the checks that make them safe to use.
#include <expected>
#include <string>

#include "platform/xpc/XPC.hpp"

namespace quorrin::xpc {

// A service name usable as a file name: [A-Za-z0-9._-], not "." or "..", at most 200 bytes.
bool isValidServiceName(const std::string& serviceName);

// The folder of per-user or privileged services (overrides from the environment included).
std::string serviceDirectory(const ConnectionOptions& options);

// Makes sure the folder is one we may trust: a real directory (not a symbolic link) that
// only its owner can write. Per-user folder: owned by this user, mode 0700, created when
// `create`. Privileged folder: owned by root (or by this user, for tests that override it
// without being root), mode 0755, created when `create`.
std::expected<void, std::string> prepareServiceDirectory(const std::string& directory, bool privileged, bool create);

}  // namespace quorrin::xpc
