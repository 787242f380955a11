#pragma once
// Property lists on disk (bundle information files, launch-agent descriptions), through
// libplist: reading XML and binary forms, writing either, and converting PlistValue to and
// from libplist nodes.
//
// Limits of the format as libplist writes it: dates are held as whole seconds plus
// microseconds since 2001 in 32-bit fields (1933 to 2069; later or earlier dates are
// clamped) and XML dates keep whole seconds only.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <plist/plist.h>

#include "platform/core/PlistGuard.hpp"
#include "platform/core/PlistValue.hpp"
#include "platform/core/SafeFile.hpp"

namespace quorrin {

enum class PlistFormat { xml, binary };

struct PlistNodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistNodeFree>;

struct PlistSerialization {
    // Files larger than this are not property lists this system reads.
    static constexpr std::size_t kMaxFileSize = 32u << 20;

    static constexpr int kMaxDepth = 512;

    // The one way this system reads a property list. XML or binary; nothing when the bytes
    // are neither, or when PlistGuard refuses them (more than `depthLimit` nested levels, at
    // most kMaxDepth; a cyclic or exploding binary object table; a key holding NUL). A
    // string holding a NUL character is left out of its container (nothing at the top).
    static std::optional<PlistValue> parse(std::string_view bytes, int depthLimit = kMaxDepth);
    // The same within the guard's `limits` (a depth above kMaxDepth counts as kMaxDepth), with
    // the reason (a short text fit for a log line) when nothing is read.
    static std::expected<PlistValue, std::string> parseExplained(std::string_view bytes, PlistGuard::Limits limits);
    // The file read with SafeFile (never blocking, regular files only, at most
    // kMaxFileSize or the options' cap if smaller; a final link followed unless the options
    // say otherwise), then parse().
    static std::optional<PlistValue> readFile(const std::string& path);
    static std::optional<PlistValue> readFile(const std::string& path, SafeFileOptions options, int depthLimit = kMaxDepth);

    static std::string xml(const PlistValue& value);
    static std::string binary(const PlistValue& value);
    // Replaces the file atomically; false on failure (the old file is left as it was).
    static bool writeFile(const std::string& path, const PlistValue& value, PlistFormat format = PlistFormat::xml,
                          mode_t mode = 0644);

    static PlistNode toNode(const PlistValue& value);
    // Nothing for a node of a kind PlistValue cannot hold at the top (a bare key).
    // Members of such kinds inside containers are left out.
    static std::optional<PlistValue> fromNode(plist_t node);
};

}  // namespace quorrin
