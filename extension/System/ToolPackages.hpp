#pragma once
// The code an AI tool's npm package installs to be run: the files its package.json names as
// such (its commands' scripts, its main module, the modules it exports), each a file of the
// package's own folder. Read as hostile input: a package.json of at most 1 MiB, read without
// blocking; a name that leads out of the folder (by "..", or by a link resolved elsewhere), a
// file that is not a regular one, or one owned by neither root nor the folder's owner is left
// out. A package on a FUSE filesystem (whose server a user could stall) is not looked at.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct ToolPackages {
    static constexpr std::size_t entriesLimit = 64;

    // The names a package.json text gives as what runs, relative to its folder, in its order
    // (its commands, "main" — "index.js" when it names none —, "module", then every path of
    // "exports"), at most `entriesLimit`; none when it is no JSON object.
    static std::vector<std::string> entryNames(std::string_view packageJson);
    // The entry files of the package in `folder`, as paths with every link resolved (each
    // inside the folder's own resolved path), resolved as node resolves a module's name (the
    // name itself, then with ".js", then its folder's "index.js").
    static std::vector<std::string> entriesOf(const std::string& folder);
};

}  // namespace quorrin
