/*
 * Reads an ELF file's program headers and finds its interpreter in them. Each step goes through
 * `readAt`, which gives explicit offsets to `pread`, so the descriptor's own position neither
 * matters nor moves. `interpreterOf` relies on `segmentsOf`, which checks the magic, byte order
 * and class before it trusts any header field.
 */
#include "extension/System/ElfFile.hpp"

#include <elf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorrin::elf {

bool readAt(int fd, void* buffer, std::size_t size, off_t at) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // A short read continues where it stopped: of 64 bytes, if 40 come first, the next call
        // asks for 24 at `at` + 40. End of file before `size` bytes is a failure.
        const ssize_t n = ::pread(fd, out + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool isElf(int fd) {
    unsigned char magic[SELFMAG];
    return readAt(fd, magic, sizeof magic, 0) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

std::optional<std::vector<Segment>> segmentsOf(int fd) {
    unsigned char ident[EI_NIDENT];
    if (!isElf(fd) || !readAt(fd, ident, sizeof ident, 0)) return std::nullopt;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The headers are copied straight into structs with no byte swapping, so only a file of the
    // machine's own order can be read.
    if (ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
#else
    if (ident[EI_DATA] != ELFDATA2MSB) return std::nullopt;
#endif
    std::vector<Segment> out;
    auto read = [&]<typename Header, typename Program>() -> bool {
        Header h;
        // The table is read as an array of `Program`, so the entry size in the file must match
        // exactly. The limit of 256 entries bounds the allocation whatever the file claims.
        if (!readAt(fd, &h, sizeof h, 0) || h.e_phentsize != sizeof(Program) || h.e_phnum > 256) return false;
        std::vector<Program> table(h.e_phnum);
        if (!table.empty() && !readAt(fd, table.data(), table.size() * sizeof(Program), static_cast<off_t>(h.e_phoff)))
            return false;
        for (const auto& p : table) out.push_back(Segment{p.p_type, p.p_offset, p.p_filesz});
        return true;
    };
    const bool ok = ident[EI_CLASS] == ELFCLASS64   ? read.template operator()<Elf64_Ehdr, Elf64_Phdr>()
                    : ident[EI_CLASS] == ELFCLASS32 ? read.template operator()<Elf32_Ehdr, Elf32_Phdr>()
                                                    : false;
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::string> interpreterOf(int fd) {
    auto segments = segmentsOf(fd);
    if (!segments) return std::nullopt;
    for (const auto& s : *segments) {
        if (s.type != PT_INTERP || s.size == 0 || s.size > 4096) continue;
        std::string path(s.size, '\0');
        if (!readAt(fd, path.data(), path.size(), static_cast<off_t>(s.offset))) return std::nullopt;
        // Cuts the path at its first NUL: "/lib64/ld-linux-x86-64.so.2" fills a segment of 28
        // bytes and leaves 27 characters. Without a NUL in the segment, the string's own
        // terminator stops `strlen`.
        path.resize(std::strlen(path.c_str()));
        if (path.empty()) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

}  // namespace quorrin::elf
