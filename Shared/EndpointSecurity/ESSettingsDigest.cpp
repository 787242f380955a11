/*
 * Computes the SHA-256 text of settings contents and reads such a text back out of a rules
 * dictionary.
 */
#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "platform/core/Hex.hpp"

namespace quorrin {

std::string ESSettingsDigest::of(const std::optional<std::string>& contents) {
    return contents ? of(std::string_view(*contents)) : std::string();
}

std::string ESSettingsDigest::of(std::string_view contents) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The failure mark can never equal a real digest, which has 64 hex digits.
    if (EVP_Digest(contents.data(), contents.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return "?";
    return lowerHex(digest.data(), length);
}

// Nothing means a missing key, a value that is not text, or no dictionary at all.
std::optional<std::string> ESSettingsDigest::in(const PlistValue& dictionary, const char* key) {
    const auto* d = dictionary.dictionary();
    if (!d) return std::nullopt;
    auto it = d->find(key);
    if (it == d->end()) return std::nullopt;
    if (const auto* s = it->second.string()) return *s;
    return std::nullopt;
}

}  // namespace quorrin
