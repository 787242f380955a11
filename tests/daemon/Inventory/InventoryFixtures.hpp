#pragma once
// The scanners' fixture computers: a scratch tree's home and system folders, as a Linux
// desktop lays them out.
#include <string>

#include "Shared/Scan/ScanEnvironment.hpp"
#include "tests/fixtures/inventory/TestTree.hpp"

namespace quorrin::testing {

// The computer of the tree's "root" folder, with its "home" folder as the user's.
inline ScanEnvironment homeAt(const TestTree& tree) {
    return ScanEnvironment::linuxRootedAt(tree.path("root"), tree.path("home"));
}

// The fixture Linux desktop: tests/fixtures/inventory-linux/{root,home} copied into a fresh
// tree (a Debian or Ubuntu user's home, the system's folders below "root"), with the links
// a package manager makes, and the session's PATH.
struct FixtureLinux {
    TestTree tree;
    ScanEnvironment env;

    FixtureLinux() {
        tree.copyFixture("../inventory-linux/root", "root");
        tree.copyFixture("../inventory-linux/home", "home");
        // Claude Code's native installer links its command to the current version; the
        // Debian package of Cursor links its command into /usr/bin.
        tree.symlink(home() + "/.local/share/claude/versions/1.0.88", "home/.local/bin/claude");
        tree.symlink("../share/cursor/cursor", "root/usr/bin/cursor");
        ScanEnvironment::LinuxVariables variables;
        variables.path = "/usr/local/bin:/usr/bin:/bin:/snap/bin:relative/bin";
        env = ScanEnvironment::linuxRootedAt(root(), home(), variables);
    }
    std::string home() const { return tree.path("home"); }
    std::string root() const { return tree.path("root"); }
};

}  // namespace quorrin::testing
