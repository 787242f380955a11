#pragma once
// Combining field hashes for the value types' std::hash specialisations.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorrin {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

inline std::size_t hashOf(const std::string& v) { return std::hash<std::string>{}(v); }
inline std::size_t hashOf(bool v) { return v ? 1u : 2u; }
inline std::size_t hashOf(long long v) { return std::hash<long long>{}(v); }
inline std::size_t hashOf(long v) { return std::hash<long>{}(v); }
inline std::size_t hashOf(int v) { return std::hash<int>{}(v); }
// Equal doubles hash alike: 0.0 and -0.0 compare equal, so they share a hash.
inline std::size_t hashOf(double v) { return v == 0.0 ? 0u : std::hash<double>{}(v); }

template <typename T>
std::size_t hashOf(const T& v) requires requires { std::hash<T>{}(v); } {
    return std::hash<T>{}(v);
}

template <typename T>
std::size_t hashOf(const std::optional<T>& v) {
    return v ? hashOf(*v) * 31u + 1u : 0u;
}

template <typename T>
std::size_t hashOf(const std::vector<T>& v) {
    std::size_t seed = v.size();
    for (const auto& e : v) hashCombine(seed, hashOf(e));
    return seed;
}

// Maps are kept sorted, so equal maps hash alike whatever order they were filled in.
template <typename K, typename V>
std::size_t hashOf(const std::map<K, V>& m) {
    std::size_t seed = m.size();
    for (const auto& [k, v] : m) {
        hashCombine(seed, hashOf(k));
        hashCombine(seed, hashOf(v));
    }
    return seed;
}

template <typename... Fields>
std::size_t hashFields(const Fields&... fields) {
    std::size_t seed = 0;
    (hashCombine(seed, hashOf(fields)), ...);
    return seed;
}

}  // namespace quorrin
