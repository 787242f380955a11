/*
 * Reads a PlistValue as a particular kind and compares two values. Each accessor looks at the
 * alternative held in the variant and gives nothing on a mismatch, converting only between integer
 * forms or from integers to double. The look-ups by key all go through one search and then apply
 * the matching accessor, so an absent key, a wrong kind and a value that is no dictionary look
 * alike to the caller.
 */
#include "platform/core/PlistValue.hpp"

#include <limits>

namespace quorrin {

std::optional<bool> PlistValue::boolean() const {
    if (auto* b = std::get_if<bool>(&value_)) return *b;
    return std::nullopt;
}

std::optional<double> PlistValue::real() const {
    if (auto* d = std::get_if<double>(&value_)) return *d;
    return std::nullopt;
}

std::optional<PlistDate> PlistValue::date() const {
    if (auto* d = std::get_if<PlistDate>(&value_)) return *d;
    return std::nullopt;
}

// Never wraps: 2^63 is held unsigned, fails the range test and gives nothing.
std::optional<std::int64_t> PlistValue::int64() const {
    if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
    if (auto* u = std::get_if<std::uint64_t>(&value_)) {
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
}

// A negative number gives nothing, so -1 is not read as 2^64 - 1.
std::optional<std::uint64_t> PlistValue::uint64() const {
    if (auto* u = std::get_if<std::uint64_t>(&value_)) return *u;
    if (auto* i = std::get_if<std::int64_t>(&value_)) {
        if (*i >= 0) return static_cast<std::uint64_t>(*i);
    }
    return std::nullopt;
}

std::optional<double> PlistValue::number() const {
    if (auto* d = std::get_if<double>(&value_)) return *d;
    // A double has 53 bits of precision, so larger integers may be rounded: 2^53 + 1 becomes 2^53.
    if (auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    if (auto* u = std::get_if<std::uint64_t>(&value_)) return static_cast<double>(*u);
    return std::nullopt;
}

// The pointer leads into this value's own dictionary, so it must not be used after that dictionary
// is changed or destroyed.
const PlistValue* PlistValue::find(const std::string& key) const {
    auto* d = dictionary();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

std::optional<std::string> PlistValue::stringFor(const std::string& key) const {
    auto* v = find(key);
    if (v && v->string()) return *v->string();
    return std::nullopt;
}

std::optional<std::int64_t> PlistValue::int64For(const std::string& key) const {
    auto* v = find(key);
    return v ? v->int64() : std::nullopt;
}

std::optional<double> PlistValue::numberFor(const std::string& key) const {
    auto* v = find(key);
    return v ? v->number() : std::nullopt;
}

std::optional<bool> PlistValue::booleanFor(const std::string& key) const {
    auto* v = find(key);
    return v ? v->boolean() : std::nullopt;
}

std::optional<std::uint64_t> PlistValue::uint64For(const std::string& key) const {
    auto* v = find(key);
    return v ? v->uint64() : std::nullopt;
}

std::optional<PlistDate> PlistValue::dateFor(const std::string& key) const {
    auto* v = find(key);
    return v ? v->date() : std::nullopt;
}

const PlistValue::Data* PlistValue::dataFor(const std::string& key) const {
    auto* v = find(key);
    return v ? v->data() : nullptr;
}

bool PlistValue::operator==(const PlistValue& other) const {
    if (isInteger() && other.isInteger()) {
        // Two integers that both fit are compared signed; otherwise both must fit unsigned. For -1
        // against 2^64 - 1 neither reading covers both, so they differ although their bits are
        // equal.
        if (auto a = int64(), b = other.int64(); a && b) return *a == *b;
        auto a = uint64(), b = other.uint64();
        return a && b && *a == *b;
    }
    // Variants holding different alternatives are unequal, so integer 1 differs from real 1.0. A
    // NaN real is not equal even to itself.
    return value_ == other.value_;
}

const PlistValue::Array* PlistValue::arrayFor(const std::string& key) const {
    auto* v = find(key);
    return v ? v->array() : nullptr;
}

const PlistValue::Dictionary* PlistValue::dictionaryFor(const std::string& key) const {
    auto* v = find(key);
    return v ? v->dictionary() : nullptr;
}

}  // namespace quorrin
