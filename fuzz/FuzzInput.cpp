/*
 * Gives the fuzz targets that read through a file one folder per process and a write that either
 * completes or stops the run.
 */
#include "FuzzInput.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quorrin::fuzz {

std::string scratchFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorrin-fuzz-XXXXXX";
        // mkdtemp fills in the X's in place, so it needs the string's own buffer, which then holds
        // the real path.
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the check below also catches a write that fails
    // only then.
    out.close();
    if (!out) {
        std::perror(path.c_str());
        std::abort();
    }
}

}  // namespace quorrin::fuzz
