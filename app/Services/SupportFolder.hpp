#pragma once
// The app's support folder, "~/Library/Application Support/Quorrin/", where the stores keep
// their files, and the whole-file reads and atomic writes they share.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

struct SupportFolder {
    // $HOME/Library/Application Support/Quorrin
    static std::string path();
    // A file of that folder.
    static std::string file(std::string_view name);
    // Creates the folder with its parents; false when it cannot.
    static bool ensure();
    // The whole file, or nothing when it cannot be read.
    static std::optional<std::string> read(const std::string& path);
    // Replaces the file in one step (parents created as needed); the error's description
    // on failure.
    static std::expected<void, std::string> write(const std::string& path, std::string_view bytes);
};

}  // namespace quorrin
