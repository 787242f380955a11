#pragma once
// The selected zone in the detail column: a header card (tile in the colour of the chosen
// level, label, path that can be selected and copied, category badge), the monitoring card
// whose picker applies each new level to the app-wide zones at once, the statistics card
// (last change observed in the zone, category) and the danger card that removes the zone.
#include <QScrollArea>

#include <optional>
#include <string>

#include "app/Models/SensitiveZone.hpp"
#include "app/Base/DSStatusKind.hpp"

class QPushButton;

namespace quorrin {

class AppState;
class DSLabel;
class DSStatusBadge;
class SegmentedPicker;
class SymbolTile;

class SensitiveZoneDetail : public QScrollArea {
    Q_OBJECT
public:
    SensitiveZoneDetail(AppState& state, const SensitiveZone& zone, QWidget* parent = nullptr);

    const SensitiveZone& zone() const { return zone_; }
    SensitiveZone::Monitoring monitoringDraft() const { return draft_; }
    DSStatusKind monitoringKind() const;
    // Shows the zone as it now stands, with the state's current Protection health, events
    // and alerts (the screen calls it at each change of the state). Another zone starts afresh: its own level in the
    // picker, scrolled to the top.
    void setZone(const SensitiveZone& zone);
    // Choosing a level in the picker, as the user does.
    void chooseLevel(SensitiveZone::Monitoring level);

    SymbolTile* headerTile() const { return tile_; }
    DSLabel* labelText() const { return label_; }
    DSLabel* pathText() const { return path_; }
    DSStatusBadge* categoryBadge() const { return categoryBadge_; }
    SegmentedPicker* levelPicker() const { return picker_; }
    DSLabel* helpText() const { return help_; }
    DSLabel* lastChangeText() const { return lastChange_; }
    DSLabel* categoryText() const { return category_; }
    QPushButton* deleteButton() const { return delete_; }

private:
    void refresh();

    AppState& state_;
    SensitiveZone zone_;
    SensitiveZone::Monitoring draft_;
    SymbolTile* tile_ = nullptr;
    DSLabel* label_ = nullptr;
    DSLabel* path_ = nullptr;
    DSStatusBadge* categoryBadge_ = nullptr;
    SegmentedPicker* picker_ = nullptr;
    DSLabel* help_ = nullptr;
    // Why the last chosen level was not saved.
    std::optional<std::string> failure_;
    DSLabel* lastChange_ = nullptr;
    DSLabel* category_ = nullptr;
    QPushButton* delete_ = nullptr;
};

}  // namespace quorrin
