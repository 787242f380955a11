#include "platform/core/PlistGuard.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace quorrin {

namespace {

// ---- XML ----
//
// A single pass that reads the markup the way libplist's XML reader does and counts the
// arrays and dictionaries open at once. Opening tags count whatever their case; only a
// closing tag libplist accepts ends one, and never below zero, so the count can only err
// high. Markup libplist would reject for being unterminated is refused outright.

constexpr std::size_t kEnd = std::string_view::npos;

constexpr const char* kTooDeep = "imbrication trop profonde";
constexpr const char* kUnterminated = "balise non terminée";

std::string tooManyObjects(const PlistGuard::Limits& limits) { return fmt::format("plus de {} objets", limits.objects); }
std::string tooManyBytes(const PlistGuard::Limits& limits) {
    constexpr std::uint64_t kMebibyte = 1u << 20;
    if (limits.bytes % kMebibyte == 0) return fmt::format("plus de {} Mo de texte et de données", limits.bytes / kMebibyte);
    return fmt::format("plus de {} octets de texte et de données", limits.bytes);
}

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

std::optional<std::string> xmlRefusal(std::string_view s, const PlistGuard::Limits& limits) {
    const int limit = limits.depth;
    int depth = 0;
    std::uint64_t objects = 0;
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
            return "déclaration XML inconnue";  // no other declaration is read
        } else {
            std::size_t nameEnd = findAny(s, i + 1, " \t\r\n<>", false);
            if (nameEnd == kEnd) return kUnterminated;
            std::size_t close = s[nameEnd] == '>' ? nameEnd : findAny(s, nameEnd, "<>", true);
            if (close == kEnd || s[close] != '>') return kUnterminated;
            std::string_view name = s.substr(i + 1, nameEnd - i - 1);
            bool empty = s[close - 1] == '/';
            if (empty && nameEnd == close) name.remove_suffix(1);  // "<array/>"
            if (name == "/array" || name == "/dict") {
                if (depth > 0) --depth;
            } else if (!empty && (equalsCaseless(name, "array") || equalsCaseless(name, "dict"))) {
                if (++depth > limit) return kTooDeep;
            }
            // Every element but the list itself may become a node (keys too): counted high.
            if (!name.starts_with("/") && !equalsCaseless(name, "plist") && ++objects > limits.objects)
                return tooManyObjects(limits);
            next = close + 1;
        }
        if (next == kEnd) return kUnterminated;
        i = next;
    }
    return std::nullopt;
}

// ---- Binary ----
//
// Walks the object graph from the top object with an explicit stack, remembering for each
// object how deep it nests, how many objects it expands to and how many bytes of text and
// data those hold. Every object is measured once, every reference read once.

std::uint64_t readBigEndian(const unsigned char* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

constexpr const char* kMalformed = "table d'objets mal formée";

std::optional<std::string> binaryRefusal(std::string_view bytes, const PlistGuard::Limits& limits) {
    const int limit = limits.depth;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 8 + 32) return kMalformed;
    const unsigned char* trailer = b + size - 32;
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return kMalformed;
    if (objectCount == 0 || objectCount > size || topObject >= objectCount) return kMalformed;
    if (tableOffset > size - 32 || objectCount > (size - 32 - tableOffset) / offsetSize) return kMalformed;
    // Every object of a well-formed list is reached from the top one, so a table larger than
    // the expansion allows would be refused below anyway; refusing it here keeps what the
    // walk remembers per object small.
    if (objectCount > limits.objects) return tooManyObjects(limits);
    const std::size_t bodyEnd = static_cast<std::size_t>(tableOffset);

    auto offsetOf = [&](std::uint64_t index) {
        return readBigEndian(b + bodyEnd + static_cast<std::size_t>(index) * offsetSize, offsetSize);
    };

    // What the walk needs of one object.
    struct Object {
        bool container = false;
        std::size_t first = 0;    // byte offset of the first reference
        std::uint64_t count = 0;  // number of references
        std::uint64_t keys = 0;   // how many of them (the first ones) are dictionary keys
        std::uint64_t bytes = 0;  // text and data it holds itself (scalars)
    };
    // The count that follows an object's marker (in the marker, or in the integer after it)
    // and where the object's content starts; false when it runs past the body.
    auto countOf = [&](std::size_t off, std::uint64_t& count, std::size_t& pos) -> bool {
        count = b[off] & 0x0F;
        pos = off + 1;
        if (count != 0x0F) return true;
        if (pos >= bodyEnd || (b[pos] >> 4) != 0x1) return false;
        std::size_t width = std::size_t{1} << (b[pos] & 0x0F);
        if (width > 8 || pos + 1 + width > bodyEnd) return false;
        count = readBigEndian(b + pos + 1, width);
        pos += 1 + width;
        return true;
    };
    // libplist aborts on reading back a key that holds a NUL character; a key can only come
    // to hold one as UTF-16 (its ASCII keys are cut at the first NUL).
    auto keyHoldsNul = [&](std::uint64_t index) -> bool {
        std::uint64_t off = offsetOf(index);
        if (off < 8 || off >= bodyEnd) return false;  // reported as malformed by objectAt
        if ((b[off] >> 4) != 0x6) return false;
        std::uint64_t count = 0;
        std::size_t pos = 0;
        if (!countOf(static_cast<std::size_t>(off), count, pos)) return true;
        if (count > (bodyEnd - pos) / 2) return true;
        for (std::uint64_t i = 0; i < count; ++i)
            if (b[pos + 2 * i] == 0 && b[pos + 2 * i + 1] == 0) return true;
        return false;
    };
    auto objectAt = [&](std::uint64_t index, Object& object) -> bool {
        std::uint64_t off = offsetOf(index);
        if (off < 8 || off >= bodyEnd) return false;
        const unsigned type = b[off] >> 4;
        object = Object{};
        // Data, ASCII strings and UTF-16 strings (up to three bytes a unit once in UTF-8)
        // hold bytes; a count beyond the body is libplist's to refuse.
        if (type == 0x4 || type == 0x5 || type == 0x6) {
            std::uint64_t count = 0;
            std::size_t pos = 0;
            if (!countOf(static_cast<std::size_t>(off), count, pos)) return false;
            const std::uint64_t cap = limits.bytes + 1;
            object.bytes = count >= cap ? cap : (type == 0x6 ? std::min(3 * count, cap) : count);
            return true;
        }
        if (type < 0xA || type > 0xD) return true;  // arrays, ordered sets, sets and dictionaries hold others
        std::uint64_t count = 0;
        std::size_t pos = 0;
        if (!countOf(static_cast<std::size_t>(off), count, pos)) return false;
        if (type == 0xD && count > (std::uint64_t{1} << 62)) return false;
        std::uint64_t refs = type == 0xD ? count * 2 : count;  // keys, then values
        if (refs > (bodyEnd - pos) / refSize) return false;
        object.container = true;
        object.first = pos;
        object.count = refs;
        object.keys = type == 0xD ? count : 0;
        return true;
    };

    // Per object: its height (kUnknown, kOpen while on the stack, then 0 for a scalar and
    // 1 + its deepest child for a container), and what it expands to: objects and bytes,
    // both held below kMaxExpanded… + 1 (a walk stops at the first sum above).
    constexpr std::int32_t kUnknown = -1, kOpen = -2;
    struct Measure {
        std::int32_t height = kUnknown;
        std::uint32_t objects = 0;
        std::uint32_t bytes = 0;
    };
    static_assert(PlistGuard::kMaxExpandedObjects < UINT32_MAX && PlistGuard::kMaxExpandedBytes < UINT32_MAX);
    std::vector<Measure> measured(static_cast<std::size_t>(objectCount));
    struct Frame {
        std::uint64_t index;
        Object object;
        std::uint64_t next = 0;
        std::int32_t deepestChild = 0;
        std::uint64_t objects = 1;
        std::uint64_t bytes = 0;
    };
    std::vector<Frame> stack;
    // Adds a child's expansion to its container's; the reason when that passes a bound.
    auto add = [&](Frame& f, std::uint64_t objects, std::uint64_t bytes) -> std::optional<std::string> {
        f.objects += objects;
        f.bytes += bytes;
        if (f.objects > limits.objects) return tooManyObjects(limits) + " une fois déployée";
        if (f.bytes > limits.bytes) return tooManyBytes(limits) + " une fois déployée";
        return std::nullopt;
    };

    Object top;
    if (!objectAt(topObject, top)) return kMalformed;
    if (!top.container) {
        if (top.bytes > limits.bytes) return tooManyBytes(limits);
        return std::nullopt;
    }
    if (limit < 1) return kTooDeep;
    measured[topObject].height = kOpen;
    stack.push_back(Frame{topObject, top});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.object.count) {
            const std::int32_t h = f.deepestChild + 1;
            const std::uint64_t objects = f.objects, bytes = f.bytes;
            measured[f.index] = Measure{h, static_cast<std::uint32_t>(objects), static_cast<std::uint32_t>(bytes)};
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                if (h > parent.deepestChild) parent.deepestChild = h;
                if (auto why = add(parent, objects, bytes)) return why;
            }
            continue;
        }
        const std::uint64_t child = readBigEndian(b + f.object.first + static_cast<std::size_t>(f.next) * refSize, refSize);
        const bool isKey = f.next < f.object.keys;
        ++f.next;
        if (child >= objectCount) return kMalformed;
        if (isKey && keyHoldsNul(child)) return "clé contenant un caractère nul";
        Measure& m = measured[child];
        if (m.height == kOpen) return "objets qui se contiennent eux-mêmes";
        if (m.height == kUnknown) {
            Object object;
            if (!objectAt(child, object)) return kMalformed;
            if (object.container) {
                if (static_cast<int>(stack.size()) + 1 > limit) return kTooDeep;
                m.height = kOpen;
                stack.push_back(Frame{child, object});  // invalidates f
                continue;
            }
            m = Measure{0, 1, static_cast<std::uint32_t>(object.bytes)};
        } else if (static_cast<int>(stack.size()) + m.height > limit) {
            return kTooDeep;
        }
        if (m.height > f.deepestChild) f.deepestChild = m.height;
        if (auto why = add(f, m.objects, m.bytes)) return why;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PlistGuard::refusal(std::string_view bytes, Limits limits) {
    limits.objects = std::min(limits.objects, kMaxExpandedObjects);
    limits.bytes = std::min(limits.bytes, kMaxExpandedBytes);
    if (bytes.starts_with("bplist")) return binaryRefusal(bytes, limits);
    return xmlRefusal(bytes, limits);
}

}  // namespace quorrin
