#pragma once
// One row of the inventory list: the app's symbol on a tile of its risk colour, its name
// with the running, hidden and incomplete-reading marks, what is true of it here (running,
// installed, configuration found; an extension's browsers and profiles) with its vendor and
// version, and its risk badge. Spoken as one element. Only the badge follows the selection.
#include <QWidget>
#include <vector>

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
    // `incompleteReading`: a source that may hide or shorten this item was not read whole.
    AIAppRow(const AIApp& app, bool isSelected, QWidget* parent = nullptr, bool incompleteReading = false);

    const AIApp& app() const { return app_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);

    SymbolTile* iconTile() const { return tile_; }
    DSLabel* nameLabel() const { return name_; }
    // Nothing unless running.
    DSDot* runningDot() const { return dot_; }
    // Nothing unless hidden.
    DSSymbolView* hiddenMark() const { return hidden_; }
    // Nothing unless its reading was incomplete.
    DSSymbolView* incompleteMark() const { return incomplete_; }
    // The first line below the name, and every one (an extension in several browsers has a
    // line for each).
    DSLabel* vendorLabel() const { return vendor_; }
    const std::vector<DSLabel*>& detailLines() const { return detailLines_; }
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
    DSSymbolView* incomplete_ = nullptr;
    DSLabel* vendor_ = nullptr;
    std::vector<DSLabel*> detailLines_;
    DSStatusBadge* badge_ = nullptr;
};

}  // namespace quorrin
