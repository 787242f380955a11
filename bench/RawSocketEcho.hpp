#pragma once
// The anchor of the IPC benchmarks: a raw Unix-socket echo of one frame. The echo side reads a
// whole frame (header, then body) and writes it back in one write; the caller writes the frame
// and reads it back whole. No decoding, no checking, no allocation per round trip.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpc/XPCWire.hpp"

namespace quorrin::bench {

class RawSocketEcho {
public:
    explicit RawSocketEcho(std::string frame) : frame_(std::move(frame)), back_(frame_.size()) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
        echo_ = std::thread([fd = fds_[1]] {
            std::vector<char> buffer;
            for (;;) {
                std::uint8_t header[4];
                if (!readAll(fd, header, 4)) return;
                const std::size_t length = xpc::wire::frameBodyLength(header);
                buffer.resize(4 + length);
                std::memcpy(buffer.data(), header, 4);
                if (!readAll(fd, buffer.data() + 4, length) || !writeAll(fd, buffer.data(), buffer.size())) return;
            }
        });
    }
    ~RawSocketEcho() {
        ::shutdown(fds_[0], SHUT_RDWR);
        echo_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    RawSocketEcho(const RawSocketEcho&) = delete;
    RawSocketEcho& operator=(const RawSocketEcho&) = delete;

    void roundTrip() {
        if (!writeAll(fds_[0], frame_.data(), frame_.size()) || !readAll(fds_[0], back_.data(), back_.size())) std::abort();
        benchmark::DoNotOptimize(back_.data());
    }

private:
    static bool readAll(int fd, void* into, std::size_t n) {
        auto* p = static_cast<char*>(into);
        for (std::size_t got = 0; got < n;) {
            const ssize_t r = ::recv(fd, p + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    static bool writeAll(int fd, const char* p, std::size_t n) {
        for (std::size_t sent = 0; sent < n;) {
            const ssize_t w = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL);
            if (w <= 0) return false;
            sent += static_cast<std::size_t>(w);
        }
        return true;
    }

    std::string frame_;
    std::vector<char> back_;
    int fds_[2];
    std::thread echo_;
};

}  // namespace quorrin::bench
