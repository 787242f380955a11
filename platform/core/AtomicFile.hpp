#pragma once
// Whole-file replacement that readers never see half done: the bytes go to a temporary
// file in the same folder, are flushed to disk, and the temporary file is renamed over the
// target; the folder is flushed too. On any failure the target is left as it was and the
// temporary file is removed.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorrin {

struct AtomicFile {
    // Creates missing parent folders (0700). `mode` is the new file's permission bits.
    // On failure errno tells why.
    static bool write(const std::string& path, std::string_view bytes, mode_t mode = 0600);

    // Writes all of `bytes` at `fd`'s position, again after an interruption; false with
    // errno set on failure.
    static bool writeAll(int fd, std::string_view bytes);
};

}  // namespace quorrin
