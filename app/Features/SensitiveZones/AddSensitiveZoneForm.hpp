#pragma once
// The form of the new-zone sheet, without its widgets: its fields, when "Ajouter" is
// possible, the tilde form of a chosen folder and the zone "Ajouter" makes.
#include <optional>
#include <string>
#include <string_view>

#include "app/Models/SensitiveZone.hpp"

namespace quorrin {

class AddSensitiveZoneForm {
public:
    std::string path;
    std::string label;
    SensitiveZone::Category category = SensitiveZone::Category::personal;
    SensitiveZone::Monitoring monitoring = SensitiveZone::Monitoring::alert;

    // A label and a path that are not only spaces and tabs; nothing else is checked.
    bool canSave() const;
    // A folder picked in the chooser: the path in tilde form; the folder's name as label
    // while no label is typed.
    void applyChosenFolder(std::string_view chosenPath, std::string_view home);
    // The zone "Ajouter" adds: new identifier, trimmed path and label, no last access.
    SensitiveZone makeZone() const;

    // "~" for the home folder itself, "~/rest" for a path inside it, else the path unchanged.
    static std::string shownPath(std::string_view path, std::string_view home);
};

}  // namespace quorrin
