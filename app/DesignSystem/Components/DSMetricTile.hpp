#pragma once
// Metric tile: a round icon badge, a key figure in large type (or a pulsing skeleton while
// it is computed), its label and an optional note, on a card whose colours follow `kind`
// (the neutral kind takes the accent colours; a zero is never drawn as an alarm). Fills the space offered, never lower than 108.
#include <QWidget>

#include <optional>

#include "app/DesignSystem/DSColors.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

class DSLabel;
class DSSkeletonBar;

class DSMetricTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 108;
    static constexpr int kBadgeSize = 44;
    static constexpr double kCornerRadius = 14;
    static constexpr double kMinimumValueScale = 0.7;

    DSMetricTile(const QString& title, const QString& value, const QString& icon,
                 DSStatusKind kind = DSStatusKind::neutral, std::optional<QString> note = std::nullopt,
                 bool isLoading = false, QWidget* parent = nullptr);

    // The kind a tile is drawn in: a zero is never an alarm, so a critical or warning tile
    // showing "0" takes the calm neutral colours.
    static DSStatusKind shownKind(DSStatusKind kind, const QString& value);
    static const DSColor& tone(DSStatusKind kind);
    static const DSColor& toneBackground(DSStatusKind kind);

    DSStatusKind kind() const { return kind_; }
    bool isLoading() const { return isLoading_; }
    void setLoading(bool loading);
    void setValue(const QString& value);

    DSLabel* valueLabel() const { return value_; }
    DSSkeletonBar* skeleton() const { return skeleton_; }
    DSLabel* titleLabel() const { return title_; }
    DSLabel* noteLabel() const { return note_; }
    QWidget* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshAccessibility();
    DSStatusKind kind_;       // as drawn
    DSStatusKind askedKind_;  // as asked for
    bool isLoading_;
    QString titleKey_;
    QWidget* badge_;
    QWidget* skeletonBox_;
    DSSkeletonBar* skeleton_;
    DSLabel* value_;
    DSLabel* title_;
    DSLabel* note_ = nullptr;
};

}  // namespace quorrin
