#pragma once
// Property-list values: the only thing that crosses IPC. Integers, reals and booleans
// stay distinct; dictionaries keep their keys sorted. An integer is kept signed when it
// fits in 64 signed bits and unsigned only above that; equality compares integers by value,
// whichever way they are held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/FlatMap.hpp"

namespace quorrin {

struct PlistDate {
    double secondsSince1970 = 0;
    bool operator==(const PlistDate&) const = default;
};

class PlistValue {
public:
    // Sorted by key; see FlatMap for what an insertion does to references into it.
    using Dictionary = FlatMap<std::string, PlistValue>;
    using Array = std::vector<PlistValue>;
    using Data = std::vector<std::uint8_t>;
    enum class Type { dictionary, array, string, integer, unsignedInteger, real, boolean, data, date };

    PlistValue() : value_(Dictionary{}) {}
    PlistValue(Dictionary v) : value_(std::move(v)) {}
    PlistValue(Array v) : value_(std::move(v)) {}
    PlistValue(std::string v) : value_(std::move(v)) {}
    PlistValue(const char* v) : value_(std::string(v)) {}
    PlistValue(std::string_view v) : value_(std::string(v)) {}
    PlistValue(std::int64_t v) : value_(v) {}
    PlistValue(int v) : value_(static_cast<std::int64_t>(v)) {}
    PlistValue(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
    PlistValue(long long v) : value_(static_cast<std::int64_t>(v)) {}
    PlistValue(std::uint64_t v) : value_(fromUnsigned(v)) {}
    PlistValue(unsigned long long v) : value_(fromUnsigned(static_cast<std::uint64_t>(v))) {}
    PlistValue(double v) : value_(v) {}
    PlistValue(bool v) : value_(v) {}
    PlistValue(Data v) : value_(std::move(v)) {}
    PlistValue(PlistDate v) : value_(v) {}

    Type type() const { return static_cast<Type>(value_.index()); }
    bool isDictionary() const { return type() == Type::dictionary; }
    bool isArray() const { return type() == Type::array; }
    bool isString() const { return type() == Type::string; }
    bool isBoolean() const { return type() == Type::boolean; }
    bool isReal() const { return type() == Type::real; }
    bool isData() const { return type() == Type::data; }
    bool isDate() const { return type() == Type::date; }
    // A signed or unsigned integer.
    bool isInteger() const { return type() == Type::integer || type() == Type::unsignedInteger; }

    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Data* data() const { return std::get_if<Data>(&value_); }
    std::optional<bool> boolean() const;
    std::optional<double> real() const;             // a real only
    std::optional<PlistDate> date() const;
    // An integer of either sign that fits in the asked type; nothing for reals or booleans.
    std::optional<std::int64_t> int64() const;
    std::optional<std::uint64_t> uint64() const;
    // A real or an integer as a double (NSNumber-style reading of "a number").
    std::optional<double> number() const;

    // Dictionary look-ups; nothing when this is not a dictionary or the key is absent.
    const PlistValue* find(const std::string& key) const;
    std::optional<std::string> stringFor(const std::string& key) const;
    std::optional<std::int64_t> int64For(const std::string& key) const;
    std::optional<double> numberFor(const std::string& key) const;
    std::optional<bool> booleanFor(const std::string& key) const;
    std::optional<std::uint64_t> uint64For(const std::string& key) const;
    std::optional<PlistDate> dateFor(const std::string& key) const;
    const Data* dataFor(const std::string& key) const;
    const Array* arrayFor(const std::string& key) const;
    const Dictionary* dictionaryFor(const std::string& key) const;

    bool operator==(const PlistValue& other) const;

    // Calls `visitor` with the value as it is held: a Dictionary, an Array, a std::string, a
    // std::int64_t, a std::uint64_t (above INT64_MAX only), a double, a bool, Data or a PlistDate.
    // For code that treats every kind at once (encoders).
    template <typename Visitor>
    decltype(auto) visit(Visitor&& visitor) const {
        return std::visit(std::forward<Visitor>(visitor), value_);
    }

private:
    using Storage = std::variant<Dictionary, Array, std::string, std::int64_t, std::uint64_t, double, bool, Data, PlistDate>;
    static Storage fromUnsigned(std::uint64_t v) {
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
        return v;
    }
    Storage value_;
};

}  // namespace quorrin
