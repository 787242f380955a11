/*
 * Builds a settings page once, then keeps its controls in step with the shared AppState. The
 * constructor lays out the sections, whose builders create the controls and store them in members,
 * and only then connects the signals. A user edit copies the current settings, changes one field
 * and hands the copy back to the state. The state's changed signal leads to refresh(), which reads
 * the settings again and sets each control without writing back. The language-model column is
 * disabled as a whole, so its controls show stored values but take no user input.
 */
#include "app/Features/Settings/EvaluationSettingsView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Features/Settings/SettingsControls.hpp"
#include "app/Features/Settings/SettingsLogic.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// The size is passed along with the pointer, so the view need not end in a null byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A rounded banner: a symbol (in a tile or bare), a bold line and a wrapping caption.
QWidget* banner(const DSColor& fill, std::optional<DSColor> stroke, double radius, QWidget* symbol, const char* title,
                const char* text, Qt::Alignment align) {
    // The box has no parent here; the caller gives it one by adding it to a layout. The symbol
    // passes to the box in the same way, through the row's layout.
    auto* box = new RoundedBox(fill, radius);
    if (stroke) box->setStroke(*stroke, 0.5);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(symbol, 0, align);
    // The column starts without a parent, and its labels get theirs when addLayout() attaches it
    // to the row, whose layout sits on the box.
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(new DSLabel(settingsText(title), DSTypography::bodyEmphasized(), DSColors::textPrimary()));
    auto* caption = new DSLabel(settingsText(text), DSTypography::caption(), DSColors::textSecondary());
    caption->setWordWrap(true);
    column->addWidget(caption);
    // The stretch of 1 gives the text the width left beside the symbol, which the wrapping caption
    // needs to spread over.
    row->addLayout(column, 1);
    return box;
}

// Returns the box that holds both widgets and hands the stepper and the label back through the two
// pointers, so the caller can keep them in members. The label is created empty; refresh() fills
// it. The arrows move by 5, but a typed value can be any whole number from 0 to 100. The fixed
// label width keeps the stepper in place when the text changes length.
QWidget* scoreControl(QSpinBox** stepper, DSLabel** value, const char* label) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    *stepper = new QSpinBox(box);
    (*stepper)->setRange(0, 100);
    (*stepper)->setSingleStep(5);
    (*stepper)->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    (*stepper)->setAccessibleName(settingsText(label));
    *value = new DSLabel(QString(), DSTypography::bodyEmphasized(), DSColors::textPrimary(), box);
    (*value)->setFixedWidth(60);
    (*value)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(*stepper);
    row->addWidget(*value);
    return box;
}

}  // namespace

// The order matters: the section builders must run before the connect() calls, which use the
// control members they fill, and refresh() comes last because it touches nearly all of them. The
// state is held by reference and must outlive the view.
EvaluationSettingsView::EvaluationSettingsView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(new SettingsHeader("Évaluation des risques",
                                         "L'évaluation heuristique analyse un événement à la demande ; les moteurs LLM "
                                         "viendront la compléter.",
                                         this));

    auto* heuristic = new SettingsGroup(
        "Moteur heuristique",
        QString("Toujours actif. Fonctionne entièrement sur votre ordinateur, sans IA. Ce score indicatif utilise des règles "
                "fixes et le contexte récent de l'événement ; il n'apprend pas vos habitudes."),
        this);
    // This row shows a fixed badge in place of a switch: the engine has no setting behind it, and
    // refresh() never touches it.
    heuristic->add(new SettingsRow(
        "Heuristique locale",
        QString("Scoring algorithmique : volume inhabituel, heure atypique, combinaisons suspectes."),
        QString("function"),
        new DSStatusBadge(DSStatusKind::success, "Toujours actif", QString("checkmark.circle.fill"))));
    layout->addWidget(heuristic);

    // The fixed 36 by 36 square keeps the symbol's background from stretching with the banner; the
    // layout without margins centres the symbol in it.
    auto* tile = new RoundedBox(DSColors::accent().tinted(0.18), 6);
    tile->setFixedSize(36, 36);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new DSSymbolView("wand.and.stars", DSIcon::regular(), DSColors::accentContent()), 0,
                          Qt::AlignCenter);
    layout->addWidget(banner(DSColors::accent().tinted(0.08), DSColors::accent().tinted(0.2), 14, tile,
                             "Moteurs LLM : à venir",
                             "Seule l'évaluation heuristique est active. Les réglages des moteurs LLM ci-dessous "
                             "seront disponibles quand ces moteurs seront connectés.",
                             Qt::AlignVCenter));

    // One container holds the three language-model groups, so a single setEnabled() call governs
    // them together.
    engines_ = new QWidget(this);
    auto* column = new QVBoxLayout(engines_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(localSection());
    column->addWidget(remoteSection());
    column->addWidget(escalationSection());
    // In Qt, a child of a disabled widget stays disabled even when setEnabled(true) is called on
    // it. The per-control calls in refresh() therefore have no visible effect while this container
    // is off, and would decide the state of each control if it were enabled.
    engines_->setEnabled(false);
    layout->addWidget(engines_);
    // Takes up the spare height so the groups stay at the top at their natural size.
    layout->addStretch(1);

    // Edits a copy and passes it whole to setSettings(), so each handler changes its own field and
    // keeps the others as they stand at that moment. Each handler captures its own copy of this
    // lambda, which stays valid after the constructor returns.
    auto write = [this](auto change) {
        AppSettings s = state_.settings();
        change(s);
        state_.setSettings(s);
    };
    // toggled also fires when code changes the box, even a disabled one, which is why refresh()
    // sets the switches through setSilently().
    connect(localEnabled_, &QCheckBox::toggled, this, [write](bool on) { write([on](AppSettings& s) { s.localLLMEnabled = on; }); });
    // activated fires only on a user's choice, not on setCurrentIndex(), so refreshing the menu
    // cannot write a provider. The stored model is left alone here; refresh() then rebuilds the
    // model list for the new provider.
    connect(localProvider_, &QComboBox::activated, this, [this, write](int i) {
        const auto p = static_cast<LocalLLMProvider>(localProvider_->itemData(i).toInt());
        write([p](AppSettings& s) { s.localLLMProvider = p; });
    });
    // Reads the item's data, not its label: the label is localized, while the data hold the raw
    // model name that the settings store.
    connect(model_, &QComboBox::activated, this, [this, write](int i) {
        const std::string m = model_->itemData(i).toString().toStdString();
        write([m](AppSettings& s) { s.localLLMModel = m; });
    });
    connect(latency_, &QComboBox::activated, this, [this, write](int i) {
        const auto ms = latency_->itemData(i).toLongLong();
        write([ms](AppSettings& s) { s.localLLMMaxLatencyMs = ms; });
    });
    connect(remoteEnabled_, &QCheckBox::toggled, this, [write](bool on) { write([on](AppSettings& s) { s.remoteLLMEnabled = on; }); });
    connect(remoteProvider_, &QComboBox::activated, this, [this, write](int i) {
        const auto p = static_cast<RemoteLLMProvider>(remoteProvider_->itemData(i).toInt());
        write([p](AppSettings& s) { s.remoteLLMProvider = p; });
    });
    connect(anonymizePaths_, &QCheckBox::toggled, this, [write](bool on) { write([on](AppSettings& s) { s.remoteLLMAnonymizePaths = on; }); });
    connect(anonymizeDomains_, &QCheckBox::toggled, this, [write](bool on) { write([on](AppSettings& s) { s.remoteLLMAnonymizeDomains = on; }); });
    // valueChanged fires for each new value, not just the final one. With Qt's default keyboard
    // tracking, typing 75 into an empty field writes 7 and then 75.
    connect(localStepper_, &QSpinBox::valueChanged, this, [write](int v) { write([v](AppSettings& s) { s.escalateToLocalAt = v; }); });
    connect(remoteStepper_, &QSpinBox::valueChanged, this, [write](int v) { write([v](AppSettings& s) { s.escalateToRemoteAt = v; }); });
    // Covers changes made elsewhere in the application as well as those written by the handlers
    // above.
    connect(&state_, &AppState::changed, this, &EvaluationSettingsView::refresh);
    // Gives the controls their first values, without waiting for a change of state.
    refresh();
}

// Creates the local engine's controls and stores them in members, without values: the constructor
// connects them and refresh() fills them in.
QWidget* EvaluationSettingsView::localSection() {
    auto* group = new SettingsGroup("LLM local",
                                    QString("Utilise un modèle qui tourne entièrement sur votre ordinateur. Aucune donnée n'est "
                                            "envoyée sur Internet. Recommandé pour les évaluations détaillées."));
    localEnabled_ = settingsSwitch();
    group->add(new SettingsRow("Activer le LLM local",
                               QString("Améliore la qualité des explications pour les événements complexes."),
                               QString("cpu.fill"), localEnabled_));
    group->add(new SettingsDivider);
    localProvider_ = settingsMenu(220);
    // Each item carries the enum value as an int, the same type that refresh() searches for with
    // findData() and that the handler casts back.
    for (auto p : allCases<LocalLLMProvider>())
        localProvider_->addItem(qs(Localized::known(rawValue(p))), static_cast<int>(p));
    localProviderRow_ = new SettingsRow("Fournisseur",
                                        QString("Ollama doit être installé. MLX est optimisé pour Apple Silicon. "
                                                "Foundation Models exploite Apple Intelligence."),
                                        QString("shippingbox.fill"), localProvider_);
    group->add(localProviderRow_);
    group->add(new SettingsDivider);
    // Left empty here because the list depends on the chosen provider; refresh() fills it.
    model_ = settingsMenu(220);
    group->add(new SettingsRow("Modèle", std::nullopt, QString("shippingbox"), model_));
    group->add(new SettingsDivider);
    latency_ = settingsMenu(100);
    // The delay is stored as a qlonglong, matching the lookup in refresh() and the toLongLong() in
    // the handler.
    for (const auto& [label, ms] : SettingsTexts::latencyChoices()) latency_->addItem(qs(label), qlonglong(ms));
    group->add(new SettingsRow(
        "Latence maximale tolérée",
        QString("Au-delà, l'évaluation détaillée est annulée et seul le score heuristique est conservé."),
        QString("stopwatch"), latency_));
    group->add(new SettingsDivider);
    test_ = settingsButton("Tester");
    group->add(new SettingsRow("Test de connexion",
                               QString("Vérifie que le modèle est accessible et répond correctement."),
                               QString("antenna.radiowaves.left.and.right"), test_));
    return group;
}

// Same scheme as localSection(), for the remote engine's own settings.
QWidget* EvaluationSettingsView::remoteSection() {
    auto* group = new SettingsGroup(
        "LLM distant", QString("Envoie des métadonnées d'événements (jamais le contenu de fichiers) à un fournisseur "
                               "d'IA externe. Recommandé d'activer l'anonymisation."));
    // A plain wrapper whose margins inset the banner from the edges of the group, since it is not
    // a SettingsRow.
    auto* warningBox = new QWidget;
    auto* warningLayout = new QVBoxLayout(warningBox);
    warningLayout->setContentsMargins(16, 6, 16, 6);
    // No outline, unlike the page's other banner, and the symbol is aligned to the top so that it
    // stays beside the title when the long caption wraps.
    warningLayout->addWidget(banner(
        DSColors::warning().tinted(0.08), std::nullopt, 10,
        new DSSymbolView("exclamationmark.triangle.fill", DSIcon::regular(), DSColors::warning()),
        "Considération de confidentialité",
        "Activer un LLM distant envoie des métadonnées de votre activité à un service tiers. Quorrin applique une "
        "anonymisation par défaut, mais le risque résiduel n'est jamais nul. Pour une confidentialité maximale, "
        "restez sur les moteurs locaux.",
        Qt::AlignTop));
    group->add(warningBox);
    remoteEnabled_ = settingsSwitch();
    group->add(new SettingsRow("Activer le LLM distant",
                               QString("Envoi via Internet à un fournisseur tiers. Nécessite une clé API."),
                               QString("globe"), remoteEnabled_));
    group->add(new SettingsDivider);
    remoteProvider_ = settingsMenu(220);
    for (auto p : allCases<RemoteLLMProvider>())
        remoteProvider_->addItem(qs(Localized::known(rawValue(p))), static_cast<int>(p));
    // The row is kept in a member as well as the menu, because refresh() changes its icon with the
    // provider.
    remoteProviderRow_ = new SettingsRow("Fournisseur", std::nullopt, QString("sparkles"), remoteProvider_);
    group->add(remoteProviderRow_);
    group->add(new SettingsDivider);
    apiKey_ = settingsButton("Configurer la clé");
    group->add(new SettingsRow("Clé API", std::nullopt, QString("key.fill"), apiKey_));
    group->add(new SettingsDivider);
    anonymizePaths_ = settingsSwitch();
    group->add(new SettingsRow("Anonymiser les chemins",
                               QString("Remplace ~/Documents/Fiscal/decla.pdf par <USER>/<CAT:financial>/<FILE:pdf>."),
                               QString("rectangle.and.text.magnifyingglass"), anonymizePaths_));
    group->add(new SettingsDivider);
    anonymizeDomains_ = settingsSwitch();
    group->add(new SettingsRow("Anonymiser les domaines",
                               QString("Remplace les noms de domaines spécifiques par leur catégorie."),
                               QString("network.badge.shield.half.filled"), anonymizeDomains_));
    group->add(new SettingsDivider);
    preview_ = settingsButton("Aperçu");
    group->add(new SettingsRow("Aperçu de ce qui sera envoyé",
                               QString("Inspectez le payload anonymisé avant d'autoriser un envoi réel."),
                               QString("eye"), preview_));
    return group;
}

// The two thresholds are independent: each stepper writes its own field, and neither limits the
// range of the other.
QWidget* EvaluationSettingsView::escalationSection() {
    auto* group = new SettingsGroup(
        "Règles d'escalade automatique",
        QString("Plus le score est élevé, plus le moteur utilisé est précis (et coûteux). Le LLM distant n'est jamais "
                "déclenché automatiquement — il propose toujours l'option."));
    group->add(new SettingsRow(
        "Score d'escalade vers LLM local",
        QString("Au-dessus de ce score, l'événement est analysé par le LLM local (si activé)."), QString("arrow.up.right"),
        scoreControl(&localStepper_, &localScore_, "Score d'escalade vers LLM local")));
    group->add(new SettingsDivider);
    group->add(new SettingsRow(
        "Score d'escalade vers LLM distant",
        QString("Au-dessus de ce score, Quorrin propose le LLM distant. Jamais automatique."),
        QString("arrow.up.right.circle.fill"),
        scoreControl(&remoteStepper_, &remoteScore_, "Score d'escalade vers LLM distant")));
    group->add(new SettingsDivider);
    group->add(new SettingsRow(
        "Zones exclues du LLM distant",
        QString("Les zones marquées « médical », « identifiants » et « banque » sont automatiquement exclues du LLM "
                "distant."),
        QString("shield.fill"), settingsButton("Configurer")));
    return group;
}

// Copies the stored settings into the controls. It must not trigger the write handlers, so
// switches and steppers are set with their signals held back.
void EvaluationSettingsView::refresh() {
    const AppSettings& s = state_.settings();
    setSilently(localEnabled_, s.localLLMEnabled);
    // findData() gives -1 when no item carries the stored value, and an index of -1 leaves a menu
    // with no selection.
    setSilently(localProvider_, localProvider_->findData(static_cast<int>(s.localLLMProvider)));
    localProviderRow_->setIcon(qs(icon(s.localLLMProvider)));
    {
        // Clearing and refilling the menu moves its current index several times; the blocker
        // silences those signals until the end of the scope.
        QSignalBlocker block(model_);
        model_->clear();
        for (const auto& name : availableModels(s.localLLMProvider))
            model_->addItem(QString::fromStdString(Localized::known(name)), QString::fromStdString(name));
        // A stored model of another provider matches no item.
        model_->setCurrentIndex(model_->findData(QString::fromStdString(s.localLLMModel)));
    }
    setSilently(latency_, latency_->findData(qlonglong(s.localLLMMaxLatencyMs)));
    setSilently(remoteEnabled_, s.remoteLLMEnabled);
    setSilently(remoteProvider_, remoteProvider_->findData(static_cast<int>(s.remoteLLMProvider)));
    remoteProviderRow_->setIcon(qs(icon(s.remoteLLMProvider)));
    setSilently(anonymizePaths_, s.remoteLLMAnonymizePaths);
    setSilently(anonymizeDomains_, s.remoteLLMAnonymizeDomains);
    {
        // Both steppers are blocked because setValue() would otherwise fire valueChanged and write
        // to the settings in the middle of a refresh. setValue() also clamps to the 0 to 100
        // range, and the blocker keeps a clamped number from being stored.
        QSignalBlocker a(localStepper_), b(remoteStepper_);
        localStepper_->setValue(static_cast<int>(s.escalateToLocalAt));
        remoteStepper_->setValue(static_cast<int>(s.escalateToRemoteAt));
    }
    // The text comes from the stored setting, not from the stepper, and is set here because the
    // steppers' own handlers only write to the state.
    localScore_->setText(QString::fromStdString(SettingsTexts::scoreText(s.escalateToLocalAt)));
    remoteScore_->setText(QString::fromStdString(SettingsTexts::scoreText(s.escalateToRemoteAt)));
    // The switch itself is left out of the list, otherwise turning the engine off would also lock
    // the control that turns it on again. The list type is spelled out because the pointers are of
    // different widget classes.
    for (QWidget* w : std::initializer_list<QWidget*>{localProvider_, model_, latency_, test_})
        w->setEnabled(s.localLLMEnabled);
    // The anonymizing switches follow the remote engine too: they are greyed out when it is off,
    // but keep showing their stored values.
    for (QWidget* w : std::initializer_list<QWidget*>{remoteProvider_, apiKey_, anonymizePaths_, anonymizeDomains_, preview_})
        w->setEnabled(s.remoteLLMEnabled);
}

}  // namespace quorrin
