#pragma once
// Small pieces the bench programs share: a wall-clock timer and the journal record they load.
#include <sched.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// For the benches that need fanotify and mounts: false (having said so) when not root;
// otherwise the program gets mounts of its own, gone with it however it ends.
inline bool rootWithOwnMounts() {
    if (::geteuid() != 0) {
        std::printf("skipped: needs root (fanotify and mounts)\n");
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        std::printf("note: no mount namespace of its own (%s): the mounts outlive a killed run\n", std::strerror(errno));
    return true;
}

// Writes out what the file system mounted at `mountPoint` holds (not during the measures).
inline void writeOut(const std::string& mountPoint) {
    if (int root = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); root >= 0) {
        ::syncfs(root);
        ::close(root);
    }
}

// Unmounts `mountPoint`, lazily if it is still in use.
inline void unmount(const std::string& mountPoint) {
    if (::umount2(mountPoint.c_str(), 0) != 0) ::umount2(mountPoint.c_str(), MNT_DETACH);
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
