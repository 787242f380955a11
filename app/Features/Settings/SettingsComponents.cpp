/*
 * Lays out the pieces of a settings page and keeps each row's control announced correctly.
 * Constructors look their texts up in the current language, while the setters of a row show what
 * they are given, so keys belong in the first and finished texts in the second. Content added to a
 * group moves into its card, and a row likewise adopts its trailing control. The control's
 * accessible texts are copied from the row's title, so a title must be changed through setTitle.
 */
#include "app/Features/Settings/SettingsComponents.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

QString settingsText(const char* key) { return QString::fromStdString(Localized::string(key)); }

namespace {
QString lookedUp(const QString& key) { return QString::fromStdString(Localized::string(key.toStdString())); }
}  // namespace

SettingsHeader::SettingsHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    title_ = new DSLabel(lookedUp(title), DSTypography::sectionTitle(), DSColors::textPrimary(), this);
    accessibilityHeading(title_);
    subtitle_ = new DSLabel(lookedUp(subtitle), DSTypography::caption(), DSColors::textSecondary(), this);
    subtitle_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addWidget(subtitle_);
}

SettingsGroup::SettingsGroup(const QString& title, std::optional<QString> footnote, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    title_ = new DSLabel(lookedUp(title).toUpper(), DSTypography::captionEmphasized(), DSColors::textSecondary(), this);
    QFont tracked = title_->font();
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title_->setFont(tracked);
    // The capitals are for the eye only. Assistive tools get the translation in its normal case,
    // since some spell out words in capitals.
    title_->setAccessibleName(lookedUp(title));
    accessibilityHeading(title_);
    layout->addWidget(title_);

    auto* box = new RoundedBox(DSColors::surface(), 14, this);
    box->setStroke(DSColors::border(), 1);
    card_ = box;
    cardLayout_ = new QVBoxLayout(card_);
    // No side margins here: rows bring their own 16 pixels, and a divider can run to the card's
    // right edge.
    cardLayout_->setContentsMargins(0, 4, 0, 4);
    cardLayout_->setSpacing(0);
    layout->addWidget(card_);

    // Without a footnote no label is made and footnoteLabel() returns null.
    if (footnote) {
        footnote_ = new DSLabel(lookedUp(*footnote), DSTypography::caption(), DSColors::textTertiary(), this);
        footnote_->setWordWrap(true);
        footnote_->setContentsMargins(0, 4, 0, 0);
        layout->addWidget(footnote_);
    }
}

// Adding to the layout makes the card the parent of the content, so a row created without a parent
// is owned from here on.
void SettingsGroup::add(QWidget* content) { cardLayout_->addWidget(content); }

// A missing control is replaced by an empty widget, so trailing_ is never null and the code below
// needs no check.
SettingsRow::SettingsRow(const QString& title, std::optional<QString> subtitle, std::optional<QString> icon,
                         QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing ? trailing : new QWidget) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(12);
    if (icon) {
        icon_ = new DSSymbolView(*icon, dsWeighted(DSIcon::small(), QFont::Medium), DSColors::textSecondary(), this);
        // The fixed width lines up the titles of successive rows whatever the width of their
        // symbols.
        icon_->setFixedWidth(22);
        layout->addWidget(icon_, 0, Qt::AlignVCenter);
    }
    auto* label = new QWidget(this);
    auto* labelLayout = new QVBoxLayout(label);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    labelLayout->setSpacing(1);
    title_ = new DSLabel(lookedUp(title), DSTypography::body(), DSColors::textPrimary(), label);
    title_->setWordWrap(true);
    labelLayout->addWidget(title_);
    if (subtitle) {
        subtitle_ = new DSLabel(lookedUp(*subtitle), DSTypography::caption(), DSColors::textSecondary(), label);
        subtitle_->setWordWrap(true);
        labelLayout->addWidget(subtitle_);
    }
    // Stretch 1 gives the texts all the spare width, which keeps the control at its own size at
    // the right end.
    layout->addWidget(label, 1, Qt::AlignVCenter);
    trailing_->setParent(this);
    layout->addWidget(trailing_, 0, Qt::AlignVCenter | Qt::AlignRight);
    // Comes last because it reads both title_ and trailing_.
    announceTrailing();
}

// The accessible texts are copies of the title, so they have to be set again with it.
void SettingsRow::setTitle(const QString& shown) {
    title_->setText(shown);
    announceTrailing();
}

void SettingsRow::announceTrailing() {
    // A button is announced by the text it shows ("Retirer"), what it acts on (the row's
    // title) as its description; any other control by the row's title.
    auto* button = qobject_cast<QPushButton*>(trailing_);
    // The cast matches push buttons only. A ProgressButton is a plain widget holding one, so it is
    // announced by the row's title, as is a button without text.
    if (button && !button->text().isEmpty()) {
        trailing_->setAccessibleName(button->text());
        trailing_->setAccessibleDescription(title_->text());
    } else {
        trailing_->setAccessibleName(title_->text());
    }
}

// Does nothing on a row built without a subtitle; the label is not created afterwards.
void SettingsRow::setSubtitle(const QString& shown) {
    if (subtitle_) subtitle_->setText(shown);
}

void SettingsRow::setIcon(const QString& name) {
    if (icon_) icon_->setName(name);
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void SettingsDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Starts at the left margin of the rows and runs to the right edge: at a width of 400 the line
    // covers 384 pixels. The colour is resolved at each paint, so none is stored that could go
    // stale.
    p.fillRect(QRect(16, 0, width() - 16, 1), DSColors::border().resolve(this));
}

}  // namespace quorrin
