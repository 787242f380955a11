/*
 * Turns a typed or chosen folder and its label into a zone. canSave tests the same trimmed texts
 * that makeZone stores, while makeZone checks nothing itself.
 */
#include "app/Features/SensitiveZones/AddSensitiveZoneForm.hpp"

#include "Shared/Core/TextServices.hpp"

namespace quorrin {

bool AddSensitiveZoneForm::canSave() const {
    return !TextServices::trimmingWhitespace(label).empty() && !TextServices::trimmingWhitespace(path).empty();
}

void AddSensitiveZoneForm::applyChosenFolder(std::string_view chosenPath, std::string_view home) {
    path = shownPath(chosenPath, home);
    // Taken from the full path, since the home folder's shown path is only "~".
    if (TextServices::trimmingWhitespace(label).empty()) label = TextServices::lastPathComponent(chosenPath);
}

SensitiveZone AddSensitiveZoneForm::makeZone() const {
    SensitiveZone zone;
    zone.id = UUID::random();
    zone.path = TextServices::trimmingWhitespace(path);
    zone.label = TextServices::trimmingWhitespace(label);
    zone.category = category;
    zone.monitoring = monitoring;
    zone.lastAccess = std::nullopt;
    return zone;
}

std::string AddSensitiveZoneForm::shownPath(std::string_view path, std::string_view home) {
    if (TextServices::canonicallyEqual(path, home)) return "~";
    std::string prefix(home);
    // The closing slash keeps the match on whole folder names: with home /home/a, /home/a/x
    // becomes ~/x, but /home/ab stays unchanged.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (auto length = TextServices::prefixLength(path, prefix)) return "~/" + std::string(path.substr(*length));
    return std::string(path);
}

}  // namespace quorrin
