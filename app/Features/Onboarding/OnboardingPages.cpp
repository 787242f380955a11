/*
 * Builds the widget page for one wizard step out of the facts and the callbacks supplied with
 * them. make() creates an empty page with a vertical column, and the builder for the step appends
 * a header, badges, instruction rows and notices, taking conditions and status wording from
 * OnboardingLogic. Widgets belong to their Qt parent, so destroying a page destroys what was built
 * on it. A page is a picture of the facts at build time: shownFacts() reduces facts to those a
 * page was built from, and update() adjusts in place the one block that can change without a
 * rebuild.
 */
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/Features/Onboarding/OnboardingPages.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSAppearance.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Assessment/AssessmentTexts.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Services/AppUninstaller.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "app/Base/Localized.hpp"
#include "platform/workspace/Workspace.hpp"

namespace quorrin {

namespace {

using Step = OnboardingStep;
using L = OnboardingLogic;

// Fills `widget` with a rounded face of `fill`.
void paintRoundedFill(QWidget* widget, const DSColor& fill, double radius) {
    // Qt allows painting on a widget only during its paint event, so this has to be called from
    // paintEvent(). The colour is resolved against the widget at each paint, which lets it follow
    // a change of appearance.
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill.resolve(widget));
    p.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

// A rounded face of one colour behind its children.
class TintedBox : public QWidget {
public:
    // The fill is taken by value and moved into the member, so the box does not depend on the
    // caller's colour object, often a temporary from tinted().
    TintedBox(DSColor fill, double radius, QWidget* parent) : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override { paintRoundedFill(this, fill_, radius_); }

private:
    // Kept unresolved; paintRoundedFill() turns it into a concrete colour when painting.
    DSColor fill_;
    double radius_;
};

// Installs the layout on the widget through the constructor, so the widget must not have one yet:
// Qt refuses a second layout. Margins are zeroed because the style would otherwise add its own,
// and nested blocks would be indented further at each level.
QVBoxLayout* stack(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

DSLabel* wrappingLabel(const QString& text, const QFont& font, const DSColor& color, QWidget* parent) {
    auto* label = new DSLabel(text, font, color, parent);
    label->setWordWrap(true);
    // This policy replaces the label's whole policy, and a fresh one has height-for-width off.
    // Without the flag a layout would not ask how tall the text becomes at a given width, and
    // wrapped lines could be cut.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// Takes a localisation key, not finished text. Text that is already translated or composed goes to
// wrappingLabel() directly, so that it is not looked up a second time.
DSLabel* textLabel(const char* key, const QFont& font, const DSColor& color, QWidget* parent) {
    return wrappingLabel(localizedText(key), font, color, parent);
}

// The text without its emphasis marks, for VoiceOver and plain readers.
QString withoutEmphasis(const std::string& text) {
    // Removes every asterisk, paired or single, and keeps what they enclose: "Cliquez sur le **+**
    // et ajoutez **Quorrin**." becomes "Cliquez sur le + et ajoutez Quorrin." A literal asterisk
    // in a text would be lost as well.
    QString plain = QString::fromStdString(text);
    plain.remove(QStringLiteral("**"));
    plain.remove(QLatin1Char('*'));
    return plain;
}

// `title` already in the user's language.
QWidget* stepHeader(const QString& icon, const QString& title, const char* subtitle, QWidget* parent) {
    // The title and the subtitle are treated differently: the title is shown as given, while the
    // subtitle is still a key and is looked up by textLabel().
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("stepHeader"));
    auto* column = stack(header, 12);
    auto* symbol = new DSSymbolView(icon, dsWeighted(DSIcon::illustration(), QFont::DemiBold), DSColors::accentContent(),
                                    header);
    column->addWidget(symbol, 0, Qt::AlignLeft);
    // Extra room below the symbol, on top of the spacing of the column, so that it stands apart
    // from the title.
    column->addSpacing(8);
    auto* titleLabel = wrappingLabel(title, DSTypography::heading(), DSColors::textPrimary(), header);
    titleLabel->setObjectName(QStringLiteral("stepTitle"));
    accessibilityHeading(titleLabel);
    column->addWidget(titleLabel);
    column->addWidget(textLabel(subtitle, DSTypography::body(), DSColors::textSecondary(), header));
    return header;
}

// For fixed titles, given as keys. A string literal matches this overload exactly, while a QString
// picks the one above; the done page relies on that, since its title contains a count and arrives
// already looked up.
QWidget* stepHeader(const QString& icon, const char* title, const char* subtitle, QWidget* parent) {
    return stepHeader(icon, localizedText(title), subtitle, parent);
}

// One row of the welcome page: a symbol on the left, a title over its text on the right. Both
// strings are localisation keys.
QWidget* bullet(const QString& icon, const char* title, const char* text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    auto* symbol = new DSSymbolView(icon, dsWeighted(DSIcon::title(), QFont::DemiBold), DSColors::accentContent(), row);
    // A fixed width makes the texts of successive bullets start at the same place, whatever the
    // width of their symbols.
    symbol->setFixedWidth(32);
    line->addWidget(symbol, 0, Qt::AlignTop);
    // Created without a parent; addLayout() below hands it over to the row's layout. The labels
    // are given the row as parent right away, so nothing depends on the layout to own them.
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(textLabel(title, DSTypography::bodyEmphasized(), DSColors::textPrimary(), row));
    texts->addWidget(textLabel(text, DSTypography::body(), DSColors::textSecondary(), row));
    // The stretch gives the texts all the width the symbol leaves, which is what their wrapping is
    // computed from.
    line->addLayout(texts, 1);
    return row;
}

// A numbered step with an optional control at its right. The text is a key that may contain
// emphasis marks, hence markdownLabel() instead of textLabel(). Pass null for `trailing` when the
// step has nothing to click.
QWidget* instructionRow(int number, const char* text, QWidget* trailing, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("instructionRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    auto* numberLabel = new DSLabel(QString::fromStdString(Localized::format("%lld.", {std::to_string(number)})),
                                    DSTypography::bodyEmphasized(), DSColors::textSecondary(), row);
    // Same width for each number and right alignment, so the full stops line up under one another
    // and the instructions share one left edge.
    numberLabel->setFixedWidth(20);
    numberLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    line->addWidget(numberLabel, 0, Qt::AlignTop);
    line->addWidget(OnboardingPages::markdownLabel(text, DSTypography::body(), DSColors::textPrimary(), row), 1);
    if (trailing) {
        // Callers create the control as a child of the surrounding block; from here on it belongs
        // to the row and is laid out and destroyed with it.
        trailing->setParent(row);
        line->addWidget(trailing, 0, Qt::AlignTop);
    }
    return row;
}

// A headed block: the heading, then its rows, 12 apart.
QVBoxLayout* headedBlock(QWidget* block, const char* heading) {
    // Returns the column so the caller can append its rows under the heading. The block must not
    // have a layout yet, as stack() installs one.
    auto* column = stack(block, 12);
    column->addWidget(textLabel(heading, DSTypography::bodyEmphasized(), DSColors::textPrimary(), block));
    return column;
}

// The object name is a handle for finding the button in the page and is not shown. The label and
// the name are copied into QStrings, so the pointers need to live only for the duration of the
// call.
QPushButton* smallButton(const char* key, const char* name, bool enabled, std::function<void()> action,
                         QWidget* parent) {
    QPushButton* button = plainButton(QString::fromUtf8(key), std::nullopt, parent);
    button->setObjectName(QString::fromLatin1(name));
    DSOutlineButtonStyle::apply(button);  // the app's rounded button, not the toolkit's square one
    button->setEnabled(enabled);
    // An empty callback is not connected: calling an empty std::function throws, whereas an
    // unconnected button merely does nothing. The button is also the context object, so the
    // connection and the stored callback end with it.
    if (action) QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// A symbol and a text in one colour on that colour's light tint.
QWidget* tintedNotice(const QString& icon, const QString& text, const QFont& font, const DSColor& color,
                      const DSColor& background, int padding, QWidget* parent) {
    // The text must be ready to display, as no lookup happens here: one caller passes a system
    // error message, the other a translated sentence. Callers set the object name of the returned
    // box to tell the notices apart.
    auto* box = new TintedBox(background, 6, parent);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(padding, padding, padding, padding);
    line->setSpacing(6);
    // Aligned to the top so that the symbol stays beside the first line when the text wraps over
    // several.
    line->addWidget(new DSSymbolView(icon, font, color, box), 0, Qt::AlignTop);
    auto* label = wrappingLabel(text, font, color, box);
    label->setObjectName(QStringLiteral("noticeText"));
    line->addWidget(label, 1);
    accessibilityRow(box, text);
    return box;
}

// An empty page whose sections are set 24 apart. The builders add to it through column(), which
// relies on the layout installed here.
QWidget* newPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("OnboardingPage"));
    stack(page, 24);
    return page;
}

// The cast is unchecked: it holds for pages from newPage(), whose layout is the QVBoxLayout made
// by stack(). Do not pass another widget, or replace the page's layout with a different kind.
QVBoxLayout* column(QWidget* page) { return static_cast<QVBoxLayout*>(page->layout()); }

// The left alignment keeps the badge at its own width; without an alignment the column would give
// it the full width of the page as its cell.
void addBadge(QWidget* page, const L::Badge& badge) {
    column(page)->addWidget(new OnboardingStatusBadge(badge, page), 0, Qt::AlignLeft);
}

// Reads one fact, whether the system has a disk access to grant, and shownFacts() keeps exactly
// that one for this step. Three bullets are shown in either case; the fact changes the wording of
// the second.
void welcomePage(QWidget* page, const OnboardingFacts& facts) {
    column(page)->addWidget(stepHeader(QStringLiteral("sparkles"), "Bienvenue dans Quorrin",
                                       "Reprenez le contrôle sur les assistants IA installés sur votre ordinateur.", page));
    // The bullets get a container of their own so they can sit 16 apart while the sections of the
    // page stay 24 apart.
    auto* bullets = new QWidget(page);
    auto* list = stack(bullets, 16);
    list->addWidget(bullet(QStringLiteral("magnifyingglass.circle.fill"), "Inventaire transparent",
                           "Toutes les apps IA, extensions navigateur et serveurs MCP installés sont listés au même "
                           "endroit.",
                           bullets));
    // The permissions the system grants apps, only where the system keeps a list of them.
    if (facts.fdaOffered)
        list->addWidget(bullet(QStringLiteral("shield.lefthalf.filled"), "Permissions sous surveillance",
                               "Visualisez quels droits système (micro, caméra, fichiers…) ont été accordés à ces "
                               "apps.",
                               bullets));
    else
        list->addWidget(bullet(QStringLiteral("shield.lefthalf.filled"), "Zones sensibles protégées",
                               "En mode Protection, un outil IA qui veut lire ou modifier vos zones sensibles est "
                               "refusé, ou attend votre réponse.",
                               bullets));
    list->addWidget(bullet(QStringLiteral("exclamationmark.shield.fill"), "Alertes contextuelles",
                           "Quorrin signale les changements dans vos dossiers sensibles et repère les apps qui "
                           "embarquent une IA sans le mettre en avant.",
                           bullets));
    column(page)->addWidget(bullets);
}

// Explains how to register the daemon and reflects its status. The page reads the daemon status
// and the registration error, the same two facts shownFacts() keeps for this step.
void daemonPage(QWidget* page, const OnboardingFacts& facts, const OnboardingPageActions& actions) {
    column(page)->addWidget(stepHeader(QStringLiteral("gearshape.2.fill"), "Activer le service en arrière-plan",
                                       "Le service en arrière-plan de Quorrin lit l'inventaire et observe vos zones "
                                       "sensibles pendant votre session, sans bloquer l'interface. Vous pouvez "
                                       "l'arrêter à tout moment dans Réglages → Avancé.",
                                       page));
    addBadge(page, L::daemonBadge(facts.daemonStatus));
    auto* block = new QWidget(page);
    auto* rows = headedBlock(block, "Suivez les étapes ci-dessous :");
    // Held in a named variable because its label is passed on as a raw pointer. Once the daemon is
    // enabled the button reads "Enregistré" and is disabled, so the service is not registered
    // twice from here.
    const L::Button registration = L::registerButton(facts.daemonStatus);
    auto* registerButton = smallButton(registration.label.c_str(), "registerButton", registration.enabled,
                                       actions.registerDaemon, block);
    rows->addWidget(instructionRow(1,
                                   "Cliquez sur **Enregistrer** : Quorrin ajoute le service aux programmes lancés à "
                                   "l'ouverture de votre session, et le démarre.",
                                   registerButton, block));
    // Number of the next instruction. With a settings pane the rows are 1, 2 and 3; without one
    // the middle row is left out and the last becomes 2, so no gap shows in the numbering.
    int next = 2;
    // Where the system has a settings pane that approves background services.
    if (Workspace::canOpen(DaemonRegistration::loginItemsSettingsURL))
        rows->addWidget(instructionRow(
            next++, "Ouvrez Réglages Système et activez **Quorrin** dans la liste des services autorisés.",
            smallButton("Ouvrir Réglages", "openSettingsButton", true, [] { DaemonRegistration::openSystemSettings(); },
                        block),
            block));
    // Has no button: this step is only waiting for the status to change. It takes whatever number
    // the optional row left.
    rows->addWidget(
        instructionRow(next, "Revenez ici : le statut passera automatiquement à *Activé*.", nullptr, block));
    column(page)->addWidget(block);
    // Absent unless a registration failed with a message. It comes last, so its arrival does not
    // shift the instructions above it.
    if (facts.registrationError) {
        // The system's own text, shown as it is.
        QWidget* error =
            tintedNotice(QStringLiteral("exclamationmark.triangle.fill"), QString::fromStdString(*facts.registrationError),
                         DSTypography::captionEmphasized(), DSColors::critical(), DSColors::critical().tinted(0.08), 12,
                         page);
        // Replaces no visible text; the name lets the error box be found among the children of the
        // page.
        error->setObjectName(QStringLiteral("registrationError"));
        column(page)->addWidget(error);
    }
}

// Shown only where the system has such an access to grant (OnboardingFacts::fdaOffered).
void fdaPage(QWidget* page, const OnboardingFacts& facts) {
    // The page depends on the disk access status alone, through its badge; the header, the reasons
    // and the instructions are fixed text.
    column(page)->addWidget(stepHeader(QStringLiteral("externaldrive.fill.badge.checkmark"),
                                       "Autoriser l'accès complet au disque",
                                       "Pour lire la base macOS qui recense les permissions accordées aux apps "
                                       "(micro, caméra, fichiers…), Quorrin a besoin d'un accès complet au disque.",
                                       page));
    addBadge(page, L::fdaBadge(facts.fdaStatus));
    // Reason and instructions are separate blocks, so the page spacing of 24 divides them while a
    // heading stays 12 from its own text.
    auto* why = new QWidget(page);
    headedBlock(why, "Pourquoi est-ce nécessaire ?")
        ->addWidget(textLabel("Pour afficher les permissions, Quorrin consulte la base système de macOS en lecture "
                              "seule, lorsqu'elle est accessible. Pour l'inventaire, il lit aussi les configurations des "
                              "assistants et des extensions reconnus. Ces données restent sur votre ordinateur. Vous pouvez "
                              "retirer l'accès à tout moment dans Réglages Système.",
                              DSTypography::body(), DSColors::textSecondary(), why));
    column(page)->addWidget(why);
    auto* how = new QWidget(page);
    auto* rows = headedBlock(how, "Comment l'accorder :");
    // The button opens the settings directly and needs no callback from the caller, unlike the
    // actions that come in through OnboardingPageActions.
    rows->addWidget(instructionRow(
        1, "Ouvrez Réglages Système → Confidentialité & Sécurité → Accès complet au disque.",
        smallButton("Ouvrir Réglages", "openFDAButton", true, [] { FullDiskAccessProbe::openSystemSettings(); }, how),
        how));
    rows->addWidget(instructionRow(2, "Cliquez sur le **+** et ajoutez **Quorrin**.", nullptr, how));
    rows->addWidget(instructionRow(
        3, "Activez le bouton à côté de **Quorrin**. Revenez ici : le statut se mettra à jour.", nullptr, how));
    column(page)->addWidget(how);
}

// Unlike the other pages, this one hosts a panel supplied by the caller and is kept while facts
// change: shownFacts() reports none of its facts, and update() handles the one block that depends
// on them.
void programsPage(QWidget* page, const OnboardingFacts& facts, const OnboardingPageActions& actions) {
    column(page)->addWidget(stepHeader(
        QStringLiteral("person.badge.shield.checkmark.fill"), "Savoir quel programme modifie vos fichiers",
        "Avec son service système, qui tourne en root, Quorrin indique quel programme crée, modifie, "
        "renomme ou supprime un fichier dans vos zones sensibles, et reconnaît les outils IA lancés depuis un "
        "terminal. Sans lui, l'origine reste inconnue.",
        page));
    // Two absences are tolerated: no factory was supplied, or the factory returned null. In both
    // cases the page goes straight from the header to the instructions.
    if (actions.endpointSecurityPanel) {
        if (QWidget* panel = actions.endpointSecurityPanel(page)) column(page)->addWidget(panel);
    }
    auto* instructions = new QWidget(page);
    // update() looks the block up by this exact name; renaming it in one place only would leave
    // the block stuck in its first state.
    instructions->setObjectName(QStringLiteral("extensionInstructions"));
    auto* rows = headedBlock(instructions, "Comment l'activer :");
    rows->addWidget(instructionRow(1, "Cliquez sur **Activer** ci-dessus.", nullptr, instructions));
    rows->addWidget(instructionRow(2,
                                   "Saisissez le mot de passe administrateur que le système demande : le programme de "
                                   "surveillance tourne avec les droits root.",
                                   nullptr, instructions));
    rows->addWidget(instructionRow(3, "Revenez ici : le statut se met à jour dès que le programme répond.", nullptr,
                                   instructions));
    // The block is built even when it is not needed, and merely hidden, so that update() can bring
    // it back later. A hidden widget takes no room in the column. It is already a child of the
    // page, so showing it does not open a separate window.
    instructions->setVisible(L::showsExtensionInstructions(facts.extensionState, facts.extensionActivatable));
    column(page)->addWidget(instructions);
}

// Depends on the notification status and on the presence of a tray. The tray only changes the last
// part of the subtitle, which says how to keep the app running; the status drives the badge and
// the final block.
void notificationsPage(QWidget* page, const OnboardingFacts& facts, const OnboardingPageActions& actions) {
    // Without a tray, closing the window quits: the window is what keeps Quorrin running.
    column(page)->addWidget(stepHeader(QStringLiteral("bell.badge.fill"), "Recevoir les alertes en direct",
                                       facts.trayAvailable
                                           ? "Quand Quorrin détecte une activité critique (un changement dans vos clés "
                                             "SSH, par exemple), une notification du bureau apparaît. Elle ne part que "
                                             "tant que Quorrin est lancé : laissez son icône dans la zone de notification."
                                           : "Quand Quorrin détecte une activité critique (un changement dans vos clés "
                                             "SSH, par exemple), une notification du bureau apparaît. Elle ne part que "
                                             "tant que Quorrin est lancé : gardez sa fenêtre ouverte.",
                                       page));
    addBadge(page, L::notificationsBadge(facts.notificationStatus));
    // Tells the user what to expect before the block that asks for the permission.
    auto* what = new QWidget(page);
    headedBlock(what, "Ce qui sera notifié")
        ->addWidget(OnboardingPages::markdownLabel(
            "Seules les alertes de gravité **critique** déclenchent une notification système. Les alertes de moindre "
            "importance restent visibles dans le tableau de bord, sans interruption.",
            DSTypography::body(), DSColors::textSecondary(), what));
    column(page)->addWidget(what);
    auto* how = new QWidget(page);
    auto* rows = headedBlock(how, "Activer les notifications :");
    // After a refusal the request button is replaced by a way out: a link to the settings when the
    // system can open that address, otherwise advice about the desktop's notification service,
    // without a button.
    if (L::offersNotificationSettings(facts.notificationStatus)) {
        if (Workspace::canOpen(OnboardingPages::notificationSettingsURL))
            rows->addWidget(instructionRow(1,
                                           "Les notifications ont été refusées. Ouvrez Réglages Système → Notifications "
                                           "→ **Quorrin** et activez-les.",
                                           smallButton("Ouvrir Réglages", "openNotificationSettingsButton", true,
                                                       [] { OnboardingPages::openNotificationSettings(); }, how),
                                           how));
        else
            rows->addWidget(instructionRow(1,
                                           "Aucun service de notifications ne répond sur ce bureau. Activez celui de "
                                           "votre environnement (ou installez-en un), puis relancez Quorrin.",
                                           nullptr, how));
    } else {
        // Covers the remaining statuses. Not yet asked gives an enabled button; authorized or
        // provisional leaves the row in place with the button disabled.
        const L::Button activate = L::activateNotificationsButton(facts.notificationStatus);
        rows->addWidget(instructionRow(1,
                                       "Cliquez sur **Activer** : Quorrin vérifie que votre bureau affiche les "
                                       "notifications. Vous recevrez alors les alertes critiques.",
                                       smallButton(activate.label.c_str(), "activateNotificationsButton",
                                                   activate.enabled, actions.requestNotifications, how),
                                       how));
    }
    column(page)->addWidget(how);
}

// Reads the whole set of facts, through the summary. Symbol, title, rows and notice are computed
// from the same snapshot, so the number in the title agrees with the rows listed below it.
void donePage(QWidget* page, const OnboardingFacts& facts) {
    // Done only when nothing is left; otherwise the title counts what is.
    const bool complete = L::stepsLeft(facts) == 0;
    column(page)->addWidget(stepHeader(complete ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("info.circle.fill"),
                                       QString::fromStdString(L::doneTitle(facts)),
                                       "Les éléments ci-dessous indiquent ce qui est en place. Cliquez sur Terminer pour "
                                       "accéder au tableau de bord.",
                                       page));
    auto* summary = new QWidget(page);
    auto* rows = stack(summary, 16);
    // One widget per row, in the order summary() returns them. Rows that do not apply, such as
    // disk access where it is not offered, are already missing from the list.
    for (const auto& row : L::summary(facts)) rows->addWidget(new OnboardingSummaryRow(row, summary));
    column(page)->addWidget(summary);
    // Decided separately from `complete`: when only the bundled extension is not active, the title
    // says incomplete but this notice stays away.
    if (L::showsClosingNotice(facts)) {
        QWidget* notice = tintedNotice(QStringLiteral("info.circle.fill"),
                                       localizedText("Certaines fonctionnalités seront limitées tant que ces étapes ne "
                                                     "sont pas terminées. Vous pouvez les compléter plus tard dans "
                                                     "Réglages → Avancé."),
                                       DSTypography::body(), DSColors::textSecondary(), DSColors::info().tinted(0.08), 16,
                                       page);
        notice->setObjectName(QStringLiteral("closingNotice"));
        column(page)->addWidget(notice);
    }
}

}  // namespace

// Draws a badge decided by OnboardingLogic: a dot and a text in the colour of its kind, over a
// light tint of it. The badge is copied into a member because paintEvent() needs the kind later.
// The shown text does not change after construction; a new status takes a new badge.
OnboardingStatusBadge::OnboardingStatusBadge(const OnboardingLogic::Badge& badge, QWidget* parent)
    : QWidget(parent), badge_(badge) {
    setObjectName(QStringLiteral("stepStatusBadge"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(8);
    dot_ = new DSDot(badge.kind, badge.pulsing, std::nullopt, this);
    line->addWidget(dot_, 0, Qt::AlignVCenter);
    text_ = new DSLabel(localizedText(badge.text), DSTypography::captionEmphasized(), color(badge.kind), this);
    line->addWidget(text_, 0, Qt::AlignVCenter);
    // Fixed in both directions, so that the tinted background hugs the dot and the text instead of
    // growing with the page.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Uses the label's displayed text, so what is read aloud is the translated wording and not the
    // key.
    accessibilityRow(this, text_->text());
    // The background is painted by hand, so it needs an explicit repaint when the appearance
    // changes. qOverload<>() selects the update() without arguments among several overloads. With
    // `this` as context the connection ends with the badge, although the shared environment
    // outlives it.
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// The text as displayed, after lookup; the key is what badge_ holds.
QString OnboardingStatusBadge::text() const { return text_->text(); }

// Same kind as the dot and the text, at a tenth of its strength, so the three cannot disagree.
void OnboardingStatusBadge::paintEvent(QPaintEvent*) { paintRoundedFill(this, color(badge_.kind).tinted(0.10), 6); }

// One line of the closing summary: symbol and label on the left, the state as a coloured badge on
// the right. The row is copied, so it may come from a temporary list, as it does on the done page.
OnboardingSummaryRow::OnboardingSummaryRow(const OnboardingLogic::SummaryRow& row, QWidget* parent)
    : QWidget(parent), row_(row) {
    setObjectName(QStringLiteral("summaryRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(6);
    line->addWidget(new DSSymbolView(QString::fromStdString(row.icon), DSTypography::body(), DSColors::textPrimary(), this),
                    0, Qt::AlignVCenter);
    auto* label = new DSLabel(localizedText(row.label), DSTypography::body(), DSColors::textPrimary(), this);
    line->addWidget(label, 0, Qt::AlignVCenter);
    // Takes up the free width between label and badge, which pushes the badges to the right edge
    // and lines them up from row to row.
    line->addStretch(1);
    auto* badge = new DSStatusBadge(row.kind, QString::fromStdString(row.value), std::nullopt, false, this);
    line->addWidget(badge, 0, Qt::AlignVCenter);
    // As for the status badge, the hand-painted background has to be asked to repaint when the
    // appearance changes.
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void OnboardingSummaryRow::paintEvent(QPaintEvent*) { paintRoundedFill(this, DSColors::surface(), 6); }

// Entry point for building a page. The page is created first and then filled by the builder for
// the step, and the caller receives it with `parent` as its owner. The actions go only to the
// steps that have something to trigger: daemon, programs and notifications. A value outside the
// enumerators yields a page without content.
QWidget* OnboardingPages::make(OnboardingStep step, const OnboardingFacts& facts, const OnboardingPageActions& actions,
                               QWidget* parent) {
    QWidget* page = newPage(parent);
    switch (step) {
        case Step::welcome: welcomePage(page, facts); break;
        case Step::daemon: daemonPage(page, facts, actions); break;
        case Step::fda: fdaPage(page, facts); break;
        case Step::programs: programsPage(page, facts, actions); break;
        case Step::notifications: notificationsPage(page, facts, actions); break;
        case Step::done: donePage(page, facts); break;
    }
    return page;
}

// Copies the facts the step's page was built from and leaves the rest at their defaults, so two
// results are equal when the page would look the same. For the daemon step, facts that differ only
// in the disk access status compare equal. A builder that starts reading another fact needs it
// added here, or the change goes unnoticed in such a comparison.
OnboardingFacts OnboardingPages::shownFacts(OnboardingStep step, const OnboardingFacts& facts) {
    OnboardingFacts shown;
    switch (step) {
        case Step::welcome: shown.fdaOffered = facts.fdaOffered; break;
        // Deliberately empty: a change in the extension's state yields the same result here,
        // because update() applies it to the existing page.
        case Step::programs: break;
        case Step::daemon:
            shown.daemonStatus = facts.daemonStatus;
            shown.registrationError = facts.registrationError;
            break;
        case Step::fda: shown.fdaStatus = facts.fdaStatus; break;
        case Step::notifications:
            shown.notificationStatus = facts.notificationStatus;
            shown.trayAvailable = facts.trayAvailable;
            break;
        // The summary may involve any of the facts, so all of them are kept.
        case Step::done: shown = facts; break;
    }
    return shown;
}

// Brings a page already on screen up to date without rebuilding it. Only the programs step has
// something to adjust, and a null page is ignored. If the extension leaves the disabled state, the
// instructions disappear; if it returns there and can be activated, they come back.
void OnboardingPages::update(QWidget* page, OnboardingStep step, const OnboardingFacts& facts) {
    if (!page || step != Step::programs) return;
    // The search covers nested children and returns null when nothing has that name, in which case
    // nothing is changed.
    if (auto* instructions = page->findChild<QWidget*>(QStringLiteral("extensionInstructions")))
        instructions->setVisible(L::showsExtensionInstructions(facts.extensionState, facts.extensionActivatable));
}

// Looks up the key, then tries to turn the emphasis marks into rich text. When the conversion
// gives nothing, the same sentence is shown plain with its asterisks removed, so the user never
// sees raw marks.
DSLabel* OnboardingPages::markdownLabel(const std::string& key, const QFont& font, const DSColor& color,
                                        QWidget* parent) {
    const std::string text = Localized::string(key);
    const std::optional<QString> html = AssessmentTexts::explanationHTML(text);
    auto* label = wrappingLabel(html ? *html : withoutEmphasis(text), font, color, parent);
    // Set explicitly to match the branch taken; left to automatic detection, Qt would guess from
    // the content whether the text is markup.
    label->setTextFormat(html ? Qt::RichText : Qt::PlainText);
    // Given without marks or markup, so that a screen reader speaks the sentence and not its
    // formatting.
    label->setAccessibleName(withoutEmphasis(text));
    return label;
}

// Opens the same address that the notifications page tests with canOpen() before offering the
// button; keep the two on one constant, or the button may lead somewhere that was not checked.
void OnboardingPages::openNotificationSettings() { Workspace::open(notificationSettingsURL); }

}  // namespace quorrin
