#pragma once
// Small widgets shared by the rules and zones screens and their sheets: a segmented picker,
// a rounded box filled with a design-system colour, symbol icons for buttons and pickers,
// and the title row and captions of the creation sheets.
#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "app/DesignSystem/DSColors.hpp"

class QButtonGroup;
class QDialog;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorrin {

class DSLabel;

// A symbol drawn at `font`'s size in `color`, as a button or menu icon.
QIcon dsSymbolIcon(const QString& name, const QFont& font, const DSColor& color);

// One choice among a few segments, each a text with an optional symbol. Only the user's
// choices are reported (`activated`); setCurrentIndex changes the selection silently.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString text;  // shown as given
        std::optional<QString> icon;
    };

    explicit SegmentedPicker(const std::vector<Segment>& segments, QWidget* parent = nullptr);

    int count() const { return static_cast<int>(buttons_.size()); }
    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    QAbstractButton* segment(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
    // The colour segment `index` writes its text in, as it is now (chosen or not).
    QColor segmentInk(int index) const;

signals:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QAbstractButton*> buttons_;
    QButtonGroup* group_;
    int current_ = -1;
};

// A rounded rectangle (continuous corners approximated) filled with `fill` and, optionally,
// stroked inside its bounds; children lie on top.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(std::optional<DSColor> fill, double radius, QWidget* parent = nullptr);

    void setFill(std::optional<DSColor> fill);
    void setStroke(std::optional<DSColor> color, double width);
    const std::optional<DSColor>& fill() const { return fill_; }
    const std::optional<DSColor>& stroke() const { return stroke_; }
    double strokeWidth() const { return strokeWidth_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<DSColor> fill_;
    std::optional<DSColor> stroke_;
    double strokeWidth_ = 0;
    double radius_;
};

// A square tile of `side` points on a rounded box, holding a symbol centred.
class SymbolTile : public RoundedBox {
    Q_OBJECT
public:
    SymbolTile(int side, double radius, const QString& symbol, const QFont& font, const DSColor& tint,
               double fillOpacity, QWidget* parent = nullptr);
    // The tile's colour: the symbol in `tint`, the box in `tint` at the fill opacity.
    void setTint(const DSColor& tint);
    const QString& symbol() const { return symbol_; }

private:
    class DSSymbolView* view_;
    QString symbol_;
    double fillOpacity_;
};

// The detail column of a list screen: 10 points of leading padding, then a surface with a
// 1-point border (at least 340 wide) showing either a detail or the empty invitation.
class DetailColumn : public QWidget {
    Q_OBJECT
public:
    DetailColumn(const QString& emptyIcon, const QString& emptyTitleKey, const QString& emptyCaptionKey,
                 QWidget* parent = nullptr);
    QWidget* surface() const { return surface_; }
    QWidget* emptyView() const { return empty_; }
    QWidget* detail() const { return detail_; }
    // Shows `detail` (parented to the surface) in place of the current one.
    void showDetail(QWidget* detail);
    // Disposes of the detail, if any, and shows the invitation to select, while the list
    // beside has something to select.
    void showEmpty(bool somethingToSelect = true);

private:
    RoundedBox* surface_;
    QVBoxLayout* layout_;
    QWidget* empty_;
    QWidget* detail_ = nullptr;
};

// Caption of a sheet's field: caption emphasised type, secondary text colour, looked up.
DSLabel* sheetCaption(const QString& key, QWidget* parent = nullptr);

// The title row of a creation sheet: the looked-up title, free space and the close button
// ("xmark.circle.fill", spoken "Fermer", at least 24 points to hit). Returns the row; the
// close button is given back through `closeButton`.
QWidget* sheetTitleRow(const QString& titleKey, QToolButton** closeButton, QWidget* parent = nullptr);

// Buttons of the sheets and details. The prominent one is filled with the accent colour;
// the destructive one is drawn in the critical colour. None of them is a default button.
QPushButton* plainButton(const QString& key, std::optional<QString> icon = std::nullopt, QWidget* parent = nullptr);
QPushButton* prominentButton(const QString& key, std::optional<QString> icon = std::nullopt, QWidget* parent = nullptr);
QPushButton* destructiveButton(const QString& key, std::optional<QString> icon = std::nullopt,
                               QWidget* parent = nullptr);

// The looked-up text of a key, as a QString.
QString localizedText(std::string_view key);
// A UTF-8 text as a QString.
QString qText(std::string_view text);

// Takes a widget out of its layout at once and deletes it in a later turn of the event loop
// (one of its buttons may be the one whose signal led here).
void disposeWidget(QWidget* widget);

// The frame of a screen: the canvas background, the window title, and a page at most 1500
// points wide (centred when the screen is wider) padded by 28, whose vertical stack
// (spacing 18) is returned.
QVBoxLayout* screenPage(QWidget* screen, const QString& titleKey);
// The outlined header button with a symbol ("Nouvelle règle", "Ajouter une zone").
QPushButton* headerButton(const QString& key, const QString& icon, QWidget* parent);
// The invitation shown in a detail column while nothing is selected: a large light symbol,
// a heading and a caption, centred.
QWidget* emptyDetailView(const QString& icon, const QString& titleKey, const QString& captionKey, QWidget* parent);

// The content stack of a detail card: leading-aligned, spacing 12, no margins. The content
// takes the card's whole width.
QVBoxLayout* cardStack(QWidget* content);
// A statistics row of a detail card: the label (caption, secondary colour) in a column of
// `labelWidth` points, then the value (body, primary colour); both wrap. Returns both.
std::pair<DSLabel*, DSLabel*> metaRow(QVBoxLayout* column, const QString& label, int labelWidth,
                                      const QString& value, QWidget* parent);

// The frame of a creation sheet of fixed width, padded by 24, its parts 16 apart: the title
// row (its close button rejects the sheet) and a form stack (spacing 12), which is returned.
QVBoxLayout* beginSheet(QDialog* sheet, int width, const QString& titleKey, QToolButton** closeButton);
// The caption of a text field added to a sheet's form, and the field, which the caller places.
QLineEdit* sheetTextField(QVBoxLayout* form, const QString& captionKey, const QString& placeholderKey,
                          QWidget* parent);
// Opens `sheet` modal to its window; when it closes, `onClosed` runs and the sheet is
// disposed of.
void presentSheet(QDialog* sheet, std::function<void()> onClosed);
// The footer: free space, "Annuler" (rejects the sheet) and the prominent confirming button.
void finishSheet(QDialog* sheet, const QString& confirmKey, QPushButton** cancel, QPushButton** confirm);

}  // namespace quorrin
