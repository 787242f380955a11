#pragma once
// Reading a small file that another program (or another user) controls, safely: the
// final path component is not followed when it is a symbolic link, opening never blocks
// (a FIFO or a device is not waited on), and only a regular file of at most `maxBytes`
// is read, whole. Anything else reads as nothing. Takes no lock: callers read first and
// lock afterwards. (SafeFile with a final link refused, outcome reduced to the bytes.)
#include <cstddef>
#include <optional>
#include <string>

#include "platform/core/SafeFile.hpp"

namespace quorrin {

inline constexpr std::size_t kSafeReadMaxBytes = SafeFile::kDefaultMaxBytes;  // 8 MiB

std::optional<std::string> safeReadFile(const std::string& path, std::size_t maxBytes = kSafeReadMaxBytes);

}  // namespace quorrin
