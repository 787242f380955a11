#pragma once
// Pieces shared by the detail panes of events and alert groups: the upper-case eyebrow over
// a title, a section with its heading, a thin divider, a fact line (label, free space,
// value), a wrapping row of small buttons and a clickable card frame.
#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/DesignSystem/DSColors.hpp"

class QPushButton;
class QVBoxLayout;

namespace quorrin {

class DSBanner;
class DSLabel;

// A one-point horizontal line in the border colour.
class DetailDivider : public QWidget {
    Q_OBJECT
public:
    explicit DetailDivider(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One line of text shortened with an ellipsis where `mode` says (at the head, in the
// middle) when the width runs out; the full text stays its accessible name.
class DetailElidedLabel : public QWidget {
    Q_OBJECT
public:
    DetailElidedLabel(const QString& text, const QFont& font, DSColor color, Qt::TextElideMode mode,
                      QWidget* parent = nullptr);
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
    Qt::TextElideMode mode_;
};

// "ÉVÉNEMENT", "ALERTE": 11 points, semibold, upper case, letters 1 point apart, accent.
DSLabel* detailEyebrow(const QString& key, QWidget* parent = nullptr);
// A section title: 13 points, semibold, primary text colour, announced as a heading.
DSLabel* detailSectionTitle(const QString& key, QWidget* parent = nullptr);
// A target path under a detail header: monospaced, wrapped, selectable, shown as typed.
DSLabel* detailTargetLabel(const QString& path, QWidget* parent = nullptr);
// A leading-aligned column (spacing 10) holding the section's title; the caller adds the content.
QVBoxLayout* detailSection(QWidget* section, const QString& titleKey);

// One label/value line of "Faits observés". The label is looked up, the value shown as given.
class DetailFact : public QWidget {
    Q_OBJECT
public:
    DetailFact(const QString& labelKey, const QString& value, bool selectable, QWidget* parent = nullptr);
    DSLabel* label() const { return label_; }
    DSLabel* value() const { return value_; }

private:
    DSLabel* label_;
    DSLabel* value_;
};

// The information banner under the facts of something no AI app caused; `titleKey` names
// what is not attributed.
DSBanner* detailUnattributedBanner(const QString& titleKey, QWidget* parent = nullptr);

// A small push button with a symbol, looked-up title; `prominent` fills it with the accent.
QPushButton* detailButton(const QString& key, std::optional<QString> icon, bool prominent, QWidget* parent = nullptr);
// A wrapping row (spacing 8) of the given widgets.
QWidget* detailButtonRow(const std::vector<QWidget*>& items, QWidget* parent = nullptr);

// A rounded tile (radius 6) of `side` points filled with `tint` at 15 %, the symbol centred
// in `tint`.
QWidget* detailSymbolTile(int side, const QString& symbol, const QFont& font, const DSColor& tint,
                          QWidget* parent = nullptr);

}  // namespace quorrin
