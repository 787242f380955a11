#include "app/DesignSystem/Components/DSHeaders.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

QString lookedUp(const QString& key) { return QString::fromStdString(Localized::string(key.toStdString())); }

}  // namespace

DSHeaderParts::DSHeaderParts(QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing ? trailing : new QWidget()) {}

DSPageHeader::DSPageHeader(const QString& title, std::optional<QString> subtitle, QWidget* trailing, QWidget* parent)
    : DSHeaderParts(trailing, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto* column = new QVBoxLayout();
    column->setSpacing(7);
    QFont titleFont = DSTypography::pageTitle();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    title_ = new DSLabel(lookedUp(title), titleFont, DSColors::textPrimary(), this);
    accessibilityHeading(title_);
    column->addWidget(title_);
    if (subtitle) {
        subtitle_ = new DSLabel(lookedUp(*subtitle), dsSystemFont(13), DSColors::textSecondary(), this);
        subtitle_->setWordWrap(true);
        column->addWidget(subtitle_);
    }
    // The texts take the width the trailing control leaves; the control keeps its own size.
    row->addLayout(column, 1);
    row->addSpacing(16);  // the least room between the texts and the trailing control

    auto* trailingBox = new QVBoxLayout();
    trailingBox->setContentsMargins(0, 3, 0, 0);
    trailingBox->addWidget(trailing_, 0, Qt::AlignRight | Qt::AlignTop);
    row->addLayout(trailingBox, 0);
    // The texts' column fills the row's height (its height for its width, when the subtitle
    // wraps), its texts at the top; an alignment would hold it to its one-line height.
    column->addStretch(1);
    row->setAlignment(trailingBox, Qt::AlignTop);
}

DSSectionHeader::DSSectionHeader(const QString& title, std::optional<QString> subtitle, QWidget* trailing,
                                 QWidget* parent)
    : DSHeaderParts(trailing, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    title_ = new DSLabel(lookedUp(title), DSTypography::heading(), DSColors::textPrimary(), this);
    accessibilityHeading(title_);
    column->addWidget(title_);
    if (subtitle) {
        subtitle_ = new DSLabel(lookedUp(*subtitle), DSTypography::caption(), DSColors::textSecondary(), this);
        subtitle_->setWordWrap(true);
        column->addWidget(subtitle_);
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    row->addWidget(trailing_, 0, Qt::AlignTop | Qt::AlignRight);
}

}  // namespace quorrin
