#pragma once
// Reading records from JSON objects whose keys are the records' field names.
// Required fields must be present with the right type, otherwise the whole record fails;
// optional fields that are missing, null or of the wrong type read as absent. Nothing
// here throws.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorrin::json_fields {

using Json = nlohmann::json;

// Tracks whether every required field could be read.
class Reader {
public:
    explicit Reader(const Json& object) : object_(object), ok_(object.is_object()) {}

    bool ok() const { return ok_; }

    std::string string(const char* key) {
        if (const Json* v = find(key); v && v->is_string()) return v->get_ref<const std::string&>();
        ok_ = false;
        return {};
    }
    std::optional<std::string> optionalString(const char* key) const {
        if (const Json* v = find(key); v && v->is_string()) return v->get_ref<const std::string&>();
        return std::nullopt;
    }
    bool boolean(const char* key) {
        if (const Json* v = find(key); v && v->is_boolean()) return v->get<bool>();
        ok_ = false;
        return false;
    }
    // A JSON integer that fits in 64 signed bits.
    std::int64_t integer(const char* key) {
        if (const Json* v = find(key)) {
            if (v->is_number_unsigned()) {
                auto u = v->get<std::uint64_t>();
                if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
            } else if (v->is_number_integer()) {
                return v->get<std::int64_t>();
            }
        }
        ok_ = false;
        return 0;
    }
    // Any JSON number, integer or not.
    double number(const char* key) {
        if (auto d = optionalNumber(key)) return *d;
        ok_ = false;
        return 0;
    }
    std::optional<double> optionalNumber(const char* key) const {
        if (const Json* v = find(key); v && v->is_number()) return v->get<double>();
        return std::nullopt;
    }
    std::vector<std::string> strings(const char* key) {
        std::vector<std::string> out;
        const Json* v = find(key);
        if (!v || !v->is_array()) {
            ok_ = false;
            return out;
        }
        out.reserve(v->size());
        for (const auto& e : *v) {
            if (!e.is_string()) {
                ok_ = false;
                return {};
            }
            out.push_back(e.get<std::string>());
        }
        return out;
    }
    std::map<std::string, std::string> stringMap(const char* key) {
        std::map<std::string, std::string> out;
        const Json* v = find(key);
        if (!v || !v->is_object()) {
            ok_ = false;
            return out;
        }
        for (const auto& [k, e] : v->items()) {
            if (!e.is_string()) {
                ok_ = false;
                return {};
            }
            out.emplace(k, e.get<std::string>());
        }
        return out;
    }
    // A nested record read with T::fromJSON.
    template <typename T>
    T record(const char* key) {
        if (const Json* v = find(key)) {
            if (auto r = T::fromJSON(*v)) return std::move(*r);
        }
        ok_ = false;
        return T{};
    }
    // A list of nested records; one bad element fails the list.
    template <typename T>
    std::vector<T> records(const char* key) {
        std::vector<T> out;
        const Json* v = find(key);
        if (!v || !v->is_array()) {
            ok_ = false;
            return out;
        }
        out.reserve(v->size());
        for (const auto& e : *v) {
            auto r = T::fromJSON(e);
            if (!r) {
                ok_ = false;
                return {};
            }
            out.push_back(std::move(*r));
        }
        return out;
    }

private:
    const Json* find(const char* key) const {
        if (!object_.is_object()) return nullptr;
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    const Json& object_;
    bool ok_;
};

// Sets `key` only when the optional holds a value: absent fields write no key.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace quorrin::json_fields
