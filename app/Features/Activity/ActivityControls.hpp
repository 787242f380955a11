#pragma once
// The small controls of the activity screen, each a self-drawn button: the segments of the
// scope and period pickers, the filter button with its count badge, the app and kind chips,
// the severity chips and the symbol-only buttons (clear the search, open a run).
#include <QAbstractButton>

#include <optional>

#include "app/DesignSystem/DSColors.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

// One segment of a picker: the selected one stands out on a surface with a faint shadow.
// Its text is shown as given (the caller looks it up). Checkable: checked while selected.
class ActivitySegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;
    // 10, not the 12 a roomier window allows: at the smallest window the scopes and the
    // search fit beside the page's usual padding without narrowing the sidebar.
    static constexpr int kHorizontalPadding = 10;

    ActivitySegmentButton(const QString& title, bool selected, QWidget* parent = nullptr);
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    void setTitle(const QString& title);
    QFont titleFont() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}  // the owner decides the selection
};

// A row of segments on a muted rounded background.
class ActivitySegmentGroup : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySegmentGroup(QWidget* parent = nullptr);
    void addSegment(ActivitySegmentButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "Filtres" with the filter symbol, outlined or filled, and the active count in a badge.
class ActivityFilterButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ActivityFilterButton(QWidget* parent = nullptr);
    // Zero: no filter applies (outlined symbol, secondary tint, no badge).
    void setActiveCount(std::size_t count);
    std::size_t activeCount() const { return count_; }
    QString symbolName() const;
    QString badgeText() const;
    const DSColor& tint() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::size_t count_ = 0;
};

// An app or kind chip: a capsule, accent when selected.
class ActivityChip : public QAbstractButton {
    Q_OBJECT
public:
    ActivityChip(const QString& label, std::optional<QString> icon, bool selected, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    const std::optional<QString>& icon() const { return icon_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> icon_;
    bool selected_;
};

// A severity chip: a dot of the severity colour and a label, tinted when selected.
class ActivitySeverityChip : public QAbstractButton {
    Q_OBJECT
public:
    ActivitySeverityChip(DSStatusKind kind, const QString& label, bool selected, QWidget* parent = nullptr);
    DSStatusKind kind() const { return kind_; }
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DSStatusKind kind_;
    bool selected_;
};

// A symbol alone, drawn in a design-system colour.
class ActivitySymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    ActivitySymbolButton(const QString& symbol, const QFont& font, DSColor color, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    DSColor color_;
};

// A text button drawn as a link or a plain label in a given font and colour.
class ActivityTextButton : public QAbstractButton {
    Q_OBJECT
public:
    ActivityTextButton(const QString& title, const QFont& font, DSColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DSColor color_;
};

}  // namespace quorrin
