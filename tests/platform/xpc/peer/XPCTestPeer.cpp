// The other process of the XPC tests.
//   XPCTestPeer client <service> [--requirement <text>] [--privileged] [--as-nobody] [--payload <text>]
//     calls "echo" with the payload and prints "reply <text>" (exit 0) or "error <kind>" (exit 2);
//   XPCTestPeer server <service> [--requirement <text>]
//     serves "echo", prints "ready" and runs until its standard input closes;
//   XPCTestPeer idle
//     prints "idle" and runs until its standard input closes;
//   XPCTestPeer forkexec <service> child-speaks|early-write <program>
//     connects to the per-user service by hand, then execs `<program> idle`. With
//     child-speaks a forked child keeps the socket, waits for the server's first frame and
//     calls "echo" through it; with early-write the request is written before the exec.
//     The child prints "child reply" when it got an answer, "child refused" otherwise.
//   XPCTestPeer forge <service> [--as-nobody] [--hide]
//     starts a copy of itself ("idle"), connects to the per-user service by hand and hands
//     over that copy's /proc files as its own evidence; prints "accepted" or "refused" as
//     the server's first frame says.
//   --load <library> (any mode) loads that library first.
//   --harden (any mode) makes the peer non-dumpable the way the programs do, keeping its
//   evidence for its peers; --hide makes it non-dumpable without any (with --as-nobody).
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/ProcessHardening.hpp"
#include "platform/xpc/CodeIdentity.hpp"
#include "platform/xpc/XPC.hpp"
#include "platform/xpc/XPCWire.hpp"

using namespace quorrin;

namespace {

class Echo final : public xpc::ExportedObject {
public:
    void handle(const std::string& selector, const PlistValue::Array& arguments, xpc::Reply reply) override {
        if (selector == "echo" && !arguments.empty())
            reply(arguments.front());
        else
            reply(PlistValue(PlistValue::Dictionary{}));
    }
};

int runClient(const std::string& service, const std::optional<std::string>& requirement, bool privileged,
              const std::string& payload) {
    auto connection = xpc::Connection::create(service, {.privileged = privileged});
    if (requirement && !connection->setCodeSigningRequirement(*requirement)) std::cerr << "requirement rejected\n";
    connection->resume();
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> outcome;
    auto finish = [&](std::string line) {
        std::lock_guard lock(m);
        if (!outcome) outcome = std::move(line);
        cv.notify_all();
    };
    connection->send(
        "echo", {PlistValue(payload)},
        [&](const PlistValue& value) { finish("reply " + (value.string() ? *value.string() : std::string("?"))); },
        [&](xpc::CallError error) { finish(std::string("error ") + xpc::rawValue(error)); },
        std::chrono::seconds(20));
    std::string line;
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return outcome.has_value(); });
        line = *outcome;
    }
    connection->invalidate();
    std::cout << line << std::endl;
    return line.starts_with("reply ") ? 0 : 2;
}

int runServer(const std::string& service, const std::optional<std::string>& requirement) {
    auto listener = xpc::Listener::create(service);
    listener->setDelegate([requirement](std::shared_ptr<xpc::Connection> c) {
        if (requirement && !c->setCodeSigningRequirement(*requirement)) return false;
        c->setExportedObject(std::make_shared<Echo>());
        c->resume();
        return true;
    });
    if (!listener->resume()) {
        std::cout << "failed" << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    listener->invalidate();
    return 0;
}

// Reads frames until a reply (true) or a refusal or the end of the connection (false).
bool readFrame(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        while (pending.size() >= xpc::wire::kFrameHeaderSize) {
            auto length = xpc::wire::frameBodyLength(reinterpret_cast<const std::uint8_t*>(pending.data()));
            if (pending.size() < xpc::wire::kFrameHeaderSize + length) break;
            const auto* body = reinterpret_cast<const std::uint8_t*>(pending.data()) + xpc::wire::kFrameHeaderSize;
            auto message = xpc::wire::DecodedMessage::decode(std::vector<std::uint8_t>(body, body + length));
            pending.erase(0, xpc::wire::kFrameHeaderSize + length);
            if (!message) return false;
            if (message->kind == xpc::wire::MessageKind::reply) return true;
            if (message->kind == xpc::wire::MessageKind::error && message->error != xpc::wire::ErrorCode::accepted)
                return false;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

int runForkExec(const std::string& service, const std::string& variant, const std::string& program) {
    std::string path = xpc::socketPath(service, {});
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // inherited across the exec
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::cout << "connect failed" << std::endl;
        return 1;
    }
    auto request = xpc::wire::encodeRequest(1, "echo", {PlistValue("volé")});
    if (variant == "early-write") {
        [[maybe_unused]] ssize_t n = ::write(fd, request->data(), request->size());
        pid_t child = ::fork();
        if (child == 0) {
            // Waits for the server's answer (or its refusal) on the socket.
            std::cout << (readFrame(fd) ? "child reply" : "child refused") << std::endl;
            _exit(0);
        }
    } else {
        pid_t child = ::fork();
        if (child == 0) {
            // The server's first frame: "accepted" (or "refused"); then the stolen call.
            char buffer[16];
            if (::read(fd, buffer, sizeof buffer) < 7 || buffer[4] != 3 || buffer[6] != 5) {
                std::cout << "child refused" << std::endl;
                _exit(0);
            }
            [[maybe_unused]] ssize_t n = ::write(fd, request->data(), request->size());
            std::cout << (readFrame(fd) ? "child reply" : "child refused") << std::endl;
            _exit(0);
        }
    }
    std::string idle = "idle";
    char* argv[] = {const_cast<char*>(program.c_str()), idle.data(), nullptr};
    ::execv(program.c_str(), argv);
    return 1;
}

int runForge(const std::string& service, const std::string& self) {
    int toChild[2];
    if (::pipe(toChild) != 0) return 1;
    // Closed by the exec itself: its end is the copy's start, however busy the machine is
    // (until then the copy is a fork of this hidden process, and its files are not readable).
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(execed[0]);
        ::dup2(toChild[0], 0);
        ::close(toChild[1]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        std::string idle = "idle";
        char* argv[] = {const_cast<char*>(self.c_str()), idle.data(), nullptr};
        ::execv(self.c_str(), argv);
        _exit(127);
    }
    ::close(toChild[0]);
    ::close(execed[1]);
    char none;
    while (::read(execed[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(execed[0]);
    int fds[3];
    int i = 0;
    for (const char* name : {"maps", "environ", "auxv"})
        fds[i++] = ::open(("/proc/" + std::to_string(child) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    std::string path = xpc::socketPath(service, {});
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fds[0] < 0 || fds[1] < 0 || fds[2] < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::cout << "setup failed" << std::endl;
        return 1;
    }
    if (!xpc::sendEvidence(fd, fds[0], fds[1], fds[2])) return 1;
    // The server's own evidence first (its descriptors dropped with the control data), then its verdict.
    char theirs[8];
    alignas(cmsghdr) char dropped[CMSG_SPACE(sizeof fds) + CMSG_SPACE(sizeof(ucred))];
    iovec in{theirs, sizeof theirs};
    msghdr reply{};
    reply.msg_iov = &in;
    reply.msg_iovlen = 1;
    reply.msg_control = dropped;
    reply.msg_controllen = sizeof dropped;
    if (::recvmsg(fd, &reply, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof theirs)) return 1;
    for (cmsghdr* r = CMSG_FIRSTHDR(&reply); r; r = CMSG_NXTHDR(&reply, r))
        if (r->cmsg_type == SCM_RIGHTS)
            for (std::size_t k = 0; k < (r->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++k) {
                int received;
                std::memcpy(&received, CMSG_DATA(r) + k * sizeof(int), sizeof received);
                ::close(received);
            }
    const std::string accepted = xpc::wire::encodeError(0, xpc::wire::ErrorCode::accepted);
    std::string notice(accepted.size(), '\0');
    const bool wasAccepted = ::recv(fd, notice.data(), notice.size(), MSG_WAITALL) == static_cast<ssize_t>(notice.size()) &&
                             notice == accepted;
    std::cout << (wasAccepted ? "accepted" : "refused") << std::endl;
    ::close(toChild[1]);
    ::waitpid(child, nullptr, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc < 3 && std::string(argv[1]) != "idle")) {
        std::cerr << "usage: XPCTestPeer client|server <service> [options]\n";
        return 64;
    }
    std::string mode = argv[1];
    if (mode == "idle") {
        std::cout << "idle" << std::endl;
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    std::string service = argv[2];
    if (mode == "forkexec") return argc == 5 ? runForkExec(service, argv[3], argv[4]) : 64;
    std::optional<std::string> requirement;
    bool privileged = false, asNobody = false, harden = false, hide = false;
    std::string payload = "bonjour";
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--requirement" && i + 1 < argc)
            requirement = argv[++i];
        else if (a == "--payload" && i + 1 < argc)
            payload = argv[++i];
        else if (a == "--privileged")
            privileged = true;
        else if (a == "--as-nobody")
            asNobody = true;
        else if (a == "--harden")
            harden = true;
        else if (a == "--hide")
            hide = true;
        else if (a == "--load" && i + 1 < argc) {
            if (!::dlopen(argv[++i], RTLD_NOW)) {
                std::cerr << "cannot load " << argv[i] << "\n";
                return 66;
            }
        }
        else {
            std::cerr << "unknown option " << a << "\n";
            return 64;
        }
    }
    if (harden && !ProcessHardening::refuseDebuggers().empty()) return 67;
    if (asNobody) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            std::cerr << "cannot become nobody: " << std::strerror(errno) << "\n";
            return 65;
        }
        // Changing user made the process undumpable: its own /proc entries would be root's,
        // which the sanitizers' reports need to read.
        if (!harden && !hide) ::prctl(PR_SET_DUMPABLE, 1);
    }
    if (mode == "client") return runClient(service, requirement, privileged, payload);
    if (mode == "forge") return runForge(service, argv[0]);
    if (mode == "server") return runServer(service, requirement);
    return 64;
}
