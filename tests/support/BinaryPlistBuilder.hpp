#pragma once
// Binary property lists written object by object, so a test, a benchmark or a fuzz seed can
// make the files libplist's own writer never makes: one object referred to many times, or an
// object table of any size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::test {

class BinaryPlistBuilder {
public:
    using Ref = std::uint64_t;

    // Objects; each returns the new object's number.
    Ref integer(std::uint64_t v) { return add(std::string(1, '\x13') + bigEndian(v, 8)); }
    Ref ascii(std::string_view text) { return add(head(0x5, text.size()) + std::string(text)); }
    // UTF-16 (big-endian) of ASCII text, one unit per character.
    Ref utf16(std::string_view text) {
        std::string o = head(0x6, text.size());
        for (char c : text) o += std::string{'\0', c};
        return add(std::move(o));
    }
    Ref data(std::string_view bytes) { return add(head(0x4, bytes.size()) + std::string(bytes)); }
    // The array and the dictionary take references made before or after them.
    Ref array(const std::vector<Ref>& items) {
        std::string o = head(0xA, items.size());
        for (Ref r : items) o += ref(r);
        return add(std::move(o));
    }
    Ref dictionary(const std::vector<std::pair<Ref, Ref>>& entries) {
        std::string o = head(0xD, entries.size());
        for (const auto& e : entries) o += ref(e.first);
        for (const auto& e : entries) o += ref(e.second);
        return add(std::move(o));
    }
    // An array of `count` references to one object, written without a vector of them.
    Ref repeated(Ref item, std::uint64_t count) {
        std::string o = head(0xA, count);
        o.reserve(o.size() + count * refSize_);
        const std::string one = ref(item);
        for (std::uint64_t i = 0; i < count; ++i) o += one;
        return add(std::move(o));
    }

    // The file, with `top` as its top object.
    std::string bytes(Ref top) const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            out += o;
        }
        const std::uint64_t table = out.size();
        for (std::uint64_t off : offsets) out += bigEndian(off, 8);
        out += std::string(6, '\0');
        out += static_cast<char>(8);  // offset size
        out += static_cast<char>(refSize_);
        out += bigEndian(objects_.size(), 8) + bigEndian(top, 8) + bigEndian(table, 8);
        return out;
    }

    // Bytes per reference (1 to 8; 4 unless set before any container is made).
    void setRefSize(int size) { refSize_ = size; }

    // A bundle's information file whose one object is referred to many times:
    // {"CFBundleIdentifier": identifier, "list": [the object `one` makes, `count` times]}.
    // Besides the list's items it holds kInformationFileObjects (the dictionary, the list
    // and three strings).
    static constexpr std::uint64_t kInformationFileObjects = 5;
    template <typename MakeOne>
    static std::string informationFile(std::string_view identifier, std::uint64_t count, int refSize, MakeOne one) {
        BinaryPlistBuilder b;
        b.setRefSize(refSize);
        auto key = b.ascii("CFBundleIdentifier"), id = b.ascii(identifier), listKey = b.ascii("list");
        auto list = b.repeated(one(b), count);
        return b.bytes(b.dictionary({{key, id}, {listKey, list}}));
    }

private:
    static std::string bigEndian(std::uint64_t v, int width) {
        std::string out(static_cast<std::size_t>(width), '\0');
        for (int i = width; i-- > 0; v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
        return out;
    }
    // A marker with its count, in the marker or as an 8-byte integer after it.
    static std::string head(unsigned type, std::uint64_t count) {
        if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
        return std::string(1, static_cast<char>(type << 4 | 0xF)) + '\x13' + bigEndian(count, 8);
    }
    std::string ref(Ref r) const { return bigEndian(r, refSize_); }
    Ref add(std::string encoded) {
        objects_.push_back(std::move(encoded));
        return objects_.size() - 1;
    }

    std::vector<std::string> objects_;
    int refSize_ = 4;
};

}  // namespace quorrin::test
