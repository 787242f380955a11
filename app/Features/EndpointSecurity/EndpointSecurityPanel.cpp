/*
 * Shows the state of the endpoint security extension as a badge, an explanation, an optional
 * failure line and the buttons that fit that state. The state is worked out afresh on each redraw
 * from the extension and the daemon's last ping. Redraws are triggered by the app state's signal
 * and by the extension's single observer slot, which the panel borrows for its lifetime. While the
 * panel is visible, a loop refreshes the extension and the disk access reading; hiding the panel
 * ends it.
 */
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/Features/EndpointSecurity/EndpointSecurityPanel.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"
#include "platform/workspace/Workspace.hpp"

namespace quorrin {

namespace {
using S = EndpointSecurityState;
using Phase = EndpointSecurityExtension::Phase;
// Counted from the end of one refresh to the start of the next, because the timer is started only
// when a refresh reports back.
constexpr int kRefreshIntervalMs = 3000;

QString lookedUp(const char* key) { return QString::fromStdString(Localized::string(key)); }
}  // namespace

// Returns the lookup key, not the displayed text; redraw() looks it up before comparing it with
// the badge. The switch has no default, so a compiler can warn when a new state is left out.
std::string EndpointSecurityPanelTexts::badgeLabel(EndpointSecurityState state) {
    switch (state) {
        case S::disabled: return "Désactivée";
        case S::awaitingApproval: return "En attente de votre accord";
        case S::enabledUnlinked: return "Non reliée au service en arrière-plan";
        case S::enabledLinked: return "Active";
        case S::enabledUnconfirmed: return "Activée";
    }
    return {};
}

// An unconfirmed link gets the same success tone as a confirmed one; only a link known to be
// missing, or a pending approval, gives a warning.
DSStatusKind EndpointSecurityPanelTexts::badgeKind(EndpointSecurityState state) {
    switch (state) {
        case S::disabled: return DSStatusKind::neutral;
        case S::awaitingApproval:
        case S::enabledUnlinked: return DSStatusKind::warning;
        case S::enabledLinked:
        case S::enabledUnconfirmed: return DSStatusKind::success;
    }
    return DSStatusKind::neutral;
}

// Here the extension is the root program started through polkit: what each state means
// for it, and nothing of another system's settings panes.
std::string EndpointSecurityPanelTexts::explanation(EndpointSecurityState state) {
    switch (state) {
        case S::disabled:
            return Localized::string(
                "Le service système de Quorrin ne tourne pas : l'origine d'un changement de fichier reste inconnue et "
                "le mode Protection ne bloque rien. Il tourne en root, ne lit pas le contenu des fichiers et n'envoie "
                "rien hors de votre ordinateur.");
        case S::awaitingApproval:
            return Localized::string(
                "Le système attend votre accord : saisissez le mot de passe administrateur dans sa fenêtre "
                "d'authentification.");
        case S::enabledUnlinked:
            return Localized::string(
                "Le service système de Quorrin tourne, mais le service en arrière-plan ne le joint pas (il réessaie "
                "de lui-même). D'ici là, l'origine des changements reste inconnue et le mode Protection ne bloque rien.");
        case S::enabledLinked:
            return Localized::string(
                "Quorrin indique quel programme crée, modifie, renomme ou supprime les fichiers de vos zones "
                "sensibles, et reconnaît les outils IA lancés depuis un terminal.");
        case S::enabledUnconfirmed:
            return Localized::string(
                "Le service système de Quorrin tourne ; le service en arrière-plan n'a pas encore dit s'il le joint.");
    }
    return {};
}

std::string EndpointSecurityPanelTexts::waitingExplanation() {
    return Localized::string(
        "Le service système de Quorrin tourne, mais le service en arrière-plan n'est pas en marche : rien ne lui "
        "transmet vos zones, l'origine des changements reste inconnue et le mode Protection ne bloque rien.");
}

bool EndpointSecurityPanelTexts::offersActivation(EndpointSecurityState state, bool activationAvailable) {
    return state == S::disabled && activationAvailable;
}

EndpointSecurityPanel::EndpointSecurityPanel(AppState& state, bool explainsActiveState, QWidget* parent)
    : EndpointSecurityPanel(state, EndpointSecurityExtension::shared(), explainsActiveState, parent) {}

// Both references are kept, so the app state and the extension must outlive the panel. The closing
// redraw() uses the badge, the buttons and both labels, so it has to come after they are all
// built.
EndpointSecurityPanel::EndpointSecurityPanel(AppState& state, EndpointSecurityExtension& ext, bool explainsActiveState,
                                             QWidget* parent)
    : QWidget(parent), state_(state), ext_(ext), explainsActiveState_(explainsActiveState) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    badgeRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(badgeRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    badge_ = new DSStatusBadge(DSStatusKind::neutral, "Désactivée", std::nullopt, false, badgeRow_);
    row->addWidget(badge_);
    row->addStretch(1);
    // The four buttons are created together and stay in the row; redraw() only shows, hides,
    // enables or disables them.
    auto makeButton = [this, row](const char* key) {
        auto* b = new QPushButton(lookedUp(key), badgeRow_);
        DSOutlineButtonStyle::apply(b);  // the app's rounded button, not the toolkit's square one
        row->addWidget(b);
        return b;
    };
    activate_ = makeButton("Activer");
    openApproval_ = makeButton("Ouvrir Réglages Système");
    openFullDiskAccess_ = makeButton("Ouvrir l'accès complet au disque");
    deactivate_ = makeButton("Désactiver");
    layout->addWidget(badgeRow_);

    explanation_ = new DSLabel(QString(), DSTypography::caption(), DSColors::textSecondary(), this);
    explanation_->setWordWrap(true);
    layout->addWidget(explanation_);
    failure_ = new DSLabel(QString(), DSTypography::caption(), DSColors::critical(), this);
    failure_->setWordWrap(true);
    layout->addWidget(failure_);

    connect(activate_, &QPushButton::clicked, this, [this] { ext_.activate(); });
    connect(deactivate_, &QPushButton::clicked, this, [this] { ext_.deactivate(); });
    connect(openApproval_, &QPushButton::clicked, this, [] { open(EndpointSecurityPanelTexts::approvalPaneURL); });
    connect(openFullDiskAccess_, &QPushButton::clicked, this,
            [] { open(EndpointSecurityPanelTexts::fullDiskAccessPaneURL); });
    connect(&state_, &AppState::changed, this, &EndpointSecurityPanel::redraw);

    // The extension has one observer slot: keep whoever held it informed as well.
    previousObserver_ = ext_.changed;
    // The earlier observer is copied into the closure and called first, so it still hears of each
    // change that this panel redraws for.
    ext_.changed = [this, previous = previousObserver_] {
        if (previous) previous();
        redraw();
    };

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &EndpointSecurityPanel::loop);
    redraw();
}

// Puts back the observer found at construction, so the extension no longer calls into this panel.
// If a second panel was opened over a first, its end leaves the first one's observer in the slot.
EndpointSecurityPanel::~EndpointSecurityPanel() { ext_.changed = previousObserver_; }

// Without a ping the link is passed on as unknown, which is not the same as a ping saying that the
// link is down.
EndpointSecurityState EndpointSecurityPanel::current() const {
    const auto& ping = state_.daemonPing();
    return ext_.state(ping ? ping->endpointSecurityLinked : std::nullopt);
}

// Recomputes the whole panel from the current state, so it can be called at any time and in any
// order with the refreshes. `waiting` overrides the badge's label and tone as well as the
// explanation, but the buttons still follow the underlying state.
void EndpointSecurityPanel::redraw() {
    const S now = current();
    const bool waiting = EndpointSecurityPanelTexts::waitsForService(now, state_.daemonRunning());
    const std::string label = waiting ? EndpointSecurityPanelTexts::waitingLabel : EndpointSecurityPanelTexts::badgeLabel(now);
    const DSStatusKind kind = waiting ? DSStatusKind::warning : EndpointSecurityPanelTexts::badgeKind(now);
    // The badge is replaced only when its tone or text differs, so the regular refreshes do not
    // rebuild it for nothing.
    if (badge_->kind() != kind || badge_->text() != lookedUp(label.c_str())) {
        auto* fresh = new DSStatusBadge(kind, QString::fromStdString(label), std::nullopt, false, badgeRow_);
        // replaceWidget() keeps the badge's place before the stretch and returns the old layout
        // item, which the caller must delete. The old badge widget is not deleted by that and is
        // released separately.
        delete badgeRow_->layout()->replaceWidget(badge_, fresh);
        badge_->deleteLater();
        badge_ = fresh;
    }
    const bool requesting = ext_.phase().kind == Phase::Case::requesting;
    const std::optional<std::string> unavailable = ext_.activationUnavailable();
    // The button is hidden, not merely disabled, when activation is unavailable; the reason is
    // added to the explanation below.
    activate_->setVisible(EndpointSecurityPanelTexts::offersActivation(now, !unavailable));
    activate_->setEnabled(!requesting);
    // A settings pane only where the system has one to open.
    openApproval_->setVisible(now == S::awaitingApproval && Workspace::canOpen(EndpointSecurityPanelTexts::approvalPaneURL));
    openFullDiskAccess_->setVisible(now == S::enabledUnlinked &&
                                    Workspace::canOpen(EndpointSecurityPanelTexts::fullDiskAccessPaneURL));
    deactivate_->setVisible(now == S::enabledUnlinked || now == S::enabledLinked || now == S::enabledUnconfirmed);
    // While a request is running, deactivation stays possible in the unlinked state but is blocked
    // in the linked and unconfirmed ones.
    deactivate_->setEnabled(now == S::enabledUnlinked || !requesting);

    // Only a working extension may go without an explanation. With explainsActiveState_ false,
    // enabledLinked hides the text unless the panel is waiting for the service, while disabled,
    // awaitingApproval and enabledUnlinked still show it.
    const bool running = !waiting && (now == S::enabledLinked || now == S::enabledUnconfirmed);
    std::string explanation =
        waiting ? EndpointSecurityPanelTexts::waitingExplanation() : EndpointSecurityPanelTexts::explanation(now);
    if (now == S::disabled && unavailable) explanation += " " + *unavailable;
    explanation_->setText(QString::fromStdString(explanation));
    explanation_->setVisible(explainsActiveState_ || !running);
    // The failure depends on the extension's phase and not on its state, so it can appear beside
    // any badge. Its text is emptied once the phase is no longer failed.
    const bool failed = ext_.phase().kind == Phase::Case::failed;
    failure_->setText(failed ? QString::fromStdString(Localized::format("Échec : %@", {ext_.phase().text})) : QString());
    failure_->setVisible(failed);
    if (shown_ != now) {
        // Recorded before the signal, so a slot that leads back into redraw() with the same state
        // does not emit it again.
        shown_ = now;
        emit stateChanged(now);
    }
}

void EndpointSecurityPanel::refreshOnce(std::function<void()> done) {
    ext_.refreshSystemState();
    // The disk access answer may arrive after the panel is gone. The weak pointer expires with the
    // panel's `alive_`, and `done` is then dropped; this matters because loop() passes a callback
    // that uses `this`.
    std::weak_ptr<int> alive = alive_;
    state_.refreshFullDiskAccess([alive, done = std::move(done)] {
        if (!alive.expired() && done) done();
    });
}

// One turn of the polling: refresh, then start the single-shot timer, whose timeout calls this
// again. Refreshes started by the timer therefore do not overlap, however long one takes.
void EndpointSecurityPanel::loop() {
    if (!looping_) return;
    refreshOnce([this] {
        // Checked again because the panel may have been hidden during the refresh; starting the
        // timer then would keep polling for a hidden panel.
        if (looping_) timer_->start(kRefreshIntervalMs);
    });
}

void EndpointSecurityPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event during polling must not start a second chain. The flag is set before loop(),
    // which returns at once without it.
    if (!looping_) {
        looping_ = true;
        loop();
    }
}

void EndpointSecurityPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stopping the timer cancels a waiting turn, and clearing the flag keeps a refresh still under
    // way from starting another.
    looping_ = false;
    timer_->stop();
}

// Does nothing when the system has no handler for the address, so a click has no effect there.
void EndpointSecurityPanel::open(const std::string& address) {
    if (!Workspace::canOpen(address)) return;
    Workspace::open(address);
}

}  // namespace quorrin
