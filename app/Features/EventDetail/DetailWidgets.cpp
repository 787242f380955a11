/*
 * Builds the labels, rows, buttons and tiles that detail panes are assembled from. The divider and
 * the elided label paint themselves, while the other pieces combine and style existing
 * design-system widgets. Titles and labels arrive as keys to be looked up, whereas paths and fact
 * values are shown as given. New widgets receive the caller's parent, and detailSection() instead
 * installs a layout on a widget the caller already has.
 */
#include "app/Features/EventDetail/DetailWidgets.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/FlowLayout.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"

namespace quorrin {

DetailDivider::DetailDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The line is decoration, so assistive technologies have nothing to announce for it.
    accessibilityHidden(this);
}

void DetailDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is resolved at each paint and not stored, so a repaint picks up a changed result.
    painter.fillRect(rect(), DSColors::border().resolve(this));
}

DetailElidedLabel::DetailElidedLabel(const QString& text, const QFont& font, DSColor color, Qt::TextElideMode mode,
                                     QWidget* parent)
    : QWidget(parent), text_(text), color_(std::move(color)), mode_(mode) {
    setFont(font);
    setAccessibleName(text);
    // Ignored makes layouts disregard the width hint, so a long text cannot push the pane wider;
    // the label takes the width it is given and shortens its text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Computed afresh from the current width, so a resize leaves no cached text to update.
QString DetailElidedLabel::shownText() const { return fontMetrics().elidedText(text_, mode_, width()); }

QSize DetailElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize DetailElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")), fontMetrics().height()}; }

void DetailElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_.resolve(this));
    // This must be the font that shownText() measured with, or the shortened text could overrun
    // the rectangle.
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

DSLabel* detailEyebrow(const QString& key, QWidget* parent) {
    QFont font = dsSystemFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    // The font does the capitalising, so the label's own text keeps the case of its translation.
    font.setCapitalization(QFont::AllUppercase);
    return new DSLabel(localizedText(key.toStdString()), font, DSColors::accentContent(), parent);
}

DSLabel* detailTargetLabel(const QString& path, QWidget* parent) {
    auto* label = new DSLabel(path, DSTypography::mono(), DSColors::textSecondary(), parent);
    // Without plain text, a path holding something like "<b>" could be taken for markup and lose
    // characters on screen.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A path may contain no space to wrap at, so word wrap alone could not keep it within the
    // pane.
    label->setBreaksAnywhere(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

DSLabel* detailSectionTitle(const QString& key, QWidget* parent) {
    auto* title = new DSLabel(localizedText(key.toStdString()), dsSystemFont(13, QFont::DemiBold),
                              DSColors::textPrimary(), parent);
    accessibilityHeading(title);
    return title;
}

QVBoxLayout* detailSection(QWidget* section, const QString& titleKey) {
    // Constructing the layout on `section` installs it there, so the widget must not have a layout
    // yet.
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(detailSectionTitle(titleKey, section));
    return column;
}

DetailFact::DetailFact(const QString& labelKey, const QString& value, bool selectable, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new DSLabel(localizedText(labelKey.toStdString()), DSTypography::caption(), DSColors::textSecondary(), this);
    value_ = new DSLabel(value, DSTypography::bodyEmphasized(), DSColors::textPrimary(), this);
    // Values can come from event data, so any markup in them has to appear literally.
    value_->setTextFormat(Qt::PlainText);
    value_->setWordWrap(true);
    value_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    if (selectable) value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(label_, 0, Qt::AlignTop);
    row->addSpacing(12);
    // Stretch 1 against the label's 0 gives the value all the spare width, inside which it wraps
    // and aligns right.
    row->addWidget(value_, 1, Qt::AlignTop);
    // Label and value are read together.
    setAccessibleName(label_->text() + QStringLiteral(", ") + value);
}

DSBanner* detailUnattributedBanner(const QString& titleKey, QWidget* parent) {
    return new DSBanner(DSStatusKind::info, QStringLiteral("info.circle.fill"), localizedText(titleKey.toStdString()),
                        localizedText("L'observation seule ne permet pas d'établir sa cause."), nullptr, parent);
}

QPushButton* detailButton(const QString& key, std::optional<QString> icon, bool prominent, QWidget* parent) {
    // Only one branch of the conditional runs, so `icon` is moved from once.
    QPushButton* button = prominent ? prominentButton(key, std::move(icon), parent) : plainButton(key, std::move(icon), parent);
    // Set after creation so that it replaces whatever font the button maker chose.
    button->setFont(DSTypography::caption());
    return button;
}

QWidget* detailButtonRow(const std::vector<QWidget*>& items, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* flow = new FlowLayout(8, row);
    flow->setContentsMargins(0, 0, 0, 0);
    // The row shows the items in the order of the vector.
    for (QWidget* item : items) flow->addWidget(item);
    return row;
}

QWidget* detailSymbolTile(int side, const QString& symbol, const QFont& font, const DSColor& tint, QWidget* parent) {
    return new SymbolTile(side, 6, symbol, font, tint, 0.15, parent);
}

}  // namespace quorrin
