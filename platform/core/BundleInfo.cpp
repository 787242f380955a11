/*
 * Reads a bundle's information file into a dictionary and works out paths inside a bundle. The
 * readers all end in the same test, that the parsed value is a dictionary, before the private
 * constructor takes it, so an existing object has one to look keys up in. The path helpers work on
 * text alone, except mainExecutablePath, which asks the kernel.
 */
#include "platform/core/BundleInfo.hpp"

#include <filesystem>

#include "platform/core/Installation.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/PlistSerialization.hpp"
#include "platform/core/SafeFile.hpp"

namespace quorrin {

namespace fs = std::filesystem;

std::optional<BundleInfo> BundleInfo::read(const std::string& path) {
    auto v = PlistSerialization::readFile(path);
    if (!v || !v->isDictionary()) return std::nullopt;
    return BundleInfo(std::move(*v));
}

std::optional<BundleInfo> BundleInfo::ofBundle(const std::string& bundlePath) { return read(infoPlistPath(bundlePath)); }

std::optional<BundleInfo> BundleInfo::ofMainProgram() {
    const auto installation = Installation::ofRunningProgram();
    // Gives nothing both when no installation is found and when its file cannot be read.
    return installation ? read(installation->infoPlist()) : std::nullopt;
}

std::optional<BundleInfo> BundleInfo::ofUntrustedBundle(const std::string& bundlePath) {
    static const Logger logger("fr.quorrin.platform", "bundle");
    const std::string path = infoPlistPath(bundlePath);
    auto file = SafeFile::read(path, SafeFileOptions{SafeFile::kDefaultMaxBytes, false});
    if (!file.ok()) {
        // A missing file is an ordinary case and is not logged; other refusals are.
        if (file.status != SafeFile::Status::absent)
            logger.info("[bundle] {} ignoré : {}", {priv(path), pub(file.reason)});
        return std::nullopt;
    }
    // The size limit of the read comes first, then the limits on depth and content apply while
    // parsing.
    auto v = PlistSerialization::parseExplained(file.bytes, kUntrustedLimits);
    if (!v) {
        logger.info("[bundle] {} ignoré : {}", {priv(path), pub(v.error())});
        return std::nullopt;
    }
    if (!v->isDictionary()) {
        logger.info("[bundle] {} ignoré : pas un dictionnaire", {priv(path)});
        return std::nullopt;
    }
    return BundleInfo(std::move(*v));
}

std::optional<BundleInfo> BundleInfo::fromBytes(std::string_view bytes) {
    auto v = PlistSerialization::parse(bytes);
    if (!v || !v->isDictionary()) return std::nullopt;
    return BundleInfo(std::move(*v));
}

// For "/Apps/X.app/Contents/MacOS/X" the parents are "MacOS", then "Contents", then the result
// "/Apps/X.app". The names must match exactly, including case, and links or ".." are not resolved.
std::optional<std::string> BundleInfo::bundleContaining(const std::string& executablePath) {
    if (executablePath.empty()) return std::nullopt;
    fs::path program(executablePath);
    // A trailing "/" names no program.
    if (!program.has_filename()) return std::nullopt;
    fs::path macos = program.parent_path();
    fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    fs::path bundle = contents.parent_path();
    // A relative "Contents/MacOS/X" has no folder above "Contents" to return.
    if (bundle.empty()) return std::nullopt;
    return bundle.string();
}

std::string BundleInfo::contentsPath(const std::string& bundlePath) { return (fs::path(bundlePath) / "Contents").string(); }

std::string BundleInfo::infoPlistPath(const std::string& bundlePath) {
    return (fs::path(bundlePath) / "Contents" / "Info.plist").string();
}

std::string BundleInfo::executableInBundle(const std::string& bundlePath, const std::string& name) {
    return (fs::path(bundlePath) / "Contents" / "MacOS" / name).string();
}

std::optional<std::string> BundleInfo::mainExecutablePath() {
    std::error_code ec;
    // Reads the link's text without following it further, so the path is the one the kernel
    // reports, not the name the program was started by.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p.string();
}

}  // namespace quorrin
