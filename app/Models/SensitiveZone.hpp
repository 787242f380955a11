#pragma once
// A folder the user declares sensitive: what it holds and how closely it is watched. The
// raw values are shared byte for byte with the daemon through "sensitive-zones.json".
#include <optional>
#include <string>

#include "Shared/Core/Hashing.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Models/UUID.hpp"

namespace quorrin {

struct SensitiveZone {
    enum class Category { credentials, financial, medical, personal, work, codebase };
    enum class Monitoring { observe, alert, block };

    UUID id = UUID::random();  // lives in memory only
    std::string path;          // absolute, or beginning with "~" for the home folder
    std::string label;
    Category category = Category::personal;
    Monitoring monitoring = Monitoring::observe;
    std::optional<double> lastAccess;  // seconds since 1970

    bool operator==(const SensitiveZone&) const = default;
};

template <>
struct RawValues<SensitiveZone::Category> {
    using C = SensitiveZone::Category;
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<C, std::string_view>, 6> table{{
        {C::credentials, "Identifiants & clés"},
        {C::financial, "Fiscal & financier"},
        {C::medical, "Médical"},
        {C::personal, "Personnel"},
        {C::work, "Professionnel"},
        {C::codebase, "Code source"},
    }};
};

template <>
struct RawValues<SensitiveZone::Monitoring> {
    using M = SensitiveZone::Monitoring;
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<M, std::string_view>, 3> table{{
        {M::observe, "Observer"}, {M::alert, "Alerter"}, {M::block, "Bloquer"},
    }};
};

std::string_view icon(SensitiveZone::Category category);

}  // namespace quorrin

template <>
struct std::hash<quorrin::SensitiveZone> {
    std::size_t operator()(const quorrin::SensitiveZone& z) const {
        return quorrin::hashFields(z.id, z.path, z.label, z.category, z.monitoring, z.lastAccess);
    }
};
