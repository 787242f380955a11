#pragma once
// Status badge: an optional symbol and a looked-up text in the kind's colour on a rounded
// chip of the kind's background colour. It keeps its ideal size (never truncates or wraps)
// and is read as its text.
#include <QWidget>

#include <optional>

#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

class DSStatusBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 4;
    static constexpr int kHorizontalPadding = 8;
    static constexpr int kVerticalPadding = 3;
    static constexpr double kCornerRadius = 6;

    DSStatusBadge(DSStatusKind kind, const QString& label, std::optional<QString> icon = std::nullopt,
                  bool onSelectedRow = false, QWidget* parent = nullptr);

    DSStatusKind kind() const { return kind_; }
    // The shown text (the label looked up in the current language).
    QString text() const { return text_; }
    const std::optional<QString>& icon() const { return icon_; }
    bool onSelectedRow() const { return onSelectedRow_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DSStatusKind kind_;
    QString text_;
    std::optional<QString> icon_;
    bool onSelectedRow_;
};

}  // namespace quorrin
