#pragma once
// The "Zones sensibles" screen: header with "Ajouter une zone", four counters, the zones
// grouped by category in a single-selection list and, beside it, the selected zone's detail
// or an invitation to select one. It reads the zones from the app-wide state and redraws
// whenever the state changes.
#include <QWidget>

#include "app/Features/Dashboard/ServiceAbsence.hpp"

#include <optional>
#include <set>
#include <vector>

#include "app/Models/SensitiveZone.hpp"

class QHBoxLayout;
class QVBoxLayout;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace quorrin {

class AddSensitiveZoneSheet;
class AppState;
class DetailColumn;
class DSMetricTile;
class SensitiveZoneDetail;
class SensitiveZoneRow;

class SensitiveZonesView : public QWidget {
    Q_OBJECT
public:
    explicit SensitiveZonesView(AppState& state, QWidget* parent = nullptr);

    const std::optional<UUID>& selectedZoneID() const { return selectedZoneID_; }
    bool showAddSheet() const { return addSheet_ != nullptr; }

    // Selecting a row and pressing the header button, as the user does.
    void select(const UUID& id);
    void openAddSheet();

    QPushButton* addButton() const { return add_; }
    // "Zones suivies", "Niveau Bloquer", "Alertes", "Observation".
    const std::vector<DSMetricTile*>& counters() const { return tiles_; }
    QListWidget* list() const { return list_; }
    // The section headers' texts, in list order.
    std::vector<QString> sectionTitles() const;
    // The built rows, in list order: the list builds only the rows near what it shows.
    std::vector<SensitiveZoneRow*> rows() const;
    SensitiveZoneDetail* detail() const { return detail_; }  // none while the empty detail is shown
    QWidget* emptyDetail() const;
    AddSensitiveZoneSheet* addSheet() const { return addSheet_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildList();
    // Builds the rows near what the list shows and drops those far from it.
    void fillRows();
    SensitiveZoneRow* makeRow(QListWidgetItem* item, const SensitiveZone& zone);
    void refreshDetail();
    void onCurrentItemChanged(QListWidgetItem* item);

    AppState& state_;
    std::optional<UUID> selectedZoneID_;
    QPushButton* add_ = nullptr;
    std::vector<DSMetricTile*> tiles_;
    QHBoxLayout* counterRow_ = nullptr;
    QString blockNote_;
    // The zones are watched while a service answers, only declared otherwise.
    bool observing_ = true;
    QVBoxLayout* bannerColumn_ = nullptr;
    QWidget* absenceBanner_ = nullptr;
    std::optional<std::optional<ServiceAbsence>> shownAbsence_;
    std::optional<QString> alertNote_;
    // The zones at "Alerter" that no rule makes alert, as their rows show them.
    std::set<UUID> withoutRule_;
    QListWidget* list_ = nullptr;
    std::vector<SensitiveZone> shownZones_;  // the list the rows were built from
    // The zone of each item of the list, in list order; none for a section header.
    std::vector<std::optional<SensitiveZone>> itemZones_;
    int rowHeight_ = 0;  // the height of the first row built since the list was last rebuilt
    DetailColumn* detailColumn_ = nullptr;
    SensitiveZoneDetail* detail_ = nullptr;
    AddSensitiveZoneSheet* addSheet_ = nullptr;
};

}  // namespace quorrin
