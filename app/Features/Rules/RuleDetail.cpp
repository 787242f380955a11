/*
 * Shows one rule as a scrolling page of four cards: header, logic, statistics and actions. The
 * page is never patched: build throws the old one away and creates every widget again from rule_,
 * both for the constructor and for setRule. The pointers behind the accessors therefore hold only
 * until the next setRule with a different rule. The switch and the delete button change nothing
 * here themselves; they call AppState with the rule's identifier, and a new state is shown when
 * setRule is called.
 */
#include "app/Features/Rules/RuleDetail.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/DesignSystem/Components/DSSwitch.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/Components/FlowLayout.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Rules/RuleCard.hpp"
#include "app/Features/Rules/RulePresentation.hpp"

namespace quorrin {

RuleDetail::RuleDetail(AppState& state, const Rule& rule, QWidget* parent)
    : QScrollArea(parent), state_(state), rule_(rule) {
    // The page follows the viewport's width, so long texts wrap and no horizontal scroll bar is
    // needed.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the page fills its background, so what lies behind the scroll area
    // shows between the cards.
    viewport()->setAutoFillBackground(false);
    build();
}

void RuleDetail::setRule(const Rule& rule) {
    // An equal rule keeps the current widgets, and with them the pointers already handed out.
    if (rule == rule_) return;
    rule_ = rule;
    // Read before build, which takes the page away and with it the scroll range. setValue clamps
    // to the bar's range at that moment, so a position beyond it ends at the nearest limit.
    const int scroll = verticalScrollBar()->value();
    build();
    verticalScrollBar()->setValue(scroll);
}

void RuleDetail::build() {
    // takeWidget hands the old page over to the caller, so it has to be disposed of here. On the
    // first call, from the constructor, there is no page and it returns null.
    disposeWidget(takeWidget());
    // These lists point to widgets of the page just removed, and the code below appends to them,
    // so they must be emptied first.
    badges_.clear();
    logicValues_.clear();
    notes_.clear();
    stats_.clear();
    // Reset by hand because it is assigned only when the rule has a description; name_, switch_
    // and delete_ get a new widget in every build.
    description_ = nullptr;

    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    const DSColor priorityColor = color(statusKind(rule_.priority));
    // The click handlers capture this copy of the identifier, so each acts on the rule its page
    // was built for.
    const UUID id = rule_.id;

    // Header.
    {
        auto* content = new QWidget;
        auto* column = cardStack(content);
        auto* top = new QHBoxLayout;
        top->setSpacing(16);
        top->addWidget(new SymbolTile(48, 14, qText(rule_.trigger.icon()),
                                      dsWeighted(DSIcon::header(), QFont::Medium), priorityColor, 0.2, content),
                       0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        name_ = new DSLabel(qText(RulePresentation::shownName(rule_)), DSTypography::title(), DSColors::textPrimary(),
                            content);
        name_->setWordWrap(true);
        name_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        name_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        texts->addWidget(name_);
        if (auto description = RulePresentation::shownDescription(rule_)) {
            description_ = new DSLabel(qText(*description), DSTypography::body(), DSColors::textSecondary(), content);
            description_->setWordWrap(true);
            description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            description_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            texts->addWidget(description_);
        }
        texts->addStretch(1);
        top->addLayout(texts, 1);
        column->addLayout(top);

        auto* stateRow = new QHBoxLayout;
        stateRow->setSpacing(12);
        auto* badgeBox = new QWidget(content);
        // The number of badges varies, two or three from detailBadges, and the box takes all the
        // width the switch leaves.
        auto* flow = new FlowLayout(6, badgeBox);
        for (const auto& b : RulePresentation::detailBadges(rule_)) {
            auto* badge = ruleBadgeView(b, badgeBox);
            flow->addWidget(badge);
            badges_.push_back(badge);
        }
        stateRow->addWidget(badgeBox, 1);
        switch_ = new DSSwitch(content);
        applyRuleSwitch(switch_, rule_);
        switch_->setAccessibleName(localizedText("Règle activée"));
        // Same rule as on the card: a true result from toggleRule puts the switch back from rule_,
        // which the click has not touched. clicked is not emitted by setChecked, so the reset does
        // not call toggleRule again.
        connect(switch_, &QCheckBox::clicked, this, [this, id](bool) {
            // A change that could not be saved leaves the rule as it was: so does the switch.
            if (state_.toggleRule(id)) applyRuleSwitch(switch_, rule_);
        });
        stateRow->addWidget(switch_, 0, Qt::AlignVCenter);
        column->addLayout(stateRow);
        stack->addWidget(new DSCard(content, 24));
    }

    // Logic.
    {
        auto* content = new QWidget;
        auto* column = cardStack(content);
        column->addWidget(new DSSectionHeader(QStringLiteral("Logique de la règle")));
        QFont labelFont = DSTypography::captionEmphasized();
        labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        for (const auto& line : RulePresentation::detailRows(rule_)) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            auto* label = new DSLabel(qText(line.label), labelFont, DSColors::textTertiary(), content);
            // One width for the labels makes the chips start on the same vertical line whatever
            // the label's length.
            label->setFixedWidth(60);
            row->addWidget(label, 0, Qt::AlignVCenter);
            // Every chip is tinted by its line's kind, with no muted case as on the card, because
            // detailRows gives the first two lines the info kind.
            auto* chip = new RoundedBox(color(line.kind).tinted(0.1), 6, content);
            auto* chipRow = new QHBoxLayout(chip);
            chipRow->setContentsMargins(10, 6, 10, 6);
            chipRow->setSpacing(6);
            chipRow->addWidget(
                new DSSymbolView(qText(line.icon), dsWeighted(DSIcon::small(), QFont::DemiBold), color(line.kind), chip));
            auto* value = new DSLabel(qText(line.value), DSTypography::body(), DSColors::textPrimary(), chip);
            chipRow->addWidget(value);
            logicValues_.push_back(value);
            row->addWidget(chip, 0, Qt::AlignVCenter);
            // The stretch takes the spare width, so a chip is only as wide as its symbol and
            // value.
            row->addStretch(1);
            column->addLayout(row);
        }
        // There may be no note, one or two; without any, the card ends after the logic rows.
        for (const auto& text : RulePresentation::detailNotes(rule_)) {
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 4, 0, 0);
            row->setSpacing(6);
            row->addWidget(new DSSymbolView(QStringLiteral("info.circle"), DSIcon::small(), DSColors::warning(), content),
                           0, Qt::AlignTop);
            auto* note = new DSLabel(qText(text), DSTypography::caption(), DSColors::textSecondary(), content);
            note->setWordWrap(true);
            note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            note->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            row->addWidget(note, 1);
            notes_.push_back(note);
            column->addLayout(row);
        }
        stack->addWidget(new DSCard(content));
    }

    // Statistics.
    {
        auto* content = new QWidget;
        auto* column = cardStack(content);
        column->addWidget(new DSSectionHeader(QStringLiteral("Statistiques")));
        for (const auto& [labelText, valueText] : RulePresentation::statsRows(rule_)) {
            // metaRow adds the row to the card's column and returns its label and value, which are
            // kept for statsRows().
            stats_.push_back(metaRow(column, qText(labelText), 180, qText(valueText), content));
        }
        stack->addWidget(new DSCard(content));
    }

    // Actions.
    {
        auto* content = new QWidget;
        auto* column = cardStack(content);
        column->addWidget(new DSSectionHeader(QStringLiteral("Actions")));
        auto* buttons = new QWidget(content);
        auto* flow = new FlowLayout(8, buttons);
        // Only what works: a rule is not edited or copied here, so no button offers it.
        delete_ = destructiveButton(QStringLiteral("Supprimer"), QStringLiteral("trash"), buttons);
        connect(delete_, &QPushButton::clicked, this, [this, id] { state_.removeRule(id); });
        flow->addWidget(delete_);
        column->addWidget(buttons);
        stack->addWidget(new DSCard(content));
    }
    // Takes the spare height, so the cards stay at the top instead of spreading when the page is
    // shorter than the viewport.
    stack->addStretch(1);
    dsSetScrollContent(this, page);
}

}  // namespace quorrin
