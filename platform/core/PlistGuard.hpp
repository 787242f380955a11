#pragma once
// The check every property list passes before libplist sees it. libplist 2.2 frees and
// copies its trees recursively, so input that nests deep enough overflows the stack inside
// the library; and its binary reader parses a shared object once per reference, so a small
// binary file whose objects refer to each other many times expands without end (in objects,
// or in bytes when one long string is referred to many times). Both forms are measured
// here without recursion, following libplist's own reading of the input
// (comments, CDATA sections, processing instructions and quoted attribute values hide
// tags; blanks may follow a tag's name).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

struct PlistGuard {
    // Most objects a binary property list may expand to once every reference is copied (an
    // XML one holds as many as it has elements).
    static constexpr std::uint64_t kMaxExpandedObjects = std::uint64_t{1} << 20;
    // Most bytes of text and data a binary list may expand to (a UTF-16 string counted at
    // the three bytes per unit it may take once converted): far above any bundle's
    // information file, and low enough that libplist's tree and the values built from it
    // stay small.
    static constexpr std::uint64_t kMaxExpandedBytes = std::uint64_t{16} << 20;

    struct Limits {
        int depth = 512;
        std::uint64_t objects = kMaxExpandedObjects;  // at most kMaxExpandedObjects
        std::uint64_t bytes = kMaxExpandedBytes;      // at most kMaxExpandedBytes
    };

    // Why `bytes` (XML, or binary when they start with "bplist") may not be handed to
    // libplist, as a short text fit for a log line; nothing when they may. Refused: more
    // than `limits.depth` arrays and dictionaries inside one another, or more objects than
    // `limits.objects`; for a binary list also a malformed or cyclic object table, more
    // than `limits.objects` objects in the table or once expanded, more than `limits.bytes`
    // once expanded, or a dictionary key holding a NUL character (which libplist cannot
    // hand back). Errs on the side of refusing. Linear in the size of the input.
    static std::optional<std::string> refusal(std::string_view bytes, Limits limits);
    static std::optional<std::string> refusal(std::string_view bytes, int depthLimit) {
        return refusal(bytes, Limits{depthLimit});
    }
    static bool safeToParse(std::string_view bytes, int depthLimit) { return !refusal(bytes, depthLimit); }
};

}  // namespace quorrin
