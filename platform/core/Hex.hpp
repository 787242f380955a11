/*
 * Turns bytes into hexadecimal text and back; the encoder writes two digits a byte, high half
 * first, and the decoder reads pairs in the same order, so decoding an encoded string returns its
 * bytes.
 */
#pragma once
// Bytes as lower-case hexadecimal text (digests, identifiers).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

inline std::string lowerHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // 0xAF splits into 10 and 15 and gives "af"; the bytes are unsigned, so the shift cannot
        // yield a negative index.
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

inline std::string lowerHex(std::string_view bytes) {
    return lowerHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The bytes of a text of hexadecimal digits (either case); none when it is not one.
inline std::optional<std::string> bytesOfHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        // One bad digit rejects the whole text. Empty text never gets here and gives an empty
        // string, not nullopt.
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

}  // namespace quorrin
