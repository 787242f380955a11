/*
 * Models one privacy grant as a plain value whose equality and hash cover the same fields, so it
 * can be kept in hashed containers. A table ties each service to a French raw string, and two
 * functions give a service's symbol and its risk when an AI app holds it.
 */
#pragma once
// One privacy permission (TCC grant) held by an app.
#include <optional>

#include "Shared/Core/Hashing.hpp"
#include "app/Models/AIAppEnums.hpp"
#include "app/Models/UUID.hpp"

namespace quorrin {

struct TCCPermission {
    enum class Service {
        fullDiskAccess, automation, accessibility, screenRecording, inputMonitoring, camera, microphone,
        contacts, calendar, reminders, photos, desktopFolder, documentsFolder, downloadsFolder
    };

    // The record mapper draws a random one for each permission, so the same grant mapped twice
    // compares unequal.
    UUID id;
    Service service = Service::fullDiskAccess;
    // The mapper keeps entries that were not granted, so the presence of a permission in a list
    // does not mean access.
    bool granted = false;
    std::optional<double> grantedAt;  // seconds since 1970

    bool operator==(const TCCPermission&) const = default;
};

template <>
struct RawValues<TCCPermission::Service> {
    using S = TCCPermission::Service;
    static constexpr bool listed = true;
    // A new service needs a row here and a larger array size.
    static constexpr std::array<std::pair<S, std::string_view>, 14> table{{
        {S::fullDiskAccess, "Accès complet au disque"},
        {S::automation, "Automatisation"},
        {S::accessibility, "Accessibilité"},
        {S::screenRecording, "Enregistrement de l'écran"},
        {S::inputMonitoring, "Surveillance de la saisie"},
        {S::camera, "Caméra"},
        {S::microphone, "Microphone"},
        {S::contacts, "Contacts"},
        {S::calendar, "Calendrier"},
        {S::reminders, "Rappels"},
        {S::photos, "Photos"},
        {S::desktopFolder, "Bureau"},
        {S::documentsFolder, "Documents"},
        {S::downloadsFolder, "Téléchargements"},
    }};
};

std::string_view icon(TCCPermission::Service service);
AIAppRiskLevel riskWhenGrantedToAI(TCCPermission::Service service);

}  // namespace quorrin

template <>
struct std::hash<quorrin::TCCPermission> {
    // A field added to the struct joins the equality by itself but has to be added here by hand.
    std::size_t operator()(const quorrin::TCCPermission& p) const {
        return quorrin::hashFields(p.id, p.service, p.granted, p.grantedAt);
    }
};
