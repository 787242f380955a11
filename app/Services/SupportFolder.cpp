#include "app/Services/SupportFolder.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/Paths.hpp"
#include "platform/core/SafeFile.hpp"

namespace quorrin {

std::string SupportFolder::path() { return Paths::library("Application Support/Quorrin"); }

std::string SupportFolder::file(std::string_view name) { return path() + "/" + std::string(name); }

bool SupportFolder::ensure() {
    std::error_code ec;
    std::filesystem::create_directories(path(), ec);
    return !ec && std::filesystem::is_directory(path(), ec);
}

std::optional<std::string> SupportFolder::read(const std::string& file) {
    // A regular file only, opened without waiting on a FIFO and never larger than the cap.
    auto read = SafeFile::read(file, SafeFileOptions{SafeFile::kDefaultMaxBytes, true});
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

std::expected<void, std::string> SupportFolder::write(const std::string& file, std::string_view bytes) {
    if (AtomicFile::write(file, bytes)) return {};
    const int error = errno;
    return std::unexpected(std::string(std::strerror(error)));
}

}  // namespace quorrin
