/*
 * Moves property lists between files, bytes, libplist's node trees and PlistValue. Reading goes
 * through one path: the file is read under a size cap, the guard inspects the bytes, libplist
 * parses them, and a recursive walk copies the nodes into a PlistValue before the tree is freed.
 * Writing builds a node tree from the value, has libplist print it as XML or binary, and hands the
 * copied bytes to the atomic file writer. Each tree belongs to a PlistNode for the length of one
 * call, so nothing is shared between calls.
 */
#include "platform/core/PlistSerialization.hpp"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/SafeFile.hpp"

namespace quorrin {

namespace {
constexpr double kMacEpoch = 978307200.0;  // 2001-01-01 in seconds since 1970
constexpr int kMaxDepth = PlistSerialization::kMaxDepth;

// libplist 2.2 keeps every integer in a PLIST_UINT node: a negative number and one above
// INT64_MAX share the same 64 bits and differ only in how the node prints. Reading the
// node's XML tells them apart; only values with the top bit set need it.
bool integerNodeIsNegative(plist_t node) {
    // With no XML to look at, the number is taken as negative, so convert() keeps its 64 bits as a
    // signed integer. The view points into libplist's buffer, which is why the search comes before
    // the free.
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml) return true;
    std::string_view text(xml, length);
    bool negative = text.find("<integer>-") != std::string_view::npos;
    plist_to_xml_free(xml);
    return negative;
}

// An unsigned value above INT64_MAX cannot be made with plist_new_uint (it would print as
// negative); parsing its XML gives a node that keeps it unsigned.
plist_t newBigUnsigned(std::uint64_t v) {
    std::string xml = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>{}</integer></plist>", v);
    plist_t node = nullptr;
    plist_from_memory(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    // If the parse yields no node, the same bits go into a plain integer node, so the caller still
    // has something to put in its container.
    return node ? node : plist_new_uint(v);
}

// Makes a new tree from the leaves up. A container takes ownership of each node added to it, so
// only the root has to be freed, which toNode() arranges.
plist_t build(const PlistValue& v) {
    using Type = PlistValue::Type;
    switch (v.type()) {
        case Type::dictionary: {
            plist_t d = plist_new_dict();
            for (const auto& [k, item] : *v.dictionary()) plist_dict_set_item(d, k.c_str(), build(item));
            return d;
        }
        case Type::array: {
            plist_t a = plist_new_array();
            for (const auto& item : *v.array()) plist_array_append_item(a, build(item));
            return a;
        }
        case Type::string: return plist_new_string(v.string()->c_str());
        // The cast keeps the bits of a negative number: -1 is stored as 2^64 - 1, and
        // integerNodeIsNegative() recovers the sign on reading.
        case Type::integer: return plist_new_uint(static_cast<std::uint64_t>(*v.int64()));
        // PlistValue holds an integer unsigned only above INT64_MAX, so each one that comes here
        // needs the XML route.
        case Type::unsignedInteger: return newBigUnsigned(*v.uint64());
        case Type::real: return plist_new_real(*v.real());
        case Type::boolean: return plist_new_bool(*v.boolean() ? 1 : 0);
        case Type::data: {
            const auto& d = *v.data();
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        case Type::date: {
            double t = v.date()->secondsSince1970 - kMacEpoch;
            // A NaN or infinite date is written as the start of 2001, because the rounding and the
            // casts below need a finite number.
            if (!std::isfinite(t)) t = 0;
            // Rounding down keeps the microseconds from being negative for dates before 2001:
            // -1.25 gives whole -2 and 750000 microseconds.
            double whole = std::floor(t);
            auto micros = std::llround((t - whole) * 1e6);
            // Rounding can reach a full second: 5.9999999 gives whole 5 and 1000000 microseconds,
            // which is carried to 6 and 0.
            if (micros >= 1'000'000) {
                whole += 1;
                micros -= 1'000'000;
            }
            // Clamped after the carry, since the carry itself may pass the upper bound. Casting a
            // double outside the 32-bit range would be undefined.
            constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
            if (whole < lo) whole = lo, micros = 0;
            if (whole > hi) whole = hi, micros = 0;
            return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(micros));
        }
    }
    return plist_new_dict();
}

// Nothing for a node PlistValue cannot hold; `tooDeep` is set (and the whole conversion
// fails) when nesting passes kMaxDepth.
std::optional<PlistValue> convert(plist_t node, int depth, bool& tooDeep) {
    if (!node) return std::nullopt;
    // The flag separates two kinds of empty result: without it a container leaves the member out
    // and goes on, with it every level returns at once.
    if (depth > kMaxDepth) {
        tooDeep = true;
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            // Keys come in the file's order: gathered, then sorted once (the last of a
            // repeated key is kept).
            std::vector<PlistValue::Dictionary::value_type> entries;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) return PlistValue(PlistValue::Dictionary{});
            // A null item marks the end. Each key is a copy that must be freed on every way out of
            // the loop, and the iterator is freed once after it or on the early return.
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (!item) {
                    std::free(key);
                    break;
                }
                if (!key) continue;
                auto v = convert(item, depth + 1, tooDeep);
                if (tooDeep) {
                    std::free(key);
                    std::free(it);
                    return std::nullopt;
                }
                // The entry makes its own string from the key, so the key can be freed right
                // after.
                if (v) entries.emplace_back(key, std::move(*v));
                std::free(key);
            }
            std::free(it);
            return PlistValue(PlistValue::Dictionary::fromEntries(std::move(entries), PlistValue::Dictionary::Keep::last));
        }
        case PLIST_ARRAY: {
            // Walked in order with libplist's iterator: fetching each element by position
            // would walk the list from its start every time.
            PlistValue::Array a;
            // An upper bound: elements that convert to nothing are not added.
            a.reserve(plist_array_get_size(node));
            plist_array_iter it = nullptr;
            plist_array_new_iter(node, &it);
            if (!it) return PlistValue(std::move(a));
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, it, &item);
                if (!item) break;
                auto v = convert(item, depth + 1, tooDeep);
                if (tooDeep) {
                    std::free(it);
                    return std::nullopt;
                }
                if (v) a.push_back(std::move(*v));
            }
            std::free(it);
            return PlistValue(std::move(a));
        }
        case PLIST_STRING: {
            // Read with its length: libplist aborts when asked for a copy of a string that
            // holds a NUL character. Such a string is no text this system takes: left out.
            uint64_t length = 0;
            // The pointer refers to memory inside the node, so the text is copied before the tree
            // goes away.
            const char* s = plist_get_string_ptr(node, &length);
            std::string out = s ? std::string(s, static_cast<std::size_t>(length)) : std::string();
            if (out.find('\0') != std::string::npos) return std::nullopt;
            return PlistValue(std::move(out));
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The size test comes first so that ordinary numbers never cost an XML print. For the
            // bits of 2^64 - 1, a node printing as -1 becomes the signed -1, and one printing as
            // 18446744073709551615 stays unsigned.
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) || integerNodeIsNegative(node))
                return PlistValue(static_cast<std::int64_t>(u));
            return PlistValue(u);
        }
        // A UID is read as a plain integer, and build() would write it back as one, not as a UID.
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return PlistValue(u);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PlistValue(d);
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue(b != 0);
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
            // A null pointer gives an empty range, whatever length was reported.
            return PlistValue(PlistValue::Data(first, first + (bytes ? length : 0)));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Reverses the split made in build(): -2 seconds and 750000 microseconds give
            // 978307200 - 2 + 0.75 = 978307198.75.
            return PlistValue(PlistDate{kMacEpoch + static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
        }
        default: return std::nullopt;
    }
}

}  // namespace

PlistNode PlistSerialization::toNode(const PlistValue& value) { return PlistNode(build(value)); }

// Only reads the node, which the caller still owns. Excessive nesting and a root of an unsupported
// kind both come back as nothing.
std::optional<PlistValue> PlistSerialization::fromNode(plist_t node) {
    bool tooDeep = false;
    return convert(node, 0, tooDeep);
}

std::optional<PlistValue> PlistSerialization::parse(std::string_view bytes, int depthLimit) {
    auto v = parseExplained(bytes, PlistGuard::Limits{depthLimit});
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::expected<PlistValue, std::string> PlistSerialization::parseExplained(std::string_view bytes, PlistGuard::Limits limits) {
    if (bytes.empty()) return std::unexpected("fichier vide");
    // This cap also keeps the length within the 32 bits that plist_from_memory takes.
    if (bytes.size() > kMaxFileSize) return std::unexpected("trop grand");
    limits.depth = std::min(limits.depth, kMaxDepth);
    // Must come before plist_from_memory, whose recursion the guard's limits are there to bound.
    if (auto why = PlistGuard::refusal(bytes, limits)) return std::unexpected(std::move(*why));
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // Owns the tree before any return below, so it is freed on each of them.
    PlistNode owned(root);
    if (!root) return std::unexpected("pas une liste de propriétés");
    // The same message covers bytes that did not parse and a parsed root that has no PlistValue
    // form, such as a string holding NUL.
    auto v = fromNode(root);
    if (!v) return std::unexpected("pas une liste de propriétés");
    return std::move(*v);
}

std::optional<PlistValue> PlistSerialization::readFile(const std::string& path) {
    return readFile(path, SafeFileOptions{kMaxFileSize, true});
}

std::optional<PlistValue> PlistSerialization::readFile(const std::string& path, SafeFileOptions options, int depthLimit) {
    // The caller's options can lower the cap but not raise it.
    options.maxBytes = std::min(options.maxBytes, kMaxFileSize);
    auto file = SafeFile::read(path, options);
    if (!file.ok()) return std::nullopt;
    return parse(file.bytes, depthLimit);
}

std::string PlistSerialization::xml(const PlistValue& value) {
    auto node = toNode(value);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &out, &length);
    // Copied by length because the buffer belongs to libplist. An empty result means that printing
    // failed, and writeFile() relies on this.
    std::string s = out ? std::string(out, length) : std::string();
    plist_to_xml_free(out);
    return s;
}

std::string PlistSerialization::binary(const PlistValue& value) {
    auto node = toNode(value);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &out, &length);
    // The explicit length matters here: binary output contains zero bytes, at which a C string
    // would end.
    std::string s = out ? std::string(out, length) : std::string();
    plist_to_bin_free(out);
    return s;
}

bool PlistSerialization::writeFile(const std::string& path, const PlistValue& value, PlistFormat format, mode_t mode) {
    std::string bytes = format == PlistFormat::xml ? xml(value) : binary(value);
    // Checked before the write, so a failed conversion cannot replace the file with an empty one.
    if (bytes.empty()) return false;
    return AtomicFile::write(path, bytes, mode);
}

}  // namespace quorrin
