#pragma once
// One row of the inventory list: the app's symbol on a tile of its risk colour, its name
// with the running and hidden marks, its vendor and version, and its risk badge. Spoken as
// one element. Only the badge follows the selection.
#include <QWidget>

#include "app/Models/AIApp.hpp"

class QHBoxLayout;

namespace quorrin {

class DSDot;
class DSLabel;
class DSStatusBadge;
class DSSymbolView;
class SymbolTile;

class AIAppRow : public QWidget {
    Q_OBJECT
public:
    AIAppRow(const AIApp& app, bool isSelected, QWidget* parent = nullptr);

    const AIApp& app() const { return app_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);

    SymbolTile* iconTile() const { return tile_; }
    DSLabel* nameLabel() const { return name_; }
    // Nothing unless running.
    DSDot* runningDot() const { return dot_; }
    // Nothing unless hidden.
    DSSymbolView* hiddenMark() const { return hidden_; }
    DSLabel* vendorLabel() const { return vendor_; }
    DSStatusBadge* riskBadge() const { return badge_; }

private:
    void placeBadge();

    AIApp app_;
    bool isSelected_;
    QHBoxLayout* row_;
    SymbolTile* tile_;
    DSLabel* name_;
    DSDot* dot_ = nullptr;
    DSSymbolView* hidden_ = nullptr;
    DSLabel* vendor_;
    DSStatusBadge* badge_ = nullptr;
};

}  // namespace quorrin
