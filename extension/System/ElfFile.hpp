#pragma once
// An ELF file's program headers, read through a descriptor with pread only: no library but
// the C and C++ ones, so that the root program's starter, linked statically, reads them too.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorrin::elf {

struct Segment {
    std::uint32_t type = 0;
    std::uint64_t offset = 0, size = 0;
};

// `size` bytes at `at`, all of them or false.
bool readAt(int fd, void* buffer, std::size_t size, off_t at);
// Whether the file starts as an ELF file does.
bool isElf(int fd);
// The program headers of an ELF file of this machine's byte order, either class.
std::optional<std::vector<Segment>> segmentsOf(int fd);
// The ELF interpreter the file names (PT_INTERP); nothing when it has none or is no ELF file.
std::optional<std::string> interpreterOf(int fd);

}  // namespace quorrin::elf
