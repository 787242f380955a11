/*
 * Turns the dictionary of a ping reply into typed fields. The constructor reads each key through
 * small helpers that answer nothing when the key is missing or its value has an unsuitable type,
 * and then supplies a fallback or leaves the field empty. Numbers and booleans convert into one
 * another, whereas a text field accepts only a text.
 */
#include "app/Services/DaemonPing.hpp"

#include <cmath>
#include <limits>

namespace quorrin {

namespace {

// A property-list number of any width, booleans included, as a whole number: reals are
// truncated toward zero and held within the 64-bit range.
std::optional<std::int64_t> integerValue(const PlistValue& v) {
    if (auto i = v.int64()) return *i;
    // Reached only when int64() gave nothing. The result is the maximum whatever the unsigned
    // value, so this test must stay after the signed one.
    if (v.uint64()) return std::numeric_limits<std::int64_t>::max();
    if (auto b = v.boolean()) return *b ? 1 : 0;
    if (auto d = v.real()) {
        // NaN would pass both range checks below, and casting it to an integer is undefined.
        if (std::isnan(*d)) return 0;
        // The bound is 2^63, which a double holds exactly, unlike the largest 64-bit integer 2^63
        // - 1. So 1e19 is held at 9223372036854775807, while -2.7 reaches the cast and becomes -2.
        if (*d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

// A property-list number, booleans included, as a boolean: anything but zero is true.
std::optional<bool> booleanValue(const PlistValue& v) {
    if (auto b = v.boolean()) return *b;
    if (auto d = v.number()) return *d != 0;
    return std::nullopt;
}

// The pointer refers into the dictionary itself, so it is valid only while that entry exists.
const PlistValue* find(const PlistValue::Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

std::optional<std::string> text(const PlistValue::Dictionary& d, const char* key) {
    auto* v = find(d, key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

std::optional<std::int64_t> integer(const PlistValue::Dictionary& d, const char* key) {
    auto* v = find(d, key);
    return v ? integerValue(*v) : std::nullopt;
}

std::optional<bool> boolean(const PlistValue::Dictionary& d, const char* key) {
    auto* v = find(d, key);
    return v ? booleanValue(*v) : std::nullopt;
}

}  // namespace

DaemonPing::DaemonPing(const PlistValue::Dictionary& reply) {
    // A version sent as a number is not converted: it reads as "?" just like a missing one.
    version = text(reply, "version").value_or("?");
    build = text(reply, "build");
    executablePath = text(reply, "executablePath");
    pid = integer(reply, "pid").value_or(0);
    uptimeSeconds = integer(reply, "uptimeSeconds").value_or(0);
    if (auto raw = text(reply, "fdaStatus"))
        fdaStatus = fullDiskAccessStatusFromRaw(*raw).value_or(FullDiskAccessStatus::undetermined);
    endpointSecurityLinked = boolean(reply, "esLinked");
    protectionApplied = boolean(reply, "protApplied");
    protectedZones = integer(reply, "protZones");
    if (auto* since = find(reply, "protInterruptedSince")) protectionInterruptedSince = since->number();
    journalProblem = text(reply, "journalProblem");
    if (auto* caps = find(reply, "caps"); caps && caps->array()) {
        // Names gather in a local set, so a list with one wrong element publishes nothing instead
        // of its first part: "clearHistory" followed by 3 leaves capabilities empty. Duplicates
        // collapse into one entry.
        std::set<std::string> names;
        bool allTexts = true;
        for (const auto& element : *caps->array()) {
            if (!element.string()) {
                allTexts = false;
                break;
            }
            names.insert(*element.string());
        }
        if (allTexts) capabilities = std::move(names);
    }
}

}  // namespace quorrin
