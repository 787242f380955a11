#pragma once
// The code an AI tool's npm package installs to be run: the files its package.json names as
// such (its commands' scripts, its main module, the modules it exports), each a file of the
// package's own folder. Read as hostile input: a package.json of at most 1 MiB, read without
// blocking; a name that leads out of the folder (by "..", or by a link resolved elsewhere), a
// file that is not a regular one, or one owned by neither root nor the folder's owner is left
// out. A package on a FUSE filesystem (whose server a user could stall) is not looked at.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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
    // Every file of code of the package in `folder` (".js", ".mjs", ".cjs", ".node"), its
    // dependencies' folders included, besides its entry files: a module node loads by its path
    // (`require(".../dist/deep/module.js")`). Found by walking the folder's resolved path, no
    // link followed, at most `limit` files and `foldersLimit` folders; each a regular file
    // owned by root or the folder's owner.
    // What a walk found, kept to be given again while none of the folders it read changed (a
    // file added, removed or renamed changes its folder's modification time).
    struct Walk {
        struct Folder {
            std::string path;
            ino_t inode;
            std::int64_t modified;  // nanoseconds
        };
        std::vector<Folder> folders;
        std::vector<std::string> files;
        std::size_t limit = 0;
    };
    // `walked` (when given): the last walk of that folder, taken again when still right, and
    // replaced otherwise.
    static std::vector<std::string> codeFilesOf(const std::string& folder, std::size_t limit, Walk* walked = nullptr);
    static constexpr std::size_t foldersLimit = 20'000;
};

}  // namespace quorrin
