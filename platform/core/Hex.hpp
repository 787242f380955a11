#pragma once
// Bytes as lower-case hexadecimal text (digests, identifiers).
#include <cstddef>
#include <string>

namespace quorrin {

inline std::string lowerHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

}  // namespace quorrin
