/*
 * Builds a rule's card once, in the constructor, from a copy of the rule, taking its texts, badges
 * and switch state from RulePresentation. While filling the logic row the constructor also
 * measures sideBySideWidth_, which resizeEvent later compares with the room left to lay the cells
 * in a row or a column. Painting draws only the face and border behind the child widgets, and a
 * left press followed by a release inside the card emits tapped. The copy is not updated
 * afterwards, so a changed rule needs a new card.
 */
#include "app/Features/Rules/RuleCard.hpp"

#include <QCheckBox>
#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSSwitch.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Rules/RulePresentation.hpp"

namespace quorrin {

namespace {
// A "Quand" / "Pour" / "Alors" line: the label in capitals above the symbol and the value.
RoundedBox* tagline(const RuleLogicLine& line, QWidget* parent) {
    // A neutral line gets the muted surface and a grey symbol; another kind colours both, with the
    // box at a 10 % tint. On a card only the "Alors" line can be coloured, since cardTaglines
    // passes neutral for the other two.
    const bool neutral = line.kind == DSStatusKind::neutral;
    auto* box = new RoundedBox(neutral ? DSColors::surfaceMuted() : color(line.kind).tinted(0.1), 6, parent);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(2);
    QFont labelFont = DSTypography::captionEmphasized();
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    auto* label = new DSLabel(qText(line.label).toUpper(), labelFont, DSColors::textTertiary(), box);
    label->setObjectName(QStringLiteral("taglineLabel"));
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new DSSymbolView(qText(line.icon), dsWeighted(DSIcon::badge(), QFont::DemiBold),
                                    neutral ? DSColors::textSecondary() : color(line.kind), box));
    auto* value = new DSLabel(qText(line.value), DSTypography::caption(), DSColors::textPrimary(), box);
    value->setObjectName(QStringLiteral("taglineValue"));
    // In a narrow card the value takes more lines rather than losing its end.
    value->setWordWrap(true);
    value->setMinimumWidth(0);
    // Ignored drops the label's width hint, so a long value cannot widen its cell and break the
    // equal shares of the row; the stretch of 1 below gives it the width left beside the symbol.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(value, 1);
    column->addLayout(row);
    return box;
}

}  // namespace

DSStatusBadge* ruleBadgeView(const RuleBadge& b, QWidget* parent) {
    return new DSStatusBadge(b.kind, qText(b.label), b.icon ? std::optional<QString>(qText(*b.icon)) : std::nullopt,
                             false, parent);
}

// Used by the card and the detail page, both when the switch is built and to put it back after a
// change that was not saved. The switch must already have a parent, because setVisible(true) on a
// parentless widget would open it as a window.
void applyRuleSwitch(QCheckBox* ruleSwitch, const Rule& rule) {
    const auto shown = RulePresentation::switchState(rule);
    ruleSwitch->setChecked(shown.on);
    ruleSwitch->setEnabled(shown.enabled);
    // A rule that cannot act yet has no switch to show: an inert one looks like "off".
    ruleSwitch->setVisible(shown.enabled);
    // The empty text matters when the same switch is set again: it clears a reason left from an
    // earlier state.
    ruleSwitch->setToolTip(shown.enabled ? QString()
                                         : localizedText("Quorrin ne détecte pas encore ce type d'événement : cette "
                                                         "règle ne se déclenchera pas."));
}

RuleCard::RuleCard(AppState& state, const Rule& rule, bool isSelected, QWidget* parent)
    : QWidget(parent), state_(state), rule_(rule), isSelected_(isSelected) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    // Head: tile, title block, switch.
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    const DSColor priorityColor = color(statusKind(rule_.priority));
    tile_ = new SymbolTile(36, 6, qText(rule_.trigger.icon()), dsWeighted(DSIcon::regular(), QFont::Medium),
                           priorityColor, 0.15, this);
    head->addWidget(tile_, 0, Qt::AlignTop);

    auto* title = new QVBoxLayout;
    title->setSpacing(1);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    name_ = new DSLabel(qText(RulePresentation::shownName(rule_)), DSTypography::bodyEmphasized(),
                        rule_.enabled ? DSColors::textPrimary() : DSColors::textSecondary(), this);
    nameRow->addWidget(name_);
    // Optional parts are created only when RulePresentation returns a value; otherwise the member
    // stays null, and so does its accessor's result.
    if (auto disabled = RulePresentation::cardDisabledBadge(rule_)) {
        disabledBadge_ = ruleBadgeView(*disabled, this);
        nameRow->addWidget(disabledBadge_);
    }
    nameRow->addStretch(1);
    title->addLayout(nameRow);
    if (auto description = RulePresentation::shownDescription(rule_)) {
        description_ = new DSLabel(qText(*description), DSTypography::caption(), DSColors::textSecondary(), this);
        description_->setWordWrap(true);
        description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        description_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // At most two lines, the second elided.
        description_->setMaximumLines(2);
        title->addWidget(description_);
    }
    head->addLayout(title, 1);

    switch_ = new DSSwitch(this);
    applyRuleSwitch(switch_, rule_);
    switch_->setAccessibleName(qText(RulePresentation::shownName(rule_)));
    const UUID id = rule_.id;
    // clicked is emitted for the user's clicks but not by setChecked, so applyRuleSwitch can reset
    // the box here without calling toggleRule again. The box has already flipped when this runs; a
    // true result sets it back from rule_, and otherwise it stays as clicked.
    connect(switch_, &QCheckBox::clicked, this, [this, id](bool) {
        // A change that could not be saved leaves the rule as it was: so does the switch.
        if (state_.toggleRule(id)) applyRuleSwitch(switch_, rule_);
    });
    head->addWidget(switch_, 0, Qt::AlignTop);
    column->addLayout(head);

    // Logic row.
    auto* logic = new QHBoxLayout;
    logic->setSpacing(8);
    logic_ = logic;
    // Must be the font tagline gives its values, or the measured words would not match the drawn
    // ones.
    const QFontMetrics metrics(DSTypography::caption());
    int neediest = 0;
    for (const auto& line : RulePresentation::cardTaglines(rule_)) {
        auto* box = tagline(line, this);
        taglines_.push_back(box);
        logic->addWidget(box, 1);
        // A cell's least width: its margins, the symbol and its longest word.
        int widest = 0;
        for (const QString& word : qText(line.value).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        // Left and right margins, the symbol (its font height stands for its width), the gap, the
        // word and 2 spare pixels. With a symbol of 12 and a longest word of 60 this gives 8 + 8 +
        // 12 + 4 + 60 + 2 = 94. Changing tagline's margins or spacing means changing these numbers
        // too.
        neediest = std::max(neediest, 8 + 8 + QFontMetrics(DSIcon::badge()).height() + 4 + widest + 2);
    }
    // The cells share the row equally: each must hold the neediest one's longest word.
    const int cells = static_cast<int>(taglines_.size());
    // Three cells of 94 with two gaps of 8 need 3 × 94 + 16 = 298. The 8 is the spacing set on the
    // logic row, and max keeps the number of gaps from going below zero when there are no cells.
    sideBySideWidth_ = cells * neediest + 8 * std::max(0, cells - 1);
    column->addLayout(logic);

    // Foot row.
    auto* foot = new QHBoxLayout;
    foot->setSpacing(12);
    if (auto soon = RulePresentation::cardSoonBadge(rule_)) {
        soonBadge_ = ruleBadgeView(*soon, this);
        foot->addWidget(soonBadge_);
    }
    foot->addStretch(1);
    // A rule that cannot fire yet has no priority to show.
    if (rule_.isOperational()) {
        priorityBadge_ = ruleBadgeView(RulePresentation::priorityBadge(rule_), this);
        foot->addWidget(priorityBadge_);
    }
    column->addLayout(foot);

    if (!rule_.enabled) {
        // The effect fades the whole card, child widgets included, and cardOpacity reads the value
        // back from it.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(kDisabledOpacity);
        setGraphicsEffect(effect);
    }
    setAttribute(Qt::WA_Hover);
    // Colours are resolved while painting, so a repaint is enough to take up a new appearance.
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

double RuleCard::cardOpacity() const {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect())) return effect->opacity();
    return 1.0;
}

void RuleCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!logic_) return;
    // The layout's own margins count as well: with 12 on each side and a sideBySideWidth_ of 298,
    // a card 322 wide leaves exactly 298 and keeps the row, while one of 321 stacks the cells.
    const QMargins margins = contentsMargins() + (layout() ? layout()->contentsMargins() : QMargins());
    const int room = width() - margins.left() - margins.right();
    const auto direction = room >= sideBySideWidth_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (logic_->direction() != direction) logic_->setDirection(direction);
}

void RuleCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath face;
    face.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    p.fillPath(face, DSColors::surface().resolve(this));
    const double width = isSelected_ ? 1.5 : 0.5;
    const QColor stroke = isSelected_ ? DSColors::accent().resolve(this) : DSColors::border().tinted(0.6).resolve(this);
    // A pen is centred on its path, so the path moves in by half the pen's width to keep the
    // stroke inside the card. Selected, the inset is 0.75 and the radius 13.25, which keeps the
    // border concentric with the face.
    const double inset = width / 2;
    QPainterPath line;
    line.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset, kCornerRadius - inset);
    p.setPen(QPen(stroke, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
}

void RuleCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Accepting the press makes this card receive the matching release, even if the pointer
        // has left it by then.
        pressed_ = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RuleCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        // Dragging out of the card before letting go cancels the tap; pressed_ is cleared either
        // way.
        if (rect().contains(event->position().toPoint())) emit tapped();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace quorrin
