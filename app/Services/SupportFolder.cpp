#include "app/Services/SupportFolder.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

std::string SupportFolder::path() { return Paths::library("Application Support/Quorrin"); }

std::string SupportFolder::file(std::string_view name) { return path() + "/" + std::string(name); }

bool SupportFolder::ensure() {
    std::error_code ec;
    std::filesystem::create_directories(path(), ec);
    return !ec && std::filesystem::is_directory(path(), ec);
}

std::optional<std::string> SupportFolder::read(const std::string& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::expected<void, std::string> SupportFolder::write(const std::string& file, std::string_view bytes) {
    if (AtomicFile::write(file, bytes)) return {};
    const int error = errno;
    return std::unexpected(std::string(std::strerror(error)));
}

}  // namespace quorrin
