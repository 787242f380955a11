// The ways a process started by an AI tool may try to leave the tool's lineage, each as a
// small program of its own. Every open says how it went, one line each: "ok", or
// "error <errno> <text>".
//   e2e_lineage leader-exits <file>        the main thread ends (the process lives on in
//                                          a second thread), then that thread opens
//   e2e_lineage fork-exits <file> <count>  <count> times: a child forks and ends at once;
//                                          the grandchild, re-parented, opens
//   e2e_lineage trace <pid>                attaches to the process as its tracer
//                                          ("attached"), then ends
//   e2e_lineage wait-open <file> <go>      says "waiting", opens once the file <go> exists
//   e2e_lineage burst <file> <threads>     that many threads open the file at once; says
//                                          "burst <opened> <refused> <other>"
//   e2e_lineage clone-parent <file>        at once, makes a child with
//                                          clone(CLONE_PARENT) (a sibling, as the kernel
//                                          sees it) and ends; the child opens once its
//                                          creator has ended
//   e2e_lineage memfd-exec <name> <program> <argument>…
//                                          copies <program> into a memfd called <name>
//                                          and executes that (fexecve) with the arguments
//   e2e_lineage undumpable <ready>          makes itself not dumpable (its /proc files are
//                                          root's then), makes the file <ready> and lives
//                                          30 s: its name is whatever started it chose
//   e2e_lineage uring-write <file> <text>  writes <text> as <file> (made executable)
//                                          through io_uring, the file registered with the
//                                          ring and its own descriptor closed first; ends
//                                          with the ring, which the kernel tears down later
//                                          (the file's last close is a kernel worker's)
//   e2e_lineage fd-receive <socket>        says "listening" on the socket, takes one
//                                          descriptor, keeps it until its sender has ended,
//                                          closes it and says "closed"
//   e2e_lineage fd-send <socket> <file> <text>
//                                          writes <text> as <file> (made executable) and
//                                          hands the descriptor to the socket's listener
//                                          before it closes its own: the last close is the
//                                          listener's
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/UringWrite.hpp"

namespace {

// One whole line with one write: forked processes share the output.
void say(const std::string& line) {
    const std::string whole = line + "\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, whole.data(), whole.size());
}

int openAndSay(const char* file) {
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        say("error " + std::to_string(e) + " " + std::strerror(e));
        return 1;
    }
    ::close(fd);
    say("ok");
    return 0;
}

// The state letter of /proc/<pid>/stat.
char stateOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return '?';
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    return close && close[1] == ' ' ? close[2] : '?';
}

const char* target = nullptr;

void* afterTheLeader(void*) {
    // Until the main thread has ended, and a little longer so that its end is seen.
    for (int i = 0; i < 500 && stateOf(::getpid()) != 'Z'; ++i) ::usleep(10000);
    ::usleep(200000);
    std::exit(openAndSay(target));
}

int leaderExits(const char* file) {
    target = file;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, afterTheLeader, nullptr) != 0) {
        say("error pthread_create");
        return 2;
    }
    pthread_exit(nullptr);
}

int forkExits(const char* file, int count) {
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child < 0) return 2;
        if (child == 0) {
            const pid_t self = ::getpid();
            const pid_t grandchild = ::fork();
            if (grandchild == 0) {
                // Once re-parented, nothing in /proc leads back to the tool.
                for (int t = 0; t < 200 && ::getppid() == self; ++t) ::usleep(5000);
                ::_exit(openAndSay(file));
            }
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
    }
    return 0;
}

int burst(const char* file, int threads) {
    struct Shared {
        const char* file;
        int opened = 0, refused = 0, other = 0;
        pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
        pthread_barrier_t start{};
    } shared{file};
    pthread_barrier_init(&shared.start, nullptr, static_cast<unsigned>(threads));
    auto body = [](void* arg) -> void* {
        auto* s = static_cast<Shared*>(arg);
        pthread_barrier_wait(&s->start);
        int fd = ::open(s->file, O_RDONLY | O_CLOEXEC);
        const int e = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        pthread_mutex_lock(&s->lock);
        (fd >= 0 ? s->opened : e == EPERM ? s->refused : s->other) += 1;
        pthread_mutex_unlock(&s->lock);
        return nullptr;
    };
    std::vector<pthread_t> all(static_cast<std::size_t>(threads));
    int made = 0;
    for (auto& t : all) {
        if (pthread_create(&t, nullptr, body, &shared) != 0) break;
        ++made;
    }
    if (made != threads) {
        say("error could not start " + std::to_string(threads) + " threads");
        ::_exit(2);  // the threads made wait at the barrier for ever
    }
    for (auto& t : all) pthread_join(t, nullptr);
    say("burst " + std::to_string(shared.opened) + " " + std::to_string(shared.refused) + " " +
        std::to_string(shared.other));
    return 0;
}

int trace(pid_t pid) {
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
        const int e = errno;
        say("error " + std::to_string(e) + " " + std::strerror(e));
        return 1;
    }
    say("attached");
    // Ending detaches it.
    return 0;
}

int waitOpen(const char* file, const char* go) {
    say("waiting");
    for (int i = 0; i < 3000 && ::access(go, F_OK) != 0; ++i) ::usleep(10000);
    return openAndSay(file);
}

int cloneParent(const char* file) {
    // At once: the tool's start may not be read yet.
    const pid_t creator = ::getpid();
    const long child = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0);
    if (child < 0) {
        const int e = errno;
        say("error clone " + std::to_string(e) + " " + std::strerror(e));
        return 2;
    }
    if (child > 0) return 0;
    // Until the creator has ended: nothing then leads from this process to the tool.
    for (int i = 0; i < 500; ++i) {
        const char state = stateOf(creator);
        if (state == 'Z' || state == '?') break;
        ::usleep(10000);
    }
    ::usleep(200000);
    ::_exit(openAndSay(file));
}

int undumpable(const char* ready) {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 2;
    const int fd = ::open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 2;
    ::close(fd);
    ::sleep(30);
    return 0;
}

int uringWrite(const char* file, const std::string& text) {
    const std::string failed = quorrin::test::uringWrite(file, text);
    if (!failed.empty()) {
        say("error " + failed);
        return 2;
    }
    // Ends with the ring open: the kernel unregisters its file after this process is gone.
    say("written");
    return 0;
}

sockaddr_un addressOf(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    return address;
}

int listenOn(const char* path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    ::unlink(path);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 1) != 0)
        return -1;
    return s;
}

// One byte and room for one descriptor, as sent and received.
struct FdMessage {
    char byte = 'x';
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    FdMessage() {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

int fdReceive(const char* path) {
    const int s = listenOn(path);
    if (s < 0) {
        say(std::string("error listen ") + std::strerror(errno));
        return 2;
    }
    say("listening");
    const int peer = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    FdMessage received;
    if (peer < 0 || ::recvmsg(peer, &received.message, MSG_CMSG_CLOEXEC) != 1 || !CMSG_FIRSTHDR(&received.message)) {
        say("error receive");
        return 2;
    }
    int fd;
    std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&received.message)), sizeof fd);
    // Until the sender has ended: the descriptor received is then the file's last.
    while (::read(peer, &received.byte, 1) > 0) {
    }
    ::close(fd);
    say("closed");
    return 0;
}

int fdSend(const char* path, const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (fd < 0 || s < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        say(std::string("error ") + std::strerror(errno));
        return 2;
    }
    FdMessage sent;
    cmsghdr* c = CMSG_FIRSTHDR(&sent.message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (::sendmsg(s, &sent.message, 0) != 1) {
        say(std::string("error send ") + std::strerror(errno));
        return 2;
    }
    ::close(fd);
    say("sent");
    return 0;
}

}  // namespace

int memfdExec(const char* name, const char* program, char** arguments) {
    const int from = ::open(program, O_RDONLY | O_CLOEXEC);
    const int to = static_cast<int>(::syscall(SYS_memfd_create, name, 0));
    if (from < 0 || to < 0) return 127;
    char buffer[65536];
    for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;)
        if (::write(to, buffer, static_cast<std::size_t>(n)) != n) return 127;
    ::close(from);
    ::fexecve(to, arguments, environ);
    say(std::string("error ") + std::to_string(errno) + " " + std::strerror(errno));
    return 127;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "memfd-exec" && argc >= 5) return memfdExec(argv[2], argv[3], argv + 4);
    if (mode == "leader-exits" && argc == 3) return leaderExits(argv[2]);
    if (mode == "fork-exits" && argc == 4) return forkExits(argv[2], std::atoi(argv[3]));
    if (mode == "trace" && argc == 3) return trace(static_cast<pid_t>(std::atoi(argv[2])));
    if (mode == "wait-open" && argc == 4) return waitOpen(argv[2], argv[3]);
    if (mode == "clone-parent" && argc == 3) return cloneParent(argv[2]);
    if (mode == "burst" && argc == 4) return burst(argv[2], std::atoi(argv[3]));
    if (mode == "undumpable" && argc == 3) return undumpable(argv[2]);
    if (mode == "uring-write" && argc == 4) return uringWrite(argv[2], argv[3]);
    if (mode == "fd-receive" && argc == 3) return fdReceive(argv[2]);
    if (mode == "fd-send" && argc == 5) return fdSend(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: %s leader-exits <file> | fork-exits <file> <count> | trace <pid> | "
                         "wait-open <file> <go>\n", argv[0]);
    return 2;
}
