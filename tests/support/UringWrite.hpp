#pragma once
// A file written through io_uring the way that leaves its last close to the kernel: the file
// registered with the ring (a "fixed file") and the writer's own descriptor closed before the
// write; the ring, left open, is torn down by a kernel worker once its process has ended,
// which then closes the file.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorrin::test {

// Writes `text` as `file` (made, mode 0755): "" when written, else what failed. The ring stays
// open for the rest of the process's life.
inline std::string uringWrite(const char* file, const std::string& text) {
    int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    io_uring_params params{};
    const int ring = static_cast<int>(::syscall(SYS_io_uring_setup, 4, &params));
    if (fd < 0 || ring < 0) return std::string("setup: ") + std::strerror(errno);
    if (::syscall(SYS_io_uring_register, ring, IORING_REGISTER_FILES, &fd, 1) != 0)
        return std::string("register: ") + std::strerror(errno);
    // The ring holds the file from now on.
    ::close(fd);
    const std::size_t sqSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    auto* sq = static_cast<char*>(
        ::mmap(nullptr, sqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING));
    auto* sqes = static_cast<io_uring_sqe*>(::mmap(nullptr, params.sq_entries * sizeof(io_uring_sqe),
                                                   PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring,
                                                   IORING_OFF_SQES));
    if (sq == MAP_FAILED || sqes == MAP_FAILED) return "mmap";
    io_uring_sqe& sqe = sqes[0];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.opcode = IORING_OP_WRITE;
    sqe.flags = IOSQE_FIXED_FILE;
    sqe.fd = 0;
    sqe.addr = reinterpret_cast<std::uint64_t>(text.data());
    sqe.len = static_cast<std::uint32_t>(text.size());
    auto* tail = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
    auto* array = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
    array[*tail & *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask)] = 0;
    __atomic_store_n(tail, *tail + 1, __ATOMIC_RELEASE);
    if (::syscall(SYS_io_uring_enter, ring, 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0) != 1)
        return std::string("enter: ") + std::strerror(errno);
    return {};
}

// Whether no process has the file open any more (the ring's teardown is over, say): a write
// lease, which needs root's right to lease any file, is granted only then.
inline bool closedByAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool alone = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (alone) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return alone;
}

}  // namespace quorrin::test
