#pragma once
// Severity mark: stamps the kind's symbol on the lower trailing corner of a view (critical
// and warning only) and makes the whole one element announced "Gravité : <kind>".
#include <QWidget>

#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

class DSSeverityMarked : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBadgeDiameter = 12;
    static constexpr int kOffset = 4;

    DSSeverityMarked(QWidget* content, DSStatusKind kind, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    DSStatusKind kind() const { return kind_; }
    bool hasStamp() const;
    // Where the stamp's circle is drawn, in this widget's coordinates (empty without stamp).
    QRect stampRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    DSStatusKind kind_;
};

// Reparents `content` into a new DSSeverityMarked and returns it. The stamp sits 4 points
// beyond the content's corner, so the result is 4 points wider and taller than the content.
DSSeverityMarked* severityMark(QWidget* content, DSStatusKind kind);

}  // namespace quorrin
