#pragma once
// An on/off switch: a check box (same signals, same accessibility role) drawn as a track
// with a sliding knob, in the accent colour when on. Any text is drawn after the track.
#include <QCheckBox>

namespace quorrin {

class DSSwitch : public QCheckBox {
    Q_OBJECT
public:
    static constexpr int kTrackWidth = 34;
    static constexpr int kTrackHeight = 20;

    explicit DSSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace quorrin
