/*
 * Builds the paths of one installation from its form and root. containing() recognises the folder
 * pattern around a program and hands the root to installedUnder() or bundleAt(), which normalise
 * it; the accessors then add a relative path chosen by form. Only ofRunningProgram() asks the
 * system for anything, the /proc link to its own executable.
 */
#include "platform/core/Installation.hpp"

#include <filesystem>

namespace quorrin {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::string& root, std::string_view relative) {
    return (fs::path(root) / fs::path(relative)).lexically_normal().string();
}

std::string folder(const std::string& root, std::string_view relative) {
    std::string out = joined(root, relative);
    // An empty relative part already leaves a slash ("/a/X.app" gives "/a/X.app/"), so one is
    // added only where missing. With it, "/usr/lib/quorrin/" is no prefix of
    // "/usr/lib/quorrin2/x".
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

constexpr std::string_view kExtensionContents =
    "Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/Contents";

}  // namespace

Installation Installation::installedUnder(std::string prefix) {
    return Installation(Form::installed, fs::path(prefix).lexically_normal().string());
}

Installation Installation::bundleAt(std::string bundlePath) {
    std::string root = fs::path(bundlePath).lexically_normal().string();
    // With a trailing slash, parent_path() in starter() would return the bundle itself instead of
    // the folder that holds it. A lone "/" is kept.
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    return Installation(Form::bundle, std::move(root));
}

std::optional<Installation> Installation::containing(const std::string& executablePath) {
    const fs::path program = fs::path(executablePath).lexically_normal();
    // Normalising can leave a path with no file name: "/a/b/.." becomes "/a/", which names no
    // program.
    if (!program.is_absolute() || !program.has_filename()) return std::nullopt;
    const fs::path parent = program.parent_path();
    const fs::path grandparent = parent.parent_path();
    // "/usr/libexec/quorrin/Quorrin" gives the prefix "/usr". Only the two folder names are
    // compared; the program's own name is not.
    if (parent.filename() == "quorrin" && grandparent.filename() == "libexec")
        return installedUnder(grandparent.parent_path().string());
    if (parent.filename() != "MacOS" || grandparent.filename() != "Contents") return std::nullopt;
    // The root program's bundle inside the app's: the app bundle is the installation.
    fs::path bundle = grandparent.parent_path();
    const fs::path extensions = bundle.parent_path();
    // Three steps up from SystemExtensions reach the app:
    // "/a/X.app/Contents/Library/SystemExtensions/E.systemextension" becomes "/a/X.app". When one
    // of these names differs, the inner bundle stays the root.
    if (bundle.filename().string().ends_with(".systemextension") && extensions.filename() == "SystemExtensions" &&
        extensions.parent_path().filename() == "Library" &&
        extensions.parent_path().parent_path().filename() == "Contents")
        bundle = extensions.parent_path().parent_path().parent_path();
    // "/Contents/MacOS/x" would make "/" the bundle, so it is refused.
    if (bundle.empty() || bundle == bundle.root_path()) return std::nullopt;
    return bundleAt(bundle.string());
}

std::optional<Installation> Installation::ofRunningProgram() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return containing(exe.string());
}

std::string Installation::program(std::string_view name) const {
    return form_ == Form::installed ? joined(root_, "libexec/quorrin/" + std::string(name))
                                    : joined(root_, "Contents/MacOS/" + std::string(name));
}

std::string Installation::extensionProgram() const {
    return form_ == Form::installed ? program(extensionName)
                                    : joined(root_, std::string(kExtensionContents) + "/MacOS/" + std::string(extensionName));
}

std::string Installation::extensionInfoPlist() const {
    return form_ == Form::installed ? joined(root_, "share/quorrin/" + std::string(extensionName) + ".plist")
                                    : joined(root_, std::string(kExtensionContents) + "/Info.plist");
}

std::string Installation::starter() const {
    // The starter lies outside the bundle: for "/a/X.app" it is looked for in "/a".
    return form_ == Form::installed ? program(starterName)
                                    : (fs::path(root_).parent_path() / fs::path(starterName)).string();
}

std::string Installation::infoPlist() const {
    return joined(root_, form_ == Form::installed ? "share/quorrin/Info.plist" : "Contents/Info.plist");
}

std::string Installation::identityRecord() const {
    return joined(root_, form_ == Form::installed ? "lib/quorrin/CodeIdentities.plist"
                                                  : "Contents/_CodeSignature/CodeIdentities.plist");
}

std::vector<std::string> Installation::codeFolders() const {
    // The prefix may be shared, as /usr is, so only Quorrin's own two folders are named, never the
    // prefix itself.
    if (form_ == Form::installed) return {folder(root_, "libexec/quorrin"), folder(root_, "lib/quorrin")};
    return {folder(root_, "")};
}

}  // namespace quorrin
