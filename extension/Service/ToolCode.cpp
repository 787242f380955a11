// A tool's installed code run by another program (the user's node requiring a tool's script,
// say): the files of code of each tool's npm package (ToolPackages: its entry files, then the
// rest of its code), wherever npm put it for a protected user or for the system (the npm
// prefixes the inventory looks in, and the global folders of bun, pnpm and yarn), and those of
// the package of every script a run was recognised by, are held when opened
// (es::Client::holdToolCode). Who opens one is judged by openedToolCode (ProcessObservation.cpp)
// before the open returns.
#include <sys/stat.h>

#include <array>
#include <map>
#include <mutex>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "extension/System/ToolPackages.hpp"
#include "Shared/Core/AIToolTable.hpp"
#include "Shared/Scan/ScanEnvironment.hpp"

namespace quorrin {
namespace {

// Where package managers other than npm keep a user's global packages.
constexpr std::array<const char*, 3> otherGlobalFolders{".bun/install/global/node_modules",
                                                        ".local/share/pnpm/global/5/node_modules",
                                                        ".config/yarn/global/node_modules"};
// The system's own npm prefixes, looked in whoever is protected.
constexpr std::array<const char*, 2> systemFolders{"/usr/local/lib/node_modules", "/usr/lib/node_modules"};
// The files of the tools' code held at most, every package together (each costs a mark of the
// kernel's and a descriptor of this program's).
constexpr std::size_t codeFilesLimit = 20'000;

}  // namespace

void learnToolPackage(Extension& ext, const std::string& tool, const std::string& folder) {
    std::lock_guard g(ext.toolCodeLock);
    if (ext.learnedToolPackages.size() < Extension::learnedToolPackagesLimit || ext.learnedToolPackages.contains(folder))
        ext.learnedToolPackages.insert_or_assign(folder, tool);
}

void holdToolCode(Extension& ext) {
    auto client = ext.sharedAuthClient;
    if (!client) return;
    // Every place a tool's package may lie: folder → tool.
    std::map<std::string, std::string> packages;
    std::vector<std::string> roots(systemFolders.begin(), systemFolders.end());
    for (const auto& home : protectedHomes(ext)) {
        for (const auto& prefix : ScanEnvironment::linuxRootedAt("/", home).npmPrefixes)
            roots.push_back(prefix + "/lib/node_modules");
        for (const char* folder : otherGlobalFolders) roots.push_back(home + "/" + folder);
    }
    for (const auto& root : roots)
        for (const auto& tool : AIToolTable::tools())
            for (std::string_view package : tool.npmPackages)
                packages.emplace(root + "/" + std::string(package), std::string(tool.identifier));
    {
        std::lock_guard g(ext.toolCodeLock);
        for (const auto& [folder, tool] : ext.learnedToolPackages) packages.emplace(folder, tool);
    }
    std::map<std::pair<dev_t, ino_t>, std::string> files;
    std::vector<std::string> paths;
    // The entry files of every package first, then the rest of each one's code while room is left.
    const auto add = [&](const std::string& path, const std::string& tool) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !files.emplace(std::pair{st.st_dev, st.st_ino}, tool).second) return;
        paths.push_back(path);
    };
    for (const auto& [folder, tool] : packages)
        for (const auto& entry : ToolPackages::entriesOf(folder)) add(entry, tool);
    // Each package walked again only once one of its folders changed.
    static std::mutex walksLock;
    static std::map<std::string, ToolPackages::Walk> walks;
    std::lock_guard walking(walksLock);
    std::erase_if(walks, [&](const auto& walk) { return !packages.contains(walk.first); });
    for (const auto& [folder, tool] : packages) {
        if (paths.size() >= codeFilesLimit) break;
        for (const auto& file : ToolPackages::codeFilesOf(folder, codeFilesLimit - paths.size(), &walks[folder]))
            add(file, tool);
    }
    {
        std::lock_guard g(ext.toolCodeLock);
        if (files == ext.toolCodeFiles) return;
        ext.toolCodeFiles = files;
    }
    client->holdToolCode(paths);
    extensionLog().notice("code installé des outils IA : {} fichier(s) retenu(s) à l'ouverture", {pub(static_cast<long>(paths.size()))});
}

}  // namespace quorrin
