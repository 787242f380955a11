#pragma once
// One zone in the zones list: the category symbol on a tile coloured by the monitoring
// level, the label and the path (one line, shortened in the middle), and the level badge.
// Read as one element: label, path and "Niveau : <level>".
#include <QWidget>

#include "app/DesignSystem/DSColors.hpp"
#include "app/Models/SensitiveZone.hpp"

namespace quorrin {

class DSLabel;
class DSStatusBadge;
class SymbolTile;

// A one-line text in a design-system colour, shortened in the middle when too long.
class MiddleElidedText : public QWidget {
    Q_OBJECT
public:
    MiddleElidedText(const QString& text, const QFont& font, DSColor color, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    // The text as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    DSColor color_;
};

class SensitiveZoneRow : public QWidget {
    Q_OBJECT
public:
    // `withoutRule`: the zone is at "Alerter" and no rule makes its changes give alerts; the
    // badge says so.
    SensitiveZoneRow(const SensitiveZone& zone, bool isSelected, bool withoutRule = false, QWidget* parent = nullptr);

    const SensitiveZone& zone() const { return zone_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);

    SymbolTile* tile() const { return tile_; }
    DSLabel* labelText() const { return label_; }
    MiddleElidedText* pathText() const { return path_; }
    DSStatusBadge* badge() const { return badge_; }

private:
    void placeBadge();

    SensitiveZone zone_;
    bool isSelected_;
    bool withoutRule_;
    SymbolTile* tile_ = nullptr;
    DSLabel* label_ = nullptr;
    MiddleElidedText* path_ = nullptr;
    DSStatusBadge* badge_ = nullptr;
};

}  // namespace quorrin
