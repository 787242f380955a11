#include "daemon/Inventory/AppBundle.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Shared/Scan/FileProbe.hpp"

namespace quorrin {

namespace {

bool startsWithCaseless(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Counts <array> and <dict> elements that are open at once. Closing tags never bring the
// count below zero and comments are not skipped, so the count can only err on the high side.
bool xmlNestingWithin(std::string_view s, int limit) {
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '<') continue;
        bool closing = i + 1 < s.size() && s[i + 1] == '/';
        size_t at = i + (closing ? 2 : 1);
        size_t nameLength = 0;
        if (startsWithCaseless(s, at, "array")) nameLength = 5;
        else if (startsWithCaseless(s, at, "dict")) nameLength = 4;
        else continue;
        size_t after = at + nameLength;
        if (after < s.size() && s[after] != '>' && s[after] != '/' && s[after] != ' ' && s[after] != '\t' &&
            s[after] != '\n' && s[after] != '\r')
            continue;  // another element whose name merely starts the same way
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        size_t close = s.find('>', after);
        bool selfClosing = close != std::string_view::npos && close > 0 && s[close - 1] == '/';
        if (!selfClosing && ++depth > limit) return false;
    }
    return true;
}

std::uint64_t readBigEndian(const unsigned char* p, size_t width) {
    std::uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// The parser copies a shared object once per reference, so a small file whose objects
// refer to each other many times expands without end: the expanded tree is capped too.
constexpr std::uint64_t kMaxExpandedObjects = 1u << 20;

// Walks the object graph of a binary property list from its top object, without
// recursion, and measures its container depth and the size of the tree it expands to.
bool binaryNestingWithin(std::string_view bytes, int limit) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 8 + 32) return false;
    const unsigned char* trailer = b + size - 32;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (objectCount == 0 || objectCount > size || topObject >= objectCount) return false;
    if (tableOffset > size - 32 || objectCount > (size - 32 - tableOffset) / offsetSize) return false;
    const size_t bodyEnd = tableOffset;

    auto offsetOf = [&](std::uint64_t index) { return readBigEndian(b + tableOffset + index * offsetSize, offsetSize); };

    // Children of a container object; false when the object is malformed.
    struct Span {
        size_t first = 0;     // byte offset of the first reference
        std::uint64_t count = 0;  // number of references
    };
    auto children = [&](std::uint64_t index, Span& span) -> bool {
        std::uint64_t off = offsetOf(index);
        if (off < 8 || off >= bodyEnd) return false;
        unsigned char marker = b[off];
        unsigned type = marker >> 4;
        span = Span{};
        if (type != 0xA && type != 0xB && type != 0xC && type != 0xD) return true;  // not a container
        std::uint64_t count = marker & 0x0F;
        size_t pos = off + 1;
        if (count == 0x0F) {
            if (pos >= bodyEnd) return false;
            unsigned char intMarker = b[pos];
            if ((intMarker >> 4) != 0x1) return false;
            size_t width = size_t{1} << (intMarker & 0x0F);
            if (width > 8 || pos + 1 + width > bodyEnd) return false;
            count = readBigEndian(b + pos + 1, width);
            pos += 1 + width;
        }
        std::uint64_t refs = type == 0xD ? count * 2 : count;
        if (type == 0xD && count > (std::uint64_t{1} << 62)) return false;
        if (refs > (bodyEnd - pos) / refSize) return false;
        span.first = pos;
        span.count = refs;
        return true;
    };

    constexpr int kUnknown = -1, kActive = -2;
    std::vector<int> height(static_cast<size_t>(objectCount), kUnknown);
    std::vector<std::uint64_t> expanded(static_cast<size_t>(objectCount), 0);
    struct Frame {
        std::uint64_t index;
        Span span;
        std::uint64_t next = 0;
        int best = 0;
        std::uint64_t objects = 1;
    };
    std::vector<Frame> stack;
    Span top;
    if (!children(topObject, top)) return false;
    stack.push_back(Frame{topObject, top});
    height[topObject] = kActive;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.span.count) {
            int h = f.span.count ? f.best + 1 : 1;
            std::uint64_t objects = f.objects;
            height[f.index] = h;
            expanded[f.index] = objects;
            stack.pop_back();
            if (!stack.empty()) {
                if (h > stack.back().best) stack.back().best = h;
                stack.back().objects += objects;
                if (stack.back().objects > kMaxExpandedObjects) return false;
            }
            continue;
        }
        std::uint64_t child = readBigEndian(b + f.span.first + f.next * refSize, refSize);
        ++f.next;
        if (child >= objectCount) return false;
        int known = height[child];
        if (known == kActive) return false;  // a cycle
        if (known >= 0) {
            if (static_cast<int>(stack.size()) + known > limit) return false;
            if (known > f.best) f.best = known;
            f.objects += expanded[child];
            if (f.objects > kMaxExpandedObjects) return false;
            continue;
        }
        Span span;
        if (!children(child, span)) return false;
        if (static_cast<int>(stack.size()) + 1 > limit) return false;
        height[child] = kActive;
        stack.push_back(Frame{child, span});
    }
    return true;
}

std::optional<std::string> stringValue(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) return std::nullopt;
    std::string out(value);
    std::free(value);
    return out;
}

}  // namespace

bool AppBundle::plistNestingWithin(std::string_view bytes, int limit) {
    if (bytes.size() >= 8 && bytes.substr(0, 6) == "bplist") return binaryNestingWithin(bytes, limit);
    return xmlNestingWithin(bytes, limit);
}

std::optional<AppBundle> AppBundle::open(const std::string& bundlePath) {
    FileProbe::Read read = FileProbe::read(joinPath(bundlePath, "Contents/Info.plist"));
    const std::string* data = read.data();
    if (!data || data->empty() || !plistNestingWithin(*data, maxPlistDepth)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
    if (!root) return std::nullopt;
    std::optional<AppBundle> out;
    if (plist_get_node_type(root) == PLIST_DICT) {
        if (auto identifier = stringValue(root, "CFBundleIdentifier"); identifier && !identifier->empty()) {
            out = AppBundle{bundlePath, std::move(*identifier), stringValue(root, "CFBundleShortVersionString")};
        }
    }
    plist_free(root);
    return out;
}

}  // namespace quorrin
