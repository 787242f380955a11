#pragma once
// The details of the two journal records the daemon writes when Protection is interrupted
// (the root program does not answer while the rules name folders to protect) and when it
// is back: fixed sentences, written by the daemon and translated whole by the app.
#include <array>
#include <string_view>

namespace quorrin::ProtectionInterruptionText {

inline constexpr std::string_view interrupted =
    "Protection interrompue : le service système de Quorrin ne répond pas, rien n'est bloqué";
inline constexpr std::string_view restored = "Protection rétablie : le service système de Quorrin répond";
inline constexpr std::array<std::string_view, 2> all{interrupted, restored};
// Events the root program dropped before the daemon read them: "<count> événements perdus",
// translated by the app from the key `lostKey`.
inline constexpr std::string_view lostSuffix = " événements perdus";
inline constexpr std::string_view lostKey = "%lld événements perdus";

}  // namespace quorrin::ProtectionInterruptionText
