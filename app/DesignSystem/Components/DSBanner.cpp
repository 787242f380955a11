/*
 * Builds a tinted message strip from an icon, one rich-text label and an action. The constructor
 * translates the title and message, then composes them twice with the same template: as plain text
 * for accessibility and as HTML for the label. Painting draws only the face and border behind
 * these child widgets.
 */
#include "app/DesignSystem/Components/DSBanner.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

DSBanner::DSBanner(DSStatusKind kind, std::optional<QString> icon, const QString& title,
                   std::optional<QString> message, QWidget* action, QWidget* parent)
    : QWidget(parent), kind_(kind), action_(action ? action : new QWidget()) {
    const std::string titleText = Localized::string(title.toStdString());
    const std::string messageText = message ? Localized::string(message->toStdString()) : std::string();
    const std::string run = Localized::format("%@ %@", {titleText, messageText});
    plainText_ = QString::fromStdString(run);
    // Escaping comes after translation and before the tags are added, so a title or message
    // holding angle brackets or ampersands shows them literally. Line breaks are replaced after
    // the escaping, or their tags would be escaped too.
    const std::string html = Localized::format(
        "%@ %@", {"<span style=\"font-weight:600\">" + QString::fromStdString(titleText).toHtmlEscaped().toStdString() +
                      "</span>",
                  // The message's own lines stay lines.
                  QString::fromStdString(messageText).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")).toStdString()});

    const QString symbol = icon ? *icon : glyphName(kind);
    icon_ = new DSSymbolView(symbol, DSIcon::large(), color(kind), this);
    text_ = new DSLabel(QString::fromStdString(html), dsSystemFont(13), color(kind), this);
    text_->setTextFormat(Qt::RichText);
    text_->setWordWrap(true);
    QSizePolicy textPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets the layout ask for the label's height at its actual width, so wrapped lines make the
    // banner taller instead of being cut.
    textPolicy.setHeightForWidth(true);
    text_->setSizePolicy(textPolicy);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 13, 16, 13);
    row->setSpacing(12);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(text_);
    // The stretch of 1 gives the text the width left by the icon and the action.
    row->addLayout(column, 1);
    row->addSpacing(0);  // the spacer's minimum of 12 is the row spacing around it
    row->addWidget(action_, 0, Qt::AlignTop);

    accessibilityRow(this, plainText_);
    // The face colours are resolved at each paint, so a repaint is enough to follow a change of
    // appearance.
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DSBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintDSRoundedFace(p, QRectF(rect()), kCornerRadius, background(kind_).resolve(this),
                       color(kind_).tinted(0.28).resolve(this));
}

}  // namespace quorrin
