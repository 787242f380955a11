// Opens one file, reads its start, and says how it went: "ok", or "error <errno> <text>".
// The end-to-end tests run it under its own name (an ordinary program) and under the name
// of an AI tool.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        std::printf("error %d %s\n", e, std::strerror(e));
        return 1;
    }
    char start[64];
    if (::read(fd, start, sizeof start) < 0) {
        const int e = errno;
        ::close(fd);
        std::printf("error %d %s\n", e, std::strerror(e));
        return 1;
    }
    ::close(fd);
    std::printf("ok\n");
    return 0;
}
