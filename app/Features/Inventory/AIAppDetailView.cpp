/*
 * Builds the detail pane of one inventory item as a scrolling column of cards. The view keeps the
 * item and a copy of the scan states; when either changes, `rebuild` throws the whole content away
 * and makes it again from them, so no card is ever updated in place. The card methods return
 * widgets without a parent, and `rebuild` picks those that apply, orders them and places them
 * under one content widget. While they build, they also note labels, badges, chip texts and
 * divider counts in members, which `rebuild` must reset first so that they describe the current
 * content alone.
 */
#include "app/Features/Inventory/AIAppDetailView.hpp"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/AppState/AppState.hpp"
#include "app/AppState/IncompleteScan.hpp"
#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/Components/FlowLayout.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Inventory/InventoryLogic.hpp"
#include "app/Models/AIAppEnums.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// Makes a bare container and hands its layout back through `layout`, so callers can add to it
// without a cast. Margins are zeroed because the style's default ones would add up at each level
// of nesting. Without a `parent`, the caller has to place the widget in a layout or card that
// takes it over.
QWidget* box(bool horizontal, int spacing, QBoxLayout** layout, QWidget* parent = nullptr) {
    auto* w = new QWidget(parent);
    if (horizontal)
        *layout = new QHBoxLayout(w);
    else
        *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A plain child widget lets its parent show through; filling the background is what makes the
    // palette colour below visible as a line.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    // The colour is resolved when the line is made, and a rebuild resolves it again.
    palette.setColor(QPalette::Window, DSColors::border().resolved());
    line->setPalette(palette);
    return line;
}

// A divider with `padding` above and below.
QWidget* paddedDivider(int padding, QWidget* parent) {
    // The margins add to the one-pixel line: a padding of 2 makes a holder 5 pixels high, a
    // padding of 4 one of 9. The spacing of the column around it comes on top.
    QBoxLayout* layout = nullptr;
    auto* holder = box(false, 0, &layout, parent);
    layout->setContentsMargins(0, padding, 0, padding);
    layout->addWidget(divider(holder));
    return holder;
}

}  // namespace

// The scroll area and its column are made once and stay for the life of the view; `rebuild`
// replaces just the content inside them. `states_` and `tcc_` are taken from the state before the
// first `rebuild`, which reads both.
AIAppDetailView::AIAppDetailView(AppState& state, const AIApp& app, QWidget* parent)
    : QWidget(parent),
      state_(state),
      app_(app),
      states_(state.scanStates()),
      tcc_(state.scanState(ScanSource::tcc)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport. With the horizontal bar off, the cards must
    // fit that width, which is why long texts below wrap or are elided.
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the usable width constant, so texts do not wrap anew when
    // the content outgrows the pane.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    column_ = new QVBoxLayout(holder);
    column_->setContentsMargins(0, 0, 0, 0);
    dsSetScrollContent(scroll, holder);
    outer->addWidget(scroll);
    // Passing `this` as context ends the connection with the view, so the lambda cannot run on a
    // destroyed one.
    connect(&state_, &AppState::changed, this, [this] {
        // The signal can come for changes that do not concern this pane. Comparing the scan states
        // avoids rebuilding, and so losing a text selection, for those.
        if (state_.scanStates() == states_) return;
        states_ = state_.scanStates();
        // `tcc_` has to be refreshed together with `states_`: the permissions card reads the
        // former, the detection and MCP cards the latter.
        tcc_ = state_.scanState(ScanSource::tcc);
        rebuild();
    });
    rebuild();
}

void AIAppDetailView::setApp(const AIApp& app) {
    // Being given an equal item again keeps the widgets as they are.
    if (app == app_) return;
    app_ = app;
    rebuild();
}


// Three steps in a fixed order: drop the old content and what was noted about it, build the cards
// that apply, then hang the new content into the scrolling column. The card methods append to the
// noted lists, so running them before the reset would mix two builds.
void AIAppDetailView::rebuild() {
    // On the call from the constructor there is no earlier content to remove.
    if (content_) disposeWidget(content_);
    // Several of these members point at widgets of the content just disposed of, so they must not
    // be read until refilled. `heading_`, `title_`, `detectionMethod_` and `detectionDescription_`
    // are not reset because the header and detection cards, built on each pass, assign them again.
    headerBadges_.clear();
    banner_ = nullptr;
    cards_.clear();
    compact_.clear();
    permissionsSubtitle_.clear();
    permissionRows_.clear();
    permissionDividers_ = 0;
    partialNote_ = nullptr;
    mcpDividers_ = 0;
    metadata_.clear();
    chips_.clear();

    QBoxLayout* column = nullptr;
    // The content has no parent until the end of this method, so it is assembled in full before it
    // joins the visible pane.
    content_ = box(false, 16, &column);
    column->setContentsMargins(24, 24, 24, 24);
    cards_.push_back(headerCard());
    // The banner is listed among the cards to get its place in the column, and `banner_` stays
    // null for an item that is not hidden.
    if (app_.isHidden) cards_.push_back(banner_ = hiddenIntegrationBanner());
    cards_.push_back(detectionCard());
    // Only what applies to the item: an extension has no privacy grants of the system nor
    // MCP servers; a system that keeps no privacy grants has nothing to say of them; an
    // app has no browser extensions of its own.
    if (!app_.isBrowserExtension()) {
        // Both conditions are needed: a list that is unavailable for another reason still gets its
        // card, which then says why.
        if (!(tcc_.isUnavailable() && IncompleteScan{ScanSource::tcc, tcc_}.isNotOffered()))
            cards_.push_back(permissionsCard());
        cards_.push_back(mcpServersCard());
        if (!app_.browserExtensions.empty()) cards_.push_back(extensionsCard());
    } else {
        // Shown even when the list is empty, since this is the main card of an extension item; an
        // app with no extensions gets no such card.
        cards_.push_back(extensionsCard());
    }
    cards_.push_back(metadataCard());
    for (auto* card : cards_) {
        // The cards were built without a parent. From here `content_` owns them, so disposing of
        // it on the next pass removes them too.
        card->setParent(content_);
        column->addWidget(card);
    }
    // The stretch takes the spare height, so that a short set of cards stays at the top instead of
    // spreading out.
    column->addStretch(1);
    column_->addWidget(content_);
}

QWidget* AIAppDetailView::headerCard() {
    // One status colours both the tile and the first badge, so the two cannot disagree.
    const DSStatusKind risk = statusKind(app_.riskLevel);
    QBoxLayout* row = nullptr;
    auto* w = box(true, 16, &row);
    row->addWidget(new SymbolTile(60, 14, qText(app_.iconSymbol), dsWeighted(DSIcon::header(), QFont::Medium),
                                  color(risk), 0.2, w),
                   0, Qt::AlignVCenter);
    QBoxLayout* texts = nullptr;
    auto* column = box(false, 4, &texts, w);
    QFont eyebrow = DSTypography::captionEmphasized();
    eyebrow.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    // The pane may be narrow: every line of the header wraps rather than cut the name.
    heading_ = new DSLabel(qText(InventoryLogic::detectedHeading(app_)).toUpper(), eyebrow, DSColors::accentContent(),
                           column);
    heading_->setWordWrap(true);
    texts->addWidget(heading_);
    title_ = new DSLabel(qText(Localized::known(app_.name)), DSTypography::title(), DSColors::textPrimary(), column);
    title_->setWordWrap(true);
    // Marks the name as a heading for assistive technology; the small line above it is not marked.
    accessibilityHeading(title_);
    texts->addWidget(title_);
    // Without a vendor to show, no label is added, so no empty line is left under the name.
    if (auto vendor = InventoryLogic::shownVendor(app_)) {
        auto* vendorLabel = new DSLabel(qText(*vendor), DSTypography::body(), DSColors::textSecondary(), column);
        vendorLabel->setWordWrap(true);
        texts->addWidget(vendorLabel);
    }
    auto* badges = new QWidget(column);
    // A flow layout moves badges that do not fit to the next line, as the pane cannot scroll
    // sideways.
    auto* flow = new FlowLayout(6, badges);
    // The order of this list is the order on screen: risk, presence, category. The badges are
    // children of `badges`, so the list itself does not own them.
    headerBadges_ = {
        new DSStatusBadge(risk, qText(InventoryLogic::riskBadgeLabel(app_.riskLevel)), std::nullopt, false, badges),
        // Running, installed, or only its configuration found (nothing then says the app
        // itself is installed).
        [&] {
            const auto presence = InventoryLogic::presenceBadge(app_);
            return new DSStatusBadge(presence.kind, qText(presence.label), qText(presence.symbol), false, badges);
        }(),
        new DSStatusBadge(DSStatusKind::neutral, qText(rawValue(app_.category)), qText(icon(app_.category)), false,
                          badges),
    };
    for (auto* badge : headerBadges_) flow->addWidget(badge);
    texts->addWidget(badges);
    // The stretch factor gives the texts all the width the tile leaves.
    row->addWidget(column, 1, Qt::AlignVCenter);
    return new DSCard(w, 24);
}

QWidget* AIAppDetailView::hiddenIntegrationBanner() {
    auto* banner = new RoundedBox(DSColors::warning().tinted(0.08), 14);
    banner->setStroke(DSColors::warning().tinted(0.2), 0.5);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* symbol = new DSSymbolView(QStringLiteral("eye.trianglebadge.exclamationmark.fill"), DSIcon::large(),
                                    DSColors::warning(), banner);
    // The symbol is decoration: the title beside it already carries the meaning, so screen readers
    // skip it.
    accessibilityHidden(symbol);
    row->addWidget(symbol, 0, Qt::AlignTop);
    QBoxLayout* texts = nullptr;
    auto* column = box(false, 2, &texts, banner);
    texts->addWidget(new DSLabel(localizedText("Intégration IA cachée"), DSTypography::bodyEmphasized(),
                                 DSColors::textPrimary(), column));
    auto* message = new DSLabel(localizedText("Cette application embarque une IA sans la mettre en avant dans son "
                                              "interface. Détectée d'après une liste d'applications connues, pas en "
                                              "observant son activité."),
                                DSTypography::caption(), DSColors::textSecondary(), column);
    message->setWordWrap(true);
    texts->addWidget(message);
    row->addWidget(column, 1, Qt::AlignTop);
    return banner;
}

// Says how and where the item was found, then adds one warning line for each incompletely read
// source that concerns it.
QWidget* AIAppDetailView::detectionCard() {
    QBoxLayout* column = nullptr;
    auto* w = box(false, 12, &column);
    column->addWidget(new DSSectionHeader(QStringLiteral("Détection"), QStringLiteral("Où Quorrin l'a trouvée"), nullptr, w));
    QBoxLayout* row = nullptr;
    auto* line = box(true, 12, &row, w);
    auto* tile = new SymbolTile(28, 6, qText(icon(app_.detectionMethod)), dsWeighted(DSIcon::small(), QFont::Medium),
                                DSColors::accentContent(), 0.15, line);
    // The symbol and the tile use different colours: the glyph takes `accentContent`, while the
    // fill is replaced here by a tint of `accent`.
    tile->setFill(DSColors::accent().tinted(0.15));
    row->addWidget(tile, 0, Qt::AlignVCenter);
    QBoxLayout* texts = nullptr;
    auto* textColumn = box(false, 1, &texts, line);
    // The place in the word a Linux user knows, then the place itself; an extension's place
    // is each browser and profile that holds it.
    const auto place = InventoryLogic::foundPlace(app_);
    // Three cases, tried in order: an extension with known browser places, a place found on disk,
    // and otherwise the detection method with the description of the category. An extension item
    // whose list is empty falls through to the other two.
    QString kind, where;
    if (app_.isBrowserExtension() && !app_.browserExtensions.empty()) {
        kind = localizedText("Profil de navigateur");
        where = qText(InventoryLogic::extensionPlaces(app_));
    } else if (place) {
        kind = qText(place->kind);
        where = qText(place->path);
    } else {
        kind = localizedText(rawValue(app_.detectionMethod));
        where = qText(description(app_.category));
    }
    detectionMethod_ = new DSLabel(kind, DSTypography::bodyEmphasized(), DSColors::textPrimary(), textColumn);
    texts->addWidget(detectionMethod_);
    // An extension's places are a readable list rather than one path, so they wrap in the ordinary
    // font even when `place` has a value.
    const bool isPath = place && !app_.isBrowserExtension();
    detectionDescription_ = new DSLabel(where, isPath ? DSTypography::mono() : DSTypography::caption(),
                                        DSColors::textSecondary(), textColumn);
    // Left to itself, a label guesses the format and would render text that looks like markup; a
    // path or profile name must appear as it is.
    detectionDescription_->setTextFormat(Qt::PlainText);
    if (isPath) {
        // A path gives way in its middle: its start and its file name stay.
        detectionDescription_->setElideMode(Qt::ElideMiddle);
        // With the usual policy, the full length of the path would count as the label's wanted
        // width and push the card wider. Ignoring it lets the layout decide, and the elision then
        // does the rest.
        detectionDescription_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        detectionDescription_->setToolTip(qText(app_.detectedAtPath));  // the whole path, exactly
        detectionDescription_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    } else {
        detectionDescription_->setWordWrap(true);
    }
    texts->addWidget(detectionDescription_);
    row->addWidget(textColumn, 1, Qt::AlignVCenter);
    column->addWidget(line);
    // A source that may hide part of it was not read whole.
    for (const ScanSource source : InventoryLogic::incompleteSourcesOf(app_, states_)) {
        // `at` throws for a source the map does not hold, so this relies on `incompleteSourcesOf`
        // returning sources of the `states_` it was given.
        auto note = new DSLabel(qText(Localized::format("Lecture incomplète : %@ — %@",
                                                        {displayName(source), displayReason(states_.at(source))})),
                                DSTypography::caption(), DSColors::warning(), w);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    return new DSCard(w, 16);
}

// The short card used when a section has nothing to list. `title` is a localisation key translated
// here, whereas `message` must arrive already translated; passing a translated title would look it
// up a second time.
QWidget* AIAppDetailView::compactEmptyCard(const QString& title, const QString& message) {
    // Notes the texts as shown, so `compact_` tells which sections of the current content are in
    // this short form.
    compact_.emplace_back(localizedText(title.toStdString()), message);
    QBoxLayout* column = nullptr;
    auto* w = box(false, 2, &column);
    auto* heading = new DSLabel(localizedText(title.toStdString()), DSTypography::bodyEmphasized(),
                                DSColors::textPrimary(), w);
    accessibilityHeading(heading);
    column->addWidget(heading);
    auto* text = new DSLabel(message, DSTypography::caption(), DSColors::textSecondary(), w);
    text->setWordWrap(true);
    column->addWidget(text);
    return new DSCard(w, 16);
}

// A line of centred text inside a card that keeps its normal header. It also sets `partialNote_`,
// so a second use within one build would replace the first label there.
QWidget* AIAppDetailView::emptyRow(const QString& text) {
    QBoxLayout* row = nullptr;
    auto* w = box(true, 0, &row);
    row->setContentsMargins(0, 12, 0, 12);
    row->addStretch(1);
    partialNote_ = new DSLabel(text, DSTypography::caption(), DSColors::textTertiary(), w);
    row->addWidget(partialNote_);
    row->addStretch(1);
    return w;
}

// `InventoryLogic` decides between three outcomes. Two of them return a compact card at once; the
// third leaves the switch and builds the list, which may still turn out to be empty.
QWidget* AIAppDetailView::permissionsCard() {
    switch (InventoryLogic::permissionsCard(app_, tcc_)) {
        case InventoryLogic::PermissionsCard::unavailable:
            if (IncompleteScan{ScanSource::tcc, tcc_}.isNotOffered())
                return compactEmptyCard(QStringLiteral("Permissions système"),
                                        localizedText("Indisponible : ce système ne tient pas de liste des permissions "
                                                      "accordées aux apps."));
            // The list exists on this system but could not be obtained, so the state's own text
            // gives the reason.
            return compactEmptyCard(QStringLiteral("Permissions système"), qText(displayText(tcc_)));
        case InventoryLogic::PermissionsCard::noneGranted:
            return compactEmptyCard(QStringLiteral("Permissions système"),
                                    localizedText("Aucune permission TCC accordée."));
        case InventoryLogic::PermissionsCard::list: break;
    }
    QBoxLayout* column = nullptr;
    auto* w = box(false, 12, &column);
    permissionsSubtitle_ = qText(InventoryLogic::grantedSubtitle(app_));
    column->addWidget(new DSSectionHeader(QStringLiteral("Permissions système"), permissionsSubtitle_, nullptr, w));
    // Nothing to list here does not mean that nothing was granted: the reading was incomplete, and
    // the row says so with its reason.
    if (app_.permissions.empty()) {
        column->addWidget(emptyRow(localizedText("Lecture incomplète") + QStringLiteral(" : ") +
                                   qText(displayReason(tcc_))));
        return new DSCard(w, 16);
    }
    // `back` needs a list that is not empty, which the return above ensures.
    const UUID lastID = app_.permissions.back().id;
    for (const auto& permission : app_.permissions) {
        // The same kind colours the badge and, for a granted permission, the tile.
        const auto [kind, badgeLabel] = InventoryLogic::permissionBadge(permission);
        QBoxLayout* row = nullptr;
        auto* line = box(true, 12, &row, w);
        // A permission that is not granted gets a dimmed tile, while its badge keeps the colour of
        // its kind.
        auto* tile = new SymbolTile(24, 6, qText(icon(permission.service)), DSIcon::small(),
                                    permission.granted ? color(kind) : DSColors::textTertiary(), 0.15, line);
        row->addWidget(tile, 0, Qt::AlignVCenter);
        QBoxLayout* texts = nullptr;
        auto* textColumn = box(false, 1, &texts, line);
        texts->addWidget(new DSLabel(localizedText(rawValue(permission.service)), DSTypography::bodyEmphasized(),
                                     DSColors::textPrimary(), textColumn));
        auto* date = new DSLabel(qText(InventoryLogic::permissionDateLine(permission)), DSTypography::caption(),
                                 permission.grantedAt ? DSColors::textSecondary() : DSColors::textTertiary(), textColumn);
        texts->addWidget(date);
        row->addWidget(textColumn, 1, Qt::AlignVCenter);
        auto* badge = new DSStatusBadge(kind, qText(badgeLabel), std::nullopt, false, line);
        row->addWidget(badge, 0, Qt::AlignVCenter);
        // Keeps the date label and badge of each row together, in the order shown.
        permissionRows_.emplace_back(date, badge);
        column->addWidget(line);
        // Dividers go between rows and not after the last: three permissions with distinct
        // identifiers give two. Identity is compared rather than position, so this depends on the
        // identifiers being unique.
        if (permission.id != lastID) {
            column->addWidget(paddedDivider(2, w));
            ++permissionDividers_;
        }
    }
    return new DSCard(w, 16);
}

// Puts all chips on one line without wrapping, unlike `labelledChips`. An empty list still returns
// a widget, holding just the stretch, so callers need no null check.
QWidget* AIAppDetailView::chipRow(const std::vector<std::string>& texts, const DSColor& fill, const DSColor& ink) {
    QBoxLayout* row = nullptr;
    auto* w = box(true, 4, &row);
    for (const auto& text : texts) {
        auto* chip = new RoundedBox(fill, 8, w);
        auto* inner = new QHBoxLayout(chip);
        inner->setContentsMargins(6, 1, 6, 1);
        inner->addWidget(new DSLabel(qText(text), DSTypography::caption(), ink, chip));
        // `chips_` gathers the texts of all chips in the pane, those of servers and extensions
        // alike, in the order they are built.
        chips_.push_back(qText(text));
        row->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // Takes the leftover width, so the chips keep their own size and stay on the left.
    row->addStretch(1);
    return w;
}

// Lists the declared servers, one entry each: name and trust, transport, launch text, source file
// when known, then scopes. An empty list gives one of two compact cards, depending on whether the
// MCP configurations were read completely.
QWidget* AIAppDetailView::mcpServersCard() {
    if (app_.mcpServers.empty()) {
        // Files that could not be read may hold its servers: no finding of none.
        if (auto it = states_.find(ScanSource::mcp); it != states_.end() && !it->second.isComplete())
            return compactEmptyCard(QStringLiteral("Serveurs MCP"),
                                    localizedText("Aucun serveur MCP lu pour cette application, mais la lecture des "
                                                  "configurations MCP est incomplète : ") +
                                        qText(displayReason(it->second)));
        // Reached when the MCP source was read completely, and also when `states_` has no entry
        // for it.
        return compactEmptyCard(QStringLiteral("Serveurs MCP"),
                                localizedText("Aucun serveur MCP associé à cette application."));
    }
    QBoxLayout* column = nullptr;
    auto* w = box(false, 12, &column);
    // The count picks the singular or the plural form: one server reads "1 déclaré", three read "3
    // déclarés".
    column->addWidget(new DSSectionHeader(
        QStringLiteral("Serveurs MCP"),
        qText(Localized::counted(static_cast<long long>(app_.mcpServers.size()), "%lld déclaré", "%lld déclarés")), nullptr, w));
    // Safe to take because the empty list has already returned; it marks the entry that gets no
    // divider below it.
    const UUID lastID = app_.mcpServers.back().id;
    for (const auto& server : app_.mcpServers) {
        QBoxLayout* rows = nullptr;
        auto* entry = box(false, 4, &rows, w);
        QBoxLayout* top = nullptr;
        auto* topLine = box(true, 8, &top, entry);
        top->addWidget(new DSLabel(qText(server.name), DSTypography::bodyEmphasized(), DSColors::textPrimary(), topLine));
        top->addWidget(new DSStatusBadge(statusKind(server.trust), qText(rawValue(server.trust)), std::nullopt, false,
                                         topLine));
        // The stretch separates the two groups: name and trust on the left, transport at the right
        // edge.
        top->addStretch(1);
        top->addWidget(new DSLabel(localizedText(rawValue(server.transport)), DSTypography::caption(),
                                   DSColors::textSecondary(), topLine));
        rows->addWidget(topLine);
        auto* url = new DSLabel(qText(InventoryLogic::mcpLaunchText(server)), DSTypography::mono(),
                                DSColors::textSecondary(), entry);
        url->setWordWrap(false);
        // The launch text comes from a configuration, so it is shown literally and never read as
        // markup.
        url->setTextFormat(Qt::PlainText);
        url->setElideMode(Qt::ElideMiddle);
        // As with the detected path, the label gives up its wanted width, so a long launch text is
        // shortened in the middle instead of widening the card.
        url->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        rows->addWidget(url);
        if (const auto source = InventoryLogic::mcpSourceText(server)) {
            auto* file = new DSLabel(qText(*source), DSTypography::caption(), DSColors::textSecondary(), entry);
            file->setWordWrap(true);
            file->setTextFormat(Qt::PlainText);
            // The object name lets this label be found among the children of the view, since no
            // member keeps a pointer to it.
            file->setObjectName(QStringLiteral("mcpSource"));
            rows->addWidget(file);
        }
        rows->addWidget(chipRow(server.scopes, DSColors::surfaceMuted(), DSColors::textSecondary()));
        column->addWidget(entry);
        if (server.id != lastID) {
            column->addWidget(paddedDivider(4, w));
            ++mcpDividers_;
        }
    }
    return new DSCard(w, 16);
}

// Serves both kinds of item. `rebuild` calls it for an app when the list has entries, so the
// compact card below is for an extension item with none.
QWidget* AIAppDetailView::extensionsCard() {
    if (app_.browserExtensions.empty())
        return compactEmptyCard(QStringLiteral("Extensions navigateur"),
                                localizedText("Pas d'extension navigateur associée."));
    QBoxLayout* column = nullptr;
    auto* w = box(false, 12, &column);
    // The number comes from `extensionCount` rather than from the size of the list, so the header
    // need not match the number of entries below it.
    column->addWidget(new DSSectionHeader(
        QStringLiteral("Extensions navigateur"),
        qText(Localized::counted(InventoryLogic::extensionCount(app_), "%lld extension",
                                 "%lld extensions")), nullptr, w));
    for (const auto& extension : app_.browserExtensions) {
        QBoxLayout* rows = nullptr;
        auto* entry = box(false, 4, &rows, w);
        QBoxLayout* top = nullptr;
        auto* topLine = box(true, 8, &top, entry);
        // Where it lives: the browser and its profiles, then its version.
        auto* placeLabel = new DSLabel(qText(InventoryLogic::extensionPlace(extension)), DSTypography::bodyEmphasized(),
                                       DSColors::textPrimary(), topLine);
        // The place may name several profiles; it wraps and takes the spare width, while the
        // version stays level with its first line.
        placeLabel->setWordWrap(true);
        top->addWidget(placeLabel, 1);
        // An empty version adds no label, which avoids a lone "v".
        if (!extension.version.empty())
            top->addWidget(new DSLabel(QStringLiteral("v") + qText(extension.version), DSTypography::caption(),
                                       DSColors::textSecondary(), topLine),
                           0, Qt::AlignTop);
        rows->addWidget(topLine);
        // What it may reach, as its manifest asks.
        if (extension.hostPermissions.empty() && extension.permissions.empty()) {
            // Shown when both lists are empty; a single entry in either leads to the chips
            // instead.
            rows->addWidget(new DSLabel(localizedText("Ne demande l'accès à aucun site ni à vos onglets."),
                                        DSTypography::caption(), DSColors::textSecondary(), entry));
        } else {
            // Different patterns can yield the same shown text. Each text is kept once, at the
            // place where it first appears, so the chips follow the order of the manifest.
            std::vector<std::string> sitesShown;
            for (const auto& pattern : extension.hostPermissions) {
                auto shown = InventoryLogic::siteText(pattern);
                if (std::find(sitesShown.begin(), sitesShown.end(), shown) == sitesShown.end())
                    sitesShown.push_back(std::move(shown));
            }
            // Either list may be empty on its own. `labelledChips` then returns null and the line
            // is left out, label included.
            if (auto* sites = labelledChips(QStringLiteral("Sites :"), sitesShown, DSColors::warning().tinted(0.15),
                                            DSColors::warning()))
                rows->addWidget(sites);
            if (auto* powers = labelledChips(QStringLiteral("Accès :"), extension.permissions, DSColors::surfaceMuted(),
                                             DSColors::textSecondary()))
                rows->addWidget(powers);
        }
        column->addWidget(entry);
    }
    return new DSCard(w, 16);
}

// A translated label followed by its chips, flowing onto further lines when the width runs out.
// `labelKey` is a localisation key; the chip texts are shown as given. The returned widget has no
// parent, so the caller must add it to a layout.
QWidget* AIAppDetailView::labelledChips(const QString& labelKey, const std::vector<std::string>& texts,
                                        const DSColor& fill, const DSColor& ink) {
    // Returns before anything is created, so there is nothing to release.
    if (texts.empty()) return nullptr;
    auto* w = new QWidget;
    auto* flow = new FlowLayout(4, w);
    flow->setContentsMargins(0, 0, 0, 0);
    auto* label = new DSLabel(localizedText(labelKey.toStdString()), DSTypography::caption(),
                              DSColors::textSecondary(), w);
    flow->addWidget(label);
    for (const auto& text : texts) {
        auto* chip = new RoundedBox(fill, 8, w);
        auto* inner = new QHBoxLayout(chip);
        inner->setContentsMargins(6, 1, 6, 1);
        // The site patterns read as the manifest writes them.
        auto* chipText = new DSLabel(qText(text), DSTypography::mono(), ink, chip);
        chipText->setTextFormat(Qt::PlainText);
        inner->addWidget(chipText);
        chips_.push_back(qText(text));
        flow->addWidget(chip);
    }
    return w;
}

// One label and value pair. `label` is a localisation key translated here, while `value` must
// already be the text to show. `mono` is meant for identifiers and decides between eliding and
// wrapping.
QWidget* AIAppDetailView::metadataRow(const QString& label, const QString& value, bool mono) {
    QBoxLayout* row = nullptr;
    auto* w = box(true, 8, &row);
    const QString shownLabel = localizedText(label.toStdString());
    // The label keeps its whole width; the value gives way: an identifier is elided in its
    // middle, a text wraps.
    auto* name = new DSLabel(shownLabel, DSTypography::caption(), DSColors::textSecondary(), w);
    // The label's natural width becomes its minimum, so the layout has to take missing space from
    // the value.
    name->setMinimumWidth(name->sizeHint().width());
    row->addWidget(name, 0, Qt::AlignBaseline);
    auto* text = new DSLabel(value, mono ? DSTypography::mono() : DSTypography::body(), DSColors::textPrimary(), w);
    text->setTextFormat(Qt::PlainText);
    if (mono) {
        text->setElideMode(Qt::ElideMiddle);
    } else {
        text->setWordWrap(true);
    }
    text->setAlignment(Qt::AlignRight);
    // Keyboard selection lets the value be copied without a mouse.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The rest of the row is the value's, so that a short one ("IDE / Éditeur") stays on
    // one line, right-aligned.
    row->addWidget(text, 1, Qt::AlignBaseline);
    // Assistive technology gets label and value as one phrase, with the full value even where the
    // screen shows it shortened.
    w->setAccessibleName(shownLabel + QStringLiteral(", ") + value);
    // Stored under the translated label, so looking up a row depends on the current language.
    metadata_.emplace_back(shownLabel, text);
    return w;
}

// Rows whose value may be missing are skipped, except the version, which says that it is unknown.
// The category is always there.
QWidget* AIAppDetailView::metadataCard() {
    QBoxLayout* column = nullptr;
    auto* w = box(false, 12, &column);
    column->addWidget(new DSSectionHeader(QStringLiteral("Métadonnées"), std::nullopt, nullptr, w));
    // An extension is known by the browser's identifier of it; an app's catalogue
    // identifier is the Mac's and means nothing here.
    constexpr std::string_view extensionPrefix = "browser-extension:";
    // The check on the prefix also makes the `substr` below valid: "browser-extension:abc" shows
    // "abc". An identifier without the prefix gets no row.
    if (app_.isBrowserExtension() && app_.bundleIdentifier.starts_with(extensionPrefix))
        column->addWidget(metadataRow(QStringLiteral("Identifiant de l'extension"),
                                      qText(app_.bundleIdentifier.substr(extensionPrefix.size())), true));
    // A version only where the system keeps one: otherwise it is unknown, not "—".
    const bool noVersion = app_.version.empty() || app_.version == "—";
    // An empty version and a lone dash are treated alike; both show the translated word for
    // unknown.
    column->addWidget(metadataRow(QStringLiteral("Version"),
                                  noVersion ? localizedText("Inconnue") : qText(app_.version), false));
    // An item with no technical type gets no row rather than an empty one.
    if (const auto type = InventoryLogic::technicalType(app_); !type.empty())
        column->addWidget(metadataRow(QStringLiteral("Type technique"), qText(Localized::known(type)), false));
    column->addWidget(metadataRow(QStringLiteral("Catégorie fonctionnelle"),
                                  qText(Localized::known(rawValue(app_.category))), false));
    return new DSCard(w, 16);
}

}  // namespace quorrin
