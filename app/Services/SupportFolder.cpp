/*
 * Builds file paths inside the folders given by Paths and does the stores' whole-file reads,
 * atomic writes and setting aside of damaged files. Failures come back as values: an empty
 * optional, false or an error text. A store that could not read its file whole keeps a flag and
 * passes it to keepDamagedCopyBeforeWriting before each write; the copy itself is made through
 * read, exists and write.
 */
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

std::string SupportFolder::path() { return Paths::settingsFolder(); }

std::string SupportFolder::file(std::string_view name) { return path() + "/" + std::string(name); }

std::string SupportFolder::dataPath() { return Paths::dataFolder(); }

std::string SupportFolder::dataFile(std::string_view name) { return dataPath() + "/" + std::string(name); }

namespace {
bool ensureFolder(const std::string& folder) {
    // The parent of a bare file name is empty, so ensureFor fails here for a path without a
    // folder.
    if (folder.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return !ec && std::filesystem::is_directory(folder, ec);
}
}  // namespace

bool SupportFolder::ensure() { return ensureFolder(path()); }

bool SupportFolder::ensureFor(const std::string& file) {
    return ensureFolder(std::filesystem::path(file).parent_path().string());
}

std::optional<std::string> SupportFolder::read(const std::string& file) {
    // A regular file only, opened without waiting on a FIFO and never larger than the cap.
    auto read = SafeFile::read(file, SafeFileOptions{SafeFile::kDefaultMaxBytes, true});
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

std::expected<void, std::string> SupportFolder::write(const std::string& file, std::string_view bytes) {
    if (AtomicFile::write(file, bytes)) return {};
    // errno is taken at once, before another call can overwrite it.
    const int error = errno;
    return std::unexpected(std::string(std::strerror(error)));
}

bool SupportFolder::exists(const std::string& file) {
    std::error_code ec;
    return std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found && !ec;
}

std::expected<std::string, std::string> SupportFolder::keepDamagedCopy(const std::string& file) {
    auto bytes = read(file);
    if (!bytes) return std::unexpected(std::string("fichier illisible"));
    for (int n = 1; n <= 1000; ++n) {
        // The first copy carries no number: "rules.json" gives "rules.json.damaged", then
        // "rules.json.damaged-2", up to "-1000".
        const std::string copy = file + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        // Names already taken are passed over, so an earlier copy is not replaced.
        if (exists(copy)) continue;
        if (auto written = write(copy, *bytes); !written) return std::unexpected(written.error());
        return copy;
    }
    return std::unexpected(std::string("trop de copies déjà gardées"));
}

std::optional<std::string> SupportFolder::keepDamagedCopyBeforeWriting(const std::string& file, bool& pending,
                                                                      const Logger& logger, std::string_view tag) {
    if (!pending) return std::nullopt;
    if (!exists(file)) {
        // With no file there is nothing to lose, so the flag is cleared and the write may go
        // ahead.
        pending = false;
        return std::nullopt;
    }
    auto copy = keepDamagedCopy(file);
    if (!copy) {
        // The flag stays set on this path, so the next attempt to write tries the copy again.
        logger.error("[" + std::string(tag) + "] copie du fichier endommagé impossible : {} ; rien n'est écrit",
                     {pub(copy.error())});
        return "le fichier endommagé n'a pas pu être mis de côté : " + copy.error();
    }
    logger.notice("[" + std::string(tag) + "] fichier endommagé gardé dans {}", {pub(*copy)});
    pending = false;
    return std::nullopt;
}

}  // namespace quorrin
