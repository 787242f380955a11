/*
 * Shows one zone in four cards and lets the user change its monitoring level or delete it. The
 * constructor builds the widgets mostly empty, and refresh fills them from zone_, draft_ and
 * failure_. draft_ is the level on screen, which can run ahead of the level in zone_ while a
 * choice is being saved; failure_ holds the reason when saving did not work. Nothing here listens
 * to the state, so rules, alerts and protection health are read again only when setZone or a
 * choice of level leads to refresh.
 */
#include "app/Features/SensitiveZones/SensitiveZoneDetail.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesLogic.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
// Gives the picker's index for a level. The segments are built from kAllMonitoringLevels, so that
// list must follow the order of the enumerators.
int levelIndex(SensitiveZone::Monitoring level) { return static_cast<int>(level); }
}  // namespace

SensitiveZoneDetail::SensitiveZoneDetail(AppState& state, const SensitiveZone& zone, QWidget* parent)
    : QScrollArea(parent), state_(state), zone_(zone), draft_(zone.monitoring) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    const QString categoryIcon = qText(icon(zone_.category));

    // Header.
    {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        // The qualified name is needed: inside the class, the member monitoringKind hides the free
        // function that takes a level.
        tile_ = new SymbolTile(60, 14, categoryIcon, dsWeighted(DSIcon::header(), QFont::Medium),
                               color(quorrin::monitoringKind(draft_)), 0.2, content);
        row->addWidget(tile_, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        // Created empty, like the path and the help below; the call to refresh at the end of the
        // constructor gives them their text.
        label_ = new DSLabel({}, DSTypography::title(), DSColors::textPrimary(), content);
        label_->setWordWrap(true);
        label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        texts->addWidget(label_);
        path_ = new DSLabel({}, DSTypography::mono(), DSColors::textSecondary(), content);
        path_->setWordWrap(true);
        // A path can be long and without spaces, so wrapping at words alone would not fit it into
        // a narrow column.
        path_->setBreaksAnywhere(true);
        path_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        path_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Lets the user select the path and copy it.
        path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        texts->addWidget(path_);
        categoryBadge_ = new DSStatusBadge(DSStatusKind::neutral, qText(rawValue(zone_.category)), categoryIcon, false,
                                           content);
        texts->addWidget(categoryBadge_);
        row->addLayout(texts, 1);
        stack->addWidget(new DSCard(content, 24));
    }

    // Monitoring level.
    {
        auto* content = new QWidget;
        auto* column = cardStack(content);
        column->addWidget(new DSSectionHeader(QStringLiteral("Niveau de surveillance"),
                                              QStringLiteral("Que faire lorsqu'un changement est détecté dans cette zone")));
        std::vector<SegmentedPicker::Segment> segments;
        for (auto level : kAllMonitoringLevels)
            segments.push_back({qText(Localized::known(monitoringText(level))), qText(monitoringIcon(level))});
        picker_ = new SegmentedPicker(segments, content);
        // The click goes through chooseLevel, which saves at once; there is no separate save
        // button for the level.
        connect(picker_, &SegmentedPicker::activated, this,
                [this](int index) { chooseLevel(kAllMonitoringLevels[index]); });
        column->addWidget(picker_);
        help_ = new DSLabel({}, DSTypography::caption(), DSColors::textSecondary(), content);
        help_->setWordWrap(true);
        help_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        help_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        help_->setContentsMargins(0, 2, 0, 0);
        column->addWidget(help_);
        stack->addWidget(new DSCard(content));
    }

    // Statistics.
    {
        auto* content = new QWidget;
        auto* column = cardStack(content);
        column->addWidget(new DSSectionHeader(QStringLiteral("Statistiques")));
        // metaRow returns a pair, and its second part is the value widget; the key's text is fixed
        // here, while refresh writes the value.
        auto addRow = [&](const char* key) {
            return metaRow(column, localizedText(key), 120, {}, content).second;
        };
        lastChange_ = addRow("Dernier changement observé");
        category_ = addRow("Catégorie");
        stack->addWidget(new DSCard(content));
    }

    // Danger zone.
    {
        auto* content = new QWidget;
        auto* column = cardStack(content);
        column->addWidget(new DSSectionHeader(QStringLiteral("Zone de danger")));
        delete_ = destructiveButton(QStringLiteral("Supprimer cette zone"), QStringLiteral("trash"), content);
        delete_->setFont(DSTypography::bodyEmphasized());
        // The identifier is read at the click and not when the button is made, so after setZone
        // the button removes the zone then on screen.
        connect(delete_, &QPushButton::clicked, this, [this] { state_.removeZone(zone_.id); });
        column->addWidget(delete_, 0, Qt::AlignLeft);
        stack->addWidget(new DSCard(content));
    }
    // Takes up the spare height, so the cards stay at the top of a tall window.
    stack->addStretch(1);
    dsSetScrollContent(this, page);

    refresh();
}

DSStatusKind SensitiveZoneDetail::monitoringKind() const { return quorrin::monitoringKind(draft_); }

void SensitiveZoneDetail::setZone(const SensitiveZone& zone) {
    // Compared before zone_ is overwritten; afterwards the two identifiers would always be equal.
    const bool another = zone.id != zone_.id;
    zone_ = zone;
    // Only another zone resets the level, the failure text and the scroll position. A newer copy
    // of the same zone leaves all three alone, so a state change does not wipe the reason the user
    // is reading or make the page jump.
    if (another) {
        draft_ = zone_.monitoring;
        failure_.reset();
        verticalScrollBar()->setValue(0);
    }
    refresh();
}

void SensitiveZoneDetail::chooseLevel(SensitiveZone::Monitoring level) {
    // Choosing the level already shown saves nothing and keeps a failure text in place.
    if (level == draft_) return;
    // The new level is shown before it is saved, and the reason of an earlier failure goes away
    // with it. The picker, the tint and the help thus agree with the choice during the call to the
    // state.
    draft_ = level;
    failure_.reset();
    refresh();
    // A level that could not be saved (a folder too broad to block, a full disk): the
    // picker goes back to the stored level and the reason takes the help's place.
    if (auto failed = state_.updateZoneMonitoring(zone_.id, level)) {
        // zone_ still holds the level last handed to setZone. If that was alert and another level
        // was refused, draft_ returns to alert, and the second refresh moves the picker back and
        // shows the reason.
        draft_ = zone_.monitoring;
        failure_ = std::move(failed);
        refresh();
    }
}

// Writes the current values into the existing widgets and can be repeated at will. It changes none
// of the members it reads.
void SensitiveZoneDetail::refresh() {
    const bool protectionActive = state_.protectionHealth().isEffective();
    tile_->setTint(color(monitoringKind()));
    label_->setText(qText(Localized::known(zone_.label)));
    path_->setText(qText(zone_.path));
    // The index comes from draft_, so if the picker were to report it back as a choice,
    // chooseLevel would return at once and no loop could start.
    picker_->setCurrentIndex(levelIndex(draft_));
    // A failure text takes precedence over the help. Otherwise the help depends on the level
    // shown, on whether protection is effective and asks, and on how the current rules cover the
    // zone.
    help_->setText(qText(failure_ ? *failure_
                                  : monitoringHelp(draft_, protectionActive,
                                                   EventAlertEngine::coverage(zone_, state_.rules()),
                                                   state_.protectionHealth().asks())));
    // Worked out anew on each refresh from the recent events and the alerts, not only from the
    // zone itself.
    lastChange_->setText(
        qText(lastObservedChangeText(lastObservedChange(zone_, state_.recentEvents(), state_.alerts()))));
    category_->setText(qText(Localized::known(rawValue(zone_.category))));
}

}  // namespace quorrin
