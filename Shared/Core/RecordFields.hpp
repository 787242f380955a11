#pragma once
// A record's fields in one table — each key with its member — that serves every form the
// record takes: the JSON of the journal and the scans, and the dictionaries in which the
// daemon sends it and the app reads it. A value converts by its member's type (Codec).
//
// JSON (toJSON, fromJSON, jsonLine): every field is written, an optional one only when it
// holds a value, a list marked omittedWhenEmpty() only when it has elements and a field marked
// omittedWhenDefault() only when it is not its type's default. Reading, a field is needed
// unless it is optional or left out so; a needed field missing or of another type fails the
// record, an optional one of another type reads as absent (unless failsWhenMistyped(): it
// fails the record then, in either form), and a field left out so reads as its default when
// missing and, when present, must read (in messages too).
// Messages (dictionary, fromDictionary): the same keys (sentAs() gives one its own, notSent()
// keeps a field to the files, flattenedInMessages() writes a nested record's fields beside
// the others). Reading is as forgiving as reading another program's words should be: a
// number stands for a boolean and a whole real for an integer; a list of records leaves out
// the ones that do not read; a field marked mayLackInMessages() reads as its default when
// absent or of another type.
// A derived field (Derived) is a text written from the whole record and read after the
// others, such as one whose presence depends on another field.
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/JSONText.hpp"
#include "platform/core/PlistValue.hpp"

namespace quorrin::record_fields {

using Json = nlohmann::json;

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// A record with forms of its own: toJSON(), fromJSON(), dictionary() and from(PlistValue).
template <class T>
concept Nested = requires(const T& t, const Json& j, const PlistValue& p) {
    { t.toJSON() } -> std::convertible_to<Json>;
    { T::fromJSON(j) } -> std::same_as<std::optional<T>>;
    { t.dictionary() } -> std::convertible_to<PlistValue::Dictionary>;
    { T::from(p) } -> std::same_as<std::optional<T>>;
};

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
    static Json toJSON(const std::string& v) { return v; }
    static std::optional<std::string> fromJSON(const Json& j) {
        if (j.is_string()) return j.get_ref<const std::string&>();
        return std::nullopt;
    }
    static PlistValue toMessage(const std::string& v) { return PlistValue(v); }
    static std::optional<std::string> fromMessage(const PlistValue& v) {
        if (const auto* s = v.string()) return *s;
        return std::nullopt;
    }
    static bool appendLine(std::string& out, const std::string& v) { return json_text::appendString(out, v); }
};

template <>
struct Codec<double> {
    static Json toJSON(double v) { return v; }
    static std::optional<double> fromJSON(const Json& j) {
        if (j.is_number()) return j.get<double>();
        return std::nullopt;
    }
    static PlistValue toMessage(double v) { return PlistValue(v); }
    static std::optional<double> fromMessage(const PlistValue& v) { return v.number(); }
    static bool appendLine(std::string& out, double v) {
        json_text::appendNumber(out, v);
        return true;
    }
};

template <>
struct Codec<bool> {
    static Json toJSON(bool v) { return v; }
    static std::optional<bool> fromJSON(const Json& j) {
        if (j.is_boolean()) return j.get<bool>();
        return std::nullopt;
    }
    static PlistValue toMessage(bool v) { return PlistValue(v); }
    static std::optional<bool> fromMessage(const PlistValue& v) {
        if (auto b = v.boolean()) return *b;
        if (auto n = v.number()) return *n != 0;
        return std::nullopt;
    }
};

// A JSON integer that fits in 64 signed bits; in messages, a whole real too.
template <>
struct Codec<std::int64_t> {
    static Json toJSON(std::int64_t v) { return v; }
    static std::optional<std::int64_t> fromJSON(const Json& j) {
        if (j.is_number_unsigned()) {
            const auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        } else if (j.is_number_integer()) {
            return j.get<std::int64_t>();
        }
        return std::nullopt;
    }
    static PlistValue toMessage(std::int64_t v) { return PlistValue(v); }
    static std::optional<std::int64_t> fromMessage(const PlistValue& v) {
        if (auto i = v.int64()) return *i;
        if (auto d = v.real(); d && std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18)
            return static_cast<std::int64_t>(*d);
        return std::nullopt;
    }
};

// Texts: a list of texts only.
template <>
struct Codec<std::vector<std::string>> {
    static Json toJSON(const std::vector<std::string>& v) { return v; }
    static std::optional<std::vector<std::string>> fromJSON(const Json& j) {
        if (!j.is_array()) return std::nullopt;
        std::vector<std::string> out;
        out.reserve(j.size());
        for (const auto& e : j) {
            if (!e.is_string()) return std::nullopt;
            out.push_back(e.get<std::string>());
        }
        return out;
    }
    static PlistValue toMessage(const std::vector<std::string>& v) {
        PlistValue::Array out;
        out.reserve(v.size());
        for (const auto& text : v) out.emplace_back(text);
        return PlistValue(std::move(out));
    }
    static std::optional<std::vector<std::string>> fromMessage(const PlistValue& v) {
        const auto* list = v.array();
        if (!list) return std::nullopt;
        std::vector<std::string> out;
        out.reserve(list->size());
        for (const auto& e : *list) {
            if (!e.string()) return std::nullopt;
            out.push_back(*e.string());
        }
        return out;
    }
};

// Names and texts: an object (a dictionary) of texts only.
template <>
struct Codec<std::map<std::string, std::string>> {
    using Map = std::map<std::string, std::string>;
    static Json toJSON(const Map& v) { return v; }
    static std::optional<Map> fromJSON(const Json& j) {
        if (!j.is_object()) return std::nullopt;
        Map out;
        for (const auto& [k, e] : j.items()) {
            if (!e.is_string()) return std::nullopt;
            out.emplace(k, e.get<std::string>());
        }
        return out;
    }
    static PlistValue toMessage(const Map& v) {
        PlistValue::Dictionary out;
        for (const auto& [k, text] : v) out.emplace(k, text);
        return PlistValue(std::move(out));
    }
    static std::optional<Map> fromMessage(const PlistValue& v) {
        const auto* d = v.dictionary();
        if (!d) return std::nullopt;
        Map out;
        for (const auto& [k, e] : *d) {
            if (!e.string()) return std::nullopt;
            out.emplace(k, *e.string());
        }
        return out;
    }
};

template <Nested T>
struct Codec<T> {
    static Json toJSON(const T& v) { return v.toJSON(); }
    static std::optional<T> fromJSON(const Json& j) { return T::fromJSON(j); }
    static PlistValue toMessage(const T& v) { return PlistValue(v.dictionary()); }
    static std::optional<T> fromMessage(const PlistValue& v) { return T::from(v); }
};

// Records: in JSON one bad element fails the list; in messages a list of dictionaries only,
// whose elements that do not read are left out.
template <Nested T>
struct Codec<std::vector<T>> {
    static Json toJSON(const std::vector<T>& v) {
        Json out = Json::array();
        for (const auto& item : v) out.push_back(item.toJSON());
        return out;
    }
    static std::optional<std::vector<T>> fromJSON(const Json& j) {
        if (!j.is_array()) return std::nullopt;
        std::vector<T> out;
        out.reserve(j.size());
        for (const auto& e : j) {
            auto item = T::fromJSON(e);
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
        }
        return out;
    }
    static PlistValue toMessage(const std::vector<T>& v) {
        PlistValue::Array out;
        out.reserve(v.size());
        for (const auto& item : v) out.emplace_back(item.dictionary());
        return PlistValue(std::move(out));
    }
    static std::optional<std::vector<T>> fromMessage(const PlistValue& v) {
        const auto* list = v.array();
        if (!list) return std::nullopt;
        for (const auto& e : *list)
            if (!e.isDictionary()) return std::nullopt;
        std::vector<T> out;
        out.reserve(list->size());
        for (const auto& e : *list)
            if (auto item = T::from(e)) out.push_back(std::move(*item));
        return out;
    }
};

template <class Record, class Member>
struct Field {
    const char* key;
    Member Record::*member;
    const char* messageKey = key;  // nothing: kept to the files
    bool mayLack = false;
    bool omitEmpty = false;
    bool omitDefault = false;
    bool strict = false;
    bool flatten = false;

    constexpr Field sentAs(const char* k) const { return with(&Field::messageKey, k); }
    constexpr Field notSent() const { return with(&Field::messageKey, static_cast<const char*>(nullptr)); }
    constexpr Field mayLackInMessages() const { return with(&Field::mayLack, true); }
    constexpr Field omittedWhenEmpty() const { return with(&Field::omitEmpty, true); }
    constexpr Field omittedWhenDefault() const { return with(&Field::omitDefault, true); }
    constexpr Field failsWhenMistyped() const { return with(&Field::strict, true); }
    constexpr Field flattenedInMessages() const { return with(&Field::flatten, true); }

private:
    template <class T>
    constexpr Field with(T Field::*option, T value) const {
        Field f = *this;
        f.*option = value;
        return f;
    }
};

template <class Record, class Member>
constexpr Field<Record, Member> field(const char* key, Member Record::*member) {
    return Field<Record, Member>{key, member, key};
}

template <class Record>
struct Derived {
    const char* key;
    const char* (*write)(const Record&);           // nothing: no key
    void (*read)(Record&, const std::string* text);  // the key's text, if it has one
};

template <class Record>
constexpr Derived<Record> derived(const char* key, const char* (*write)(const Record&),
                                  void (*read)(Record&, const std::string*)) {
    return Derived<Record>{key, write, read};
}

namespace detail {

template <class Member>
bool isEmpty(const Member& v) {
    if constexpr (requires { v.empty(); })
        return v.empty();
    else
        return false;
}

// Whether a field is left out (omittedWhenEmpty, omittedWhenDefault), and whether it may be.
template <class Record, class Member>
bool leftOut(const Field<Record, Member>& f, const Member& v) {
    if constexpr (std::equality_comparable<Member> && std::is_default_constructible_v<Member>)
        if (f.omitDefault && v == Member{}) return true;
    return f.omitEmpty && isEmpty(v);
}
template <class Record, class Member>
bool mayBeLeftOut(const Field<Record, Member>& f) {
    return f.omitEmpty || f.omitDefault;
}

// An optional field's value as read (a mistyped one as absent); false when it fails the record.
template <class Record, class Member, class Read>
bool readOptional(Record& r, const Field<Record, Member>& f, bool present, Read read) {
    if (!present) {
        r.*(f.member) = std::nullopt;
        return true;
    }
    r.*(f.member) = read();
    return r.*(f.member) || !f.strict;
}

template <class Record, class Member>
void writeJSON(Json& j, const Record& r, const Field<Record, Member>& f) {
    const Member& v = r.*(f.member);
    if constexpr (isOptional<Member>) {
        if (v) j[f.key] = Codec<typename Member::value_type>::toJSON(*v);
    } else if (!leftOut(f, v)) {
        j[f.key] = Codec<Member>::toJSON(v);
    }
}

template <class Record>
void writeJSON(Json& j, const Record& r, const Derived<Record>& f) {
    if (const char* text = f.write(r)) j[f.key] = text;
}

template <class Record, class Member>
bool readJSON(Record& r, const Json& j, const Field<Record, Member>& f) {
    const auto it = j.find(f.key);
    const Json* v = it == j.end() ? nullptr : &*it;
    if constexpr (isOptional<Member>) {
        return readOptional(r, f, v != nullptr, [&] { return Codec<typename Member::value_type>::fromJSON(*v); });
    } else {
        if (!v) return mayBeLeftOut(f);
        auto read = Codec<Member>::fromJSON(*v);
        if (!read) return false;
        r.*(f.member) = std::move(*read);
        return true;
    }
}

template <class Record>
bool readJSON(Record&, const Json&, const Derived<Record>&) {
    return true;  // after the others
}

template <class Record>
void readJSONAfter(Record& r, const Json& j, const Derived<Record>& f) {
    const auto it = j.find(f.key);
    f.read(r, it != j.end() ? it->template get_ptr<const std::string*>() : nullptr);
}

template <class Record, class Member>
void readJSONAfter(Record&, const Json&, const Field<Record, Member>&) {}

template <class Record, class Member>
void writeMessage(PlistValue::Dictionary& d, const Record& r, const Field<Record, Member>& f) {
    if (!f.messageKey) return;
    const Member& v = r.*(f.member);
    if constexpr (isOptional<Member>) {
        if (v) d.emplace(f.messageKey, Codec<typename Member::value_type>::toMessage(*v));
    } else if constexpr (Nested<Member>) {
        if (f.flatten) {
            for (auto& [k, x] : v.dictionary()) d.emplace(k, std::move(x));
            return;
        }
        d.emplace(f.messageKey, Codec<Member>::toMessage(v));
    } else if (!leftOut(f, v)) {
        d.emplace(f.messageKey, Codec<Member>::toMessage(v));
    }
}

template <class Record>
void writeMessage(PlistValue::Dictionary& d, const Record& r, const Derived<Record>& f) {
    if (const char* text = f.write(r)) d.emplace(f.key, PlistValue(text));
}

template <class Record, class Member>
bool readMessage(Record& r, const PlistValue& whole, const Field<Record, Member>& f) {
    if (!f.messageKey) return true;
    std::optional<Member> read;
    const PlistValue* v = nullptr;
    if constexpr (Nested<Member>) {
        if (f.flatten) read = Member::from(whole);
    }
    if (!f.flatten) {
        v = whole.find(f.messageKey);
        if constexpr (isOptional<Member>) {
            return readOptional(r, f, v != nullptr,
                                [&] { return Codec<typename Member::value_type>::fromMessage(*v); });
        } else if (v) {
            read = Codec<Member>::fromMessage(*v);
        } else if (mayBeLeftOut(f)) {
            return true;
        }
    }
    if (read) {
        r.*(f.member) = std::move(*read);
        return true;
    }
    return f.mayLack;
}

template <class Record>
bool readMessage(Record&, const PlistValue&, const Derived<Record>&) {
    return true;  // after the others
}

template <class Record>
void readMessageAfter(Record& r, const PlistValue& whole, const Derived<Record>& f) {
    const PlistValue* v = whole.find(f.key);
    f.read(r, v ? v->string() : nullptr);
}

template <class Record, class Member>
void readMessageAfter(Record&, const PlistValue&, const Field<Record, Member>&) {}

// One key of a journal line and how its value is written.
struct LinePiece {
    const char* key = nullptr;  // nothing: the field writes no key
    bool (*append)(std::string& out, const void* value) = nullptr;
    const void* value = nullptr;
};

template <class T>
bool appendLineValue(std::string& out, const void* value) {
    const T& v = *static_cast<const T*>(value);
    if constexpr (requires { Codec<T>::appendLine(out, v); })
        return Codec<T>::appendLine(out, v);
    else
        out += Codec<T>::toJSON(v).dump(-1, ' ', false, Json::error_handler_t::replace);
    return true;
}

inline bool appendDerived(std::string& out, const void* text) {
    return json_text::appendString(out, static_cast<const char*>(text));
}

template <class Record, class Member>
LinePiece linePiece(const Record& r, const Field<Record, Member>& f) {
    const Member& v = r.*(f.member);
    if constexpr (isOptional<Member>) {
        if (v) return LinePiece{f.key, &appendLineValue<typename Member::value_type>, &*v};
    } else if (!leftOut(f, v)) {
        return LinePiece{f.key, &appendLineValue<Member>, &v};
    }
    return {};
}

template <class Record>
LinePiece linePiece(const Record& r, const Derived<Record>& f) {
    if (const char* text = f.write(r)) return LinePiece{f.key, &appendDerived, text};
    return {};
}

// The table's positions in the order of their keys, as the JSON library sorts an object's.
template <class... Fields>
constexpr std::array<std::size_t, sizeof...(Fields)> keyOrder(const std::tuple<Fields...>& table) {
    const auto keys = std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(Fields)>{f.key...}; },
                                 table);
    std::array<std::size_t, sizeof...(Fields)> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (std::size_t i = 1; i < order.size(); ++i)
        for (std::size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    return order;
}

}  // namespace detail

template <class Record, class... Fields>
Json toJSON(const Record& r, const std::tuple<Fields...>& table) {
    Json j = Json::object();
    std::apply([&](const auto&... f) { (detail::writeJSON(j, r, f), ...); }, table);
    return j;
}

template <class Record, class... Fields>
std::optional<Record> fromJSON(const Json& j, const std::tuple<Fields...>& table) {
    if (!j.is_object()) return std::nullopt;
    Record r;
    const bool ok = std::apply([&](const auto&... f) { return (detail::readJSON(r, j, f) & ...); }, table);
    if (!ok) return std::nullopt;
    std::apply([&](const auto&... f) { (detail::readJSONAfter(r, j, f), ...); }, table);
    return r;
}

template <class Record, class... Fields>
PlistValue::Dictionary dictionary(const Record& r, const std::tuple<Fields...>& table) {
    PlistValue::Dictionary d;
    std::apply([&](const auto&... f) { (detail::writeMessage(d, r, f), ...); }, table);
    return d;
}

template <class Record, class... Fields>
std::optional<Record> fromDictionary(const PlistValue& whole, const std::tuple<Fields...>& table) {
    if (!whole.isDictionary()) return std::nullopt;
    Record r;
    const bool ok = std::apply([&](const auto&... f) { return (detail::readMessage(r, whole, f) & ...); }, table);
    if (!ok) return std::nullopt;
    std::apply([&](const auto&... f) { (detail::readMessageAfter(r, whole, f), ...); }, table);
    return r;
}

// The JSON object on one line, byte for byte as toJSON(...).dump() writes it (keys sorted,
// bytes that are not valid UTF-8 as U+FFFD), written straight into one buffer. The table is
// a template argument so that its keys are put in order once, when compiling.
template <const auto& table, class Record>
std::string jsonLine(const Record& r) {
    static constexpr auto order = detail::keyOrder(table);
    const auto pieces = std::apply(
        [&](const auto&... f) { return std::array<detail::LinePiece, order.size()>{detail::linePiece(r, f)...}; },
        table);
    std::string out;
    out.reserve(256);
    out += '{';
    for (std::size_t i : order) {
        const detail::LinePiece& p = pieces[i];
        if (!p.key) continue;
        if (out.size() > 1) out += ',';
        out += '"';
        out += p.key;
        out += "\":";
        if (!p.append(out, p.value)) return toJSON(r, table).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    out += '}';
    return out;
}

}  // namespace quorrin::record_fields
