#pragma once
// Small pieces the bench programs share: a wall-clock timer and the journal record they load.
#include <chrono>
#include <string>

#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin::bench {

// Average wall-clock milliseconds of one call of `f` over `rounds` calls.
template <class F>
double millisecondsPer(F&& f, int rounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

// A journal record as the daemon writes them: two routine changes for one AI-tool access.
inline ActivityEventRecord benchRecord(int i) {
    bool routine = i % 3 != 0;
    return {1700000000.0 + i * 0.01,
            routine ? "Système" : "Claude Code",
            routine ? "folder.badge.questionmark" : "terminal.fill",
            routine ? "" : "com.anthropic.claude-code",
            routine ? "Écriture fichier" : "Accès zone sensible",
            "~/Projets/app/src/file" + std::to_string(i % 500) + ".swift",
            routine ? "Modification dans Projets" : "Création dans Secrets",
            routine ? "info" : "critical"};
}

}  // namespace quorrin::bench
