/*
 * Makes random identifiers, writes them as text and reads them back, all through the one 16-byte
 * array. Text is read in either letter case but written in upper case, so reading and writing
 * again normalises it.
 */
#include "Shared/App/UUID.hpp"

#include <random>

namespace quorrin {

UUID UUID::random() {
    // Each thread seeds its own engine on its first call, so later calls need neither a lock nor
    // the random device.
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    UUID u;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t bits = engine();
        for (int i = 0; i < 8; ++i) u.bytes[half * 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    // The masks keep the random low bits and fix the high ones: 0xB7 becomes 0x47 here, and 0xF1
    // in byte 8 becomes 0xB1.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

std::string UUID::string() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UUID u;
    int nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        // The first digit of a pair fills the high half: "4F" gives 0x40, then 0x4F. The OR relies
        // on bytes starting at zero.
        u.bytes[nibble / 2] = static_cast<std::uint8_t>(u.bytes[nibble / 2] | (v << (nibble % 2 ? 0 : 4)));
        ++nibble;
    }
    return u;
}

}  // namespace quorrin
