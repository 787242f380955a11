#pragma once
// The check every property list passes before libplist sees it. libplist 2.2 frees and
// copies its trees recursively, so input that nests deep enough overflows the stack inside
// the library; and its binary reader parses a shared object once per reference, so a small
// binary file whose objects refer to each other many times expands without end. Both forms
// are measured here without recursion, following libplist's own reading of the input
// (comments, CDATA sections, processing instructions and quoted attribute values hide
// tags; blanks may follow a tag's name).
#include <cstdint>
#include <string_view>

namespace quorrin {

struct PlistGuard {
    // Most objects a binary property list may expand to once every reference is copied.
    static constexpr std::uint64_t kMaxExpandedObjects = std::uint64_t{1} << 20;

    // Whether `bytes` (XML, or binary when they start with "bplist") nests no more than
    // `depthLimit` arrays and dictionaries inside one another; a binary list is also
    // refused when its object table is malformed or cyclic, or when it expands past
    // kMaxExpandedObjects, or when a dictionary key holds a NUL character (which libplist
    // cannot hand back). Errs on the side of refusing.
    static bool safeToParse(std::string_view bytes, int depthLimit);
};

}  // namespace quorrin
