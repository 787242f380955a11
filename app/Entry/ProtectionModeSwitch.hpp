#pragma once
// The toolbar's two-segment switch between Observation and Protection mode, and the
// read-only pill of the monitoring service (synchronising, running, stopped, connecting,
// failing, or demonstration data). Both share one capsule look.
#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "app/Models/ProtectionMode.hpp"
#include "app/Services/DaemonStatus.hpp"

namespace quorrin {

class AppState;
class DSLabel;
class MotionSafeAnimation;

// One segment of the switch: the mode's symbol and title on a capsule that is filled,
// shadowed and outlined while the segment is selected.
class ProtectionModeSegment : public QAbstractButton {
    Q_OBJECT
public:
    ProtectionModeSegment(ProtectionMode mode, bool selected, QWidget* parent = nullptr);
    ProtectionMode mode() const { return mode_; }
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    // 0 for the flat look, 1 for the selected look; in between while animating.
    double selectionAmount() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    ProtectionMode mode_;
    MotionSafeAnimation* look_;
};

class ProtectionModeSwitch : public QWidget {
    Q_OBJECT
public:
    // A two-way binding to the mode.
    struct Binding {
        std::function<ProtectionMode()> get;
        std::function<void(ProtectionMode)> set;
    };

    ProtectionModeSwitch(Binding mode, std::optional<std::string> status, QWidget* parent = nullptr);

    // The explanation shown on the selected segment, already in the user's language.
    void setStatus(std::optional<std::string> status);
    const std::optional<std::string>& status() const { return status_; }
    // Reads the bound mode again and redraws.
    void refresh();
    ProtectionModeSegment* segment(ProtectionMode mode) const;

    // The segment's tooltip: the status on the selected segment when there is one, else the
    // mode's description.
    static std::string tooltip(ProtectionMode mode, bool selected, const std::optional<std::string>& status);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Binding mode_;
    std::optional<std::string> status_;
    ProtectionModeSegment* observation_;
    ProtectionModeSegment* protection_;
};

// A small indeterminate progress indicator.
class MiniSpinner : public QWidget {
    Q_OBJECT
public:
    explicit MiniSpinner(int side, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int side_;
    int timer_ = 0;
    int step_ = 0;
};

class DaemonStatusPill : public QWidget {
    Q_OBJECT
public:
    explicit DaemonStatusPill(AppState& state, QWidget* parent = nullptr);

    // The pill's text and tooltip (French keys): synchronising while loading, else by status.
    static std::string label(bool isLoading, DaemonStatus status);
    static std::string helpText(bool isLoading, DaemonStatus status);

    QString labelText() const;
    bool showsSpinner() const;
    // The status dot, absent while loading.
    QWidget* dot() const { return dot_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& state_;
    MiniSpinner* spinner_;
    QWidget* dot_ = nullptr;
    DSLabel* label_;
    std::optional<std::tuple<bool, DaemonStatus, bool, bool>> shown_;
    void refresh();
};

}  // namespace quorrin
