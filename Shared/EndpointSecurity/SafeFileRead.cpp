/*
 * Reads a file through SafeFile with the caller's byte limit and drops the reason when that fails.
 */
#include "Shared/EndpointSecurity/SafeFileRead.hpp"

#include "platform/core/SafeFile.hpp"

namespace quorrin {

std::optional<std::string> safeReadFile(const std::string& path, std::size_t maxBytes) {
    auto read = SafeFile::read(path, SafeFile::Options{maxBytes, false});
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

}  // namespace quorrin
