#pragma once
// The controls the settings pages put at the right end of their rows: a switch with a
// hidden label, a pop-up menu of a fixed width, a small button, and a small button that
// shows a spinner before its title while its operation runs.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QProgressBar;
class QPushButton;

namespace quorrin {

QCheckBox* settingsSwitch(QWidget* parent = nullptr);
QComboBox* settingsMenu(int width, QWidget* parent = nullptr);
// A small button titled with the translation of `key`.
QPushButton* settingsButton(const char* key, QWidget* parent = nullptr);
// Sets a value without reporting it as the user's change.
void setSilently(QCheckBox* box, bool checked);
void setSilently(QComboBox* menu, int index);

// A place in a row whose one child is replaced as a whole (badges and dots are immutable).
class WidgetSlot : public QWidget {
    Q_OBJECT
public:
    explicit WidgetSlot(QWidget* parent = nullptr);
    // Replaces the child (null: empty).
    void set(QWidget* child);
    QWidget* child() const { return child_; }

private:
    QWidget* child_ = nullptr;
};

class ProgressButton : public QWidget {
    Q_OBJECT
public:
    explicit ProgressButton(QWidget* parent = nullptr);
    // Busy: the spinner shows, the title is `busyKey`, the button is disabled.
    void setProgress(bool busy, const char* idleKey, const char* busyKey);
    QPushButton* button() const { return button_; }
    QProgressBar* spinner() const { return spinner_; }

private:
    QPushButton* button_;
    QProgressBar* spinner_;
};

}  // namespace quorrin
