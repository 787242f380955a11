#pragma once
// Pieces shared by the dashboard, inventory and reports screens: the scrolling page frame,
// the outlined "Actualiser" button whose symbol turns into a spinner while the state loads,
// and a small indeterminate spinner.
#include <QPushButton>

class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quorrin {

class DSSymbolView;

// A small indeterminate progress indicator.
QProgressBar* smallSpinner(QWidget* parent = nullptr);

// The frame of a scrolling screen: the canvas background, the window title, a vertical
// scroll area (indicators shown) and a column at most `maximumWidth` wide, centred, padded
// by 28, whose stack (spacing `spacing`) is returned. The scroll area comes back through
// `scroll` when asked.
QVBoxLayout* scrollScreenPage(QWidget* screen, const QString& titleKey, int maximumWidth, int spacing,
                              QScrollArea** scroll = nullptr);

class RefreshButton : public QPushButton {
    Q_OBJECT
public:
    explicit RefreshButton(QWidget* parent = nullptr);
    // While loading: the spinner instead of the symbol, and the button disabled.
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    bool showsSpinner() const;

    QSize sizeHint() const override;

private:
    bool loading_ = false;
    QStackedWidget* icon_;
};

}  // namespace quorrin
