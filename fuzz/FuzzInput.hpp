#pragma once
// Shared by the fuzz targets: the input as text, and a private scratch folder per process for
// the targets that read through a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorrin::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder under $TMPDIR (or /tmp) made once per process and left for the run script to
// remove.
std::string scratchFolder();

// Replaces the file's content; aborts when it cannot (the target would test nothing).
void writeFile(const std::string& path, std::string_view bytes);

}  // namespace quorrin::fuzz
