// The other process of the XPC tests.
//   XPCTestPeer client <service> [--requirement <text>] [--privileged] [--as-nobody] [--payload <text>]
//     calls "echo" with the payload and prints "reply <text>" (exit 0) or "error <kind>" (exit 2);
//   XPCTestPeer server <service> [--requirement <text>]
//     serves "echo", prints "ready" and runs until its standard input closes.
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/xpc/XPC.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: XPCTestPeer client|server <service> [options]\n";
        return 64;
    }
    std::string mode = argv[1], service = argv[2];
    std::optional<std::string> requirement;
    bool privileged = false, asNobody = false;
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
        else {
            std::cerr << "unknown option " << a << "\n";
            return 64;
        }
    }
    if (asNobody) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            std::cerr << "cannot become nobody: " << std::strerror(errno) << "\n";
            return 65;
        }
        // Changing user made the process undumpable: its own /proc entries would be root's,
        // which the sanitizers' reports need to read.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    if (mode == "client") return runClient(service, requirement, privileged, payload);
    if (mode == "server") return runServer(service, requirement);
    return 64;
}
