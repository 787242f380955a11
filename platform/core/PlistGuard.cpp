#include "platform/core/PlistGuard.hpp"

#include <vector>

namespace quorrin {

namespace {

// ---- XML ----
//
// A single pass that reads the markup the way libplist's XML reader does and counts the
// arrays and dictionaries open at once. Opening tags count whatever their case; only a
// closing tag libplist accepts ends one, and never below zero, so the count can only err
// high. Markup libplist would reject for being unterminated is refused outright.

constexpr std::size_t kEnd = std::string_view::npos;

bool equalsCaseless(std::string_view text, std::string_view lowercase) {
    if (text.size() != lowercase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowercase[i]) return false;
    }
    return true;
}

// Where `needle` next starts at or after `from`; with `skipQuotes`, "…" runs are stepped
// over whole. kEnd when it does not occur.
std::size_t findText(std::string_view s, std::size_t from, std::string_view needle, bool skipQuotes) {
    for (std::size_t i = from; i < s.size();) {
        if (s.substr(i).starts_with(needle)) return i;
        if (skipQuotes && s[i] == '"') {
            std::size_t close = s.find('"', i + 1);
            if (close == kEnd) return kEnd;
            i = close + 1;
        } else {
            ++i;
        }
    }
    return kEnd;
}

// Where the next of `chars` is at or after `from`, stepping over "…" runs with `skipQuotes`.
std::size_t findAny(std::string_view s, std::size_t from, std::string_view chars, bool skipQuotes) {
    for (std::size_t i = from; i < s.size();) {
        if (skipQuotes && s[i] == '"') {
            std::size_t close = s.find('"', i + 1);
            if (close == kEnd) return kEnd;
            i = close + 1;
            continue;
        }
        if (chars.find(s[i]) != kEnd) return i;
        ++i;
    }
    return kEnd;
}

bool xmlSafe(std::string_view s, int limit) {
    int depth = 0;
    std::size_t i = 0;
    while ((i = s.find('<', i)) != kEnd) {
        std::string_view rest = s.substr(i);
        std::size_t next = kEnd;
        if (rest.starts_with("<?")) {
            next = findText(s, i + 1, "?>", true);
            if (next != kEnd) next += 2;
        } else if (rest.starts_with("<!--")) {
            next = findText(s, i + 4, "-->", false);
            if (next != kEnd) next += 3;
        } else if (rest.starts_with("<![CDATA[")) {
            next = findText(s, i + 9, "]]>", false);
            if (next != kEnd) next += 3;
        } else if (rest.starts_with("<!DOCTYPE")) {
            next = findAny(s, i + 9, "[>", true);
            if (next != kEnd && s[next] == '[') {
                next = findText(s, next, "]>", true);
                if (next != kEnd) next += 1;
            }
            if (next != kEnd) next += 1;
        } else if (rest.starts_with("<!")) {
            return false;  // no other declaration is read
        } else {
            std::size_t nameEnd = findAny(s, i + 1, " \t\r\n<>", false);
            if (nameEnd == kEnd) return false;
            std::size_t close = s[nameEnd] == '>' ? nameEnd : findAny(s, nameEnd, "<>", true);
            if (close == kEnd || s[close] != '>') return false;
            std::string_view name = s.substr(i + 1, nameEnd - i - 1);
            bool empty = s[close - 1] == '/';
            if (empty && nameEnd == close) name.remove_suffix(1);  // "<array/>"
            if (name == "/array" || name == "/dict") {
                if (depth > 0) --depth;
            } else if (!empty && (equalsCaseless(name, "array") || equalsCaseless(name, "dict"))) {
                if (++depth > limit) return false;
            }
            next = close + 1;
        }
        if (next == kEnd) return false;  // unterminated
        i = next;
    }
    return true;
}

// ---- Binary ----
//
// Walks the object graph from the top object with an explicit stack, remembering for each
// object how deep it nests and how many objects it expands to.

std::uint64_t readBigEndian(const unsigned char* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

bool binarySafe(std::string_view bytes, int limit) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 8 + 32) return false;
    const unsigned char* trailer = b + size - 32;
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (objectCount == 0 || objectCount > size || topObject >= objectCount) return false;
    if (tableOffset > size - 32 || objectCount > (size - 32 - tableOffset) / offsetSize) return false;
    const std::size_t bodyEnd = static_cast<std::size_t>(tableOffset);

    auto offsetOf = [&](std::uint64_t index) {
        return readBigEndian(b + bodyEnd + static_cast<std::size_t>(index) * offsetSize, offsetSize);
    };

    // The references a container holds; false when the object is malformed.
    struct Span {
        bool container = false;
        std::size_t first = 0;    // byte offset of the first reference
        std::uint64_t count = 0;  // number of references
        std::uint64_t keys = 0;   // how many of them (the first ones) are dictionary keys
    };
    // libplist aborts on reading back a key that holds a NUL character; a key can only come
    // to hold one as UTF-16 (its ASCII keys are cut at the first NUL).
    auto keyHoldsNul = [&](std::uint64_t index) -> bool {
        std::uint64_t off = offsetOf(index);
        if (off < 8 || off >= bodyEnd) return false;  // reported as malformed by spanOf
        unsigned char marker = b[off];
        if ((marker >> 4) != 0x6) return false;
        std::uint64_t count = marker & 0x0F;
        std::size_t pos = static_cast<std::size_t>(off) + 1;
        if (count == 0x0F) {
            if (pos >= bodyEnd || (b[pos] >> 4) != 0x1) return true;
            std::size_t width = std::size_t{1} << (b[pos] & 0x0F);
            if (width > 8 || pos + 1 + width > bodyEnd) return true;
            count = readBigEndian(b + pos + 1, width);
            pos += 1 + width;
        }
        if (count > (bodyEnd - pos) / 2) return true;
        for (std::uint64_t i = 0; i < count; ++i)
            if (b[pos + 2 * i] == 0 && b[pos + 2 * i + 1] == 0) return true;
        return false;
    };
    auto spanOf = [&](std::uint64_t index, Span& span) -> bool {
        std::uint64_t off = offsetOf(index);
        if (off < 8 || off >= bodyEnd) return false;
        unsigned char marker = b[off];
        unsigned type = marker >> 4;
        span = Span{};
        if (type < 0xA || type > 0xD) return true;  // arrays, ordered sets, sets and dictionaries hold others
        std::uint64_t count = marker & 0x0F;
        std::size_t pos = static_cast<std::size_t>(off) + 1;
        if (count == 0x0F) {
            if (pos >= bodyEnd) return false;
            unsigned char intMarker = b[pos];
            if ((intMarker >> 4) != 0x1) return false;
            std::size_t width = std::size_t{1} << (intMarker & 0x0F);
            if (width > 8 || pos + 1 + width > bodyEnd) return false;
            count = readBigEndian(b + pos + 1, width);
            pos += 1 + width;
        }
        if (type == 0xD && count > (std::uint64_t{1} << 62)) return false;
        std::uint64_t refs = type == 0xD ? count * 2 : count;  // keys, then values
        if (refs > (bodyEnd - pos) / refSize) return false;
        span = Span{true, pos, refs, type == 0xD ? count : 0};
        return true;
    };

    // Per object: kUnknown, kOpen while on the stack, then its height (0 for a scalar,
    // 1 + its deepest child for a container) and how many objects it expands to.
    constexpr int kUnknown = -1, kOpen = -2;
    std::vector<int> height(static_cast<std::size_t>(objectCount), kUnknown);
    std::vector<std::uint64_t> expanded(static_cast<std::size_t>(objectCount), 0);
    struct Frame {
        std::uint64_t index;
        Span span;
        std::uint64_t next = 0;
        int deepestChild = 0;
        std::uint64_t objects = 1;
    };
    std::vector<Frame> stack;

    Span top;
    if (!spanOf(topObject, top)) return false;
    if (!top.container) return true;
    if (limit < 1) return false;
    height[topObject] = kOpen;
    stack.push_back(Frame{topObject, top});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.span.count) {
            const int h = f.deepestChild + 1;
            const std::uint64_t objects = f.objects;
            height[f.index] = h;
            expanded[f.index] = objects;
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                if (h > parent.deepestChild) parent.deepestChild = h;
                parent.objects += objects;
                if (parent.objects > PlistGuard::kMaxExpandedObjects) return false;
            }
            continue;
        }
        const std::uint64_t child = readBigEndian(b + f.span.first + static_cast<std::size_t>(f.next) * refSize, refSize);
        const bool isKey = f.next < f.span.keys;
        ++f.next;
        if (child >= objectCount) return false;
        if (isKey && keyHoldsNul(child)) return false;
        const int known = height[child];
        if (known == kOpen) return false;  // a cycle
        if (known == kUnknown) {
            Span span;
            if (!spanOf(child, span)) return false;
            if (span.container) {
                if (static_cast<int>(stack.size()) + 1 > limit) return false;
                height[child] = kOpen;
                stack.push_back(Frame{child, span});  // invalidates f
                continue;
            }
            height[child] = 0;
            expanded[child] = 1;
        } else if (static_cast<int>(stack.size()) + known > limit) {
            return false;
        }
        if (height[child] > f.deepestChild) f.deepestChild = height[child];
        f.objects += expanded[child];
        if (f.objects > PlistGuard::kMaxExpandedObjects) return false;
    }
    return true;
}

}  // namespace

bool PlistGuard::safeToParse(std::string_view bytes, int depthLimit) {
    if (bytes.starts_with("bplist")) return binarySafe(bytes, depthLimit);
    return xmlSafe(bytes, depthLimit);
}

}  // namespace quorrin
