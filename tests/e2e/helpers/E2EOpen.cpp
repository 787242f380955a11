// Opens one file, reads its start, and says how it went: "ok", or "error <errno> <text>".
// The end-to-end tests run it under its own name (an ordinary program) and under the name
// of an AI tool.
//   e2e_open <file>
//   e2e_open --steps <step>…   one process doing each step in turn, a line for each:
//                              "<step> ok" or "<step> error <errno> <text>". A step is
//                              read:<file>, write:<file> (appends a line), remove:<file>,
//                              rename:<file> (to "<file>.renamed"), or
//                              retry-read:<file> (reads again every 100 ms, 20 s at most,
//                              until a read is let through), or sleep:<milliseconds>.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 0, or the errno of what failed.
int readStart(const char* file) {
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char start[64];
    const int e = ::read(fd, start, sizeof start) < 0 ? errno : 0;
    ::close(fd);
    return e;
}

int step(const std::string& s) {
    const auto colon = s.find(':');
    if (colon == std::string::npos) return EINVAL;
    const std::string what = s.substr(0, colon);
    const std::string file = s.substr(colon + 1);
    if (what == "read") return readStart(file.c_str());
    if (what == "retry-read") {
        int e = EINVAL;
        for (int i = 0; i < 200 && (e = readStart(file.c_str())) != 0; ++i) ::usleep(100'000);
        return e;
    }
    if (what == "write") {
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return errno;
        const int e = ::write(fd, "tool\n", 5) < 0 ? errno : 0;
        ::close(fd);
        return e;
    }
    if (what == "remove") return ::unlink(file.c_str()) == 0 ? 0 : errno;
    if (what == "rename") return ::rename(file.c_str(), (file + ".renamed").c_str()) == 0 ? 0 : errno;
    if (what == "sleep") return ::usleep(static_cast<useconds_t>(std::atoi(file.c_str())) * 1000u) == 0 ? 0 : errno;
    return EINVAL;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--steps") {
        int failures = 0;
        for (int i = 2; i < argc; ++i) {
            const int e = step(argv[i]);
            if (e == 0) std::printf("%s ok\n", argv[i]);
            else std::printf("%s error %d %s\n", argv[i], e, std::strerror(e));
            std::fflush(stdout);
            failures += e != 0;
        }
        return failures == 0 ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file> | --steps <step>…\n", argv[0]);
        return 2;
    }
    if (const int e = readStart(argv[1]); e != 0) {
        std::printf("error %d %s\n", e, std::strerror(e));
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
