#include "app/Entry/ProtectionModeSwitch.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSMotion.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

DSAnimation easeInOut(double seconds) {
    return {seconds, [](double p) { return p < 0.5 ? 2 * p * p : 1 - std::pow(-2 * p + 2, 2) / 2; }};
}

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// The shared capsule of the toolbar controls: muted fill at 0.7, hairline border at 0.4.
void paintToolbarCapsule(QPainter& p, const QWidget* widget) {
    const QRectF box = QRectF(widget->rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const double radius = box.height() / 2;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DSColors::surfaceMuted().tinted(0.7).resolve(widget));
    p.drawRoundedRect(box, radius, radius);
    p.setPen(QPen(DSColors::border().tinted(0.4).resolve(widget), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, radius, radius);
}

QFont segmentIconFont() { return dsWeighted(DSIcon::badge(), QFont::DemiBold); }

ProtectionMode currentMode(const ProtectionModeSwitch::Binding& binding) {
    return binding.get ? binding.get() : ProtectionMode::observation;
}

}  // namespace

// --- ProtectionModeSegment ---

ProtectionModeSegment::ProtectionModeSegment(ProtectionMode mode, bool selected, QWidget* parent)
    : QAbstractButton(parent), mode_(mode), look_(new MotionSafeAnimation(easeInOut(0.15), selected ? 1.0 : 0.0, this)) {
    setCheckable(true);
    setChecked(selected);
    setFocusPolicy(Qt::TabFocus);
    setText(qs(Localized::string(rawValue(mode))));
    setAccessibleName(text());
    connect(look_, &MotionSafeAnimation::presentedChanged, this, qOverload<>(&QWidget::update));
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ProtectionModeSegment::setSelected(bool selected) {
    setChecked(selected);
    look_->setValue(selected ? 1.0 : 0.0);
}

double ProtectionModeSegment::selectionAmount() const { return look_->presented(); }

QSize ProtectionModeSegment::sizeHint() const {
    const QSize icon = DSSymbol::size(segmentIconFont());
    QFontMetricsF m(DSTypography::captionEmphasized());
    return QSizeF(10 + icon.width() + 4 + m.horizontalAdvance(text()) + 10, std::max<double>(icon.height(), m.height()) + 6)
        .toSize();
}

void ProtectionModeSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = selectionAmount();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.0);
    const double radius = box.height() / 2;
    if (t > 0) {
        // Shadow: black at 0.14, radius 1, half a point down.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(0.14 * 255 * t)));
        p.drawRoundedRect(box.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
        QColor fill = DSColors::surface().resolve(this);
        fill.setAlphaF(fill.alphaF() * t);
        p.setBrush(fill);
        p.drawRoundedRect(box, radius, radius);
        QColor stroke = DSColors::border().tinted(0.7).resolve(this);
        stroke.setAlphaF(stroke.alphaF() * t);
        p.setPen(QPen(stroke, 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
    }
    const QColor ink = mix(DSColors::textSecondary().resolve(this), DSColors::accentContent().resolve(this), t);
    const QSize icon = DSSymbol::size(segmentIconFont());
    double x = 10;
    DSSymbol::paint(p, QRectF(x, (height() - icon.height()) / 2.0, icon.width(), icon.height()),
                    qs(quorrin::icon(mode_)), segmentIconFont(), ink);
    x += icon.width() + 4;
    p.setFont(DSTypography::captionEmphasized());
    p.setPen(ink);
    p.drawText(QRectF(x, 0, width() - x - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- ProtectionModeSwitch ---

ProtectionModeSwitch::ProtectionModeSwitch(Binding mode, std::optional<std::string> status, QWidget* parent)
    : QWidget(parent), mode_(std::move(mode)), status_(std::move(status)),
      observation_(new ProtectionModeSegment(ProtectionMode::observation, currentMode(mode_) == ProtectionMode::observation, this)),
      protection_(new ProtectionModeSegment(ProtectionMode::protection, currentMode(mode_) == ProtectionMode::protection, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    row->addWidget(observation_);
    row->addWidget(protection_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Mode"));
    for (auto* segment : {observation_, protection_}) {
        connect(segment, &QAbstractButton::clicked, this, [this, segment] {
            // Writes the segment's mode, at once and without confirmation; the same mode
            // again changes nothing.
            if (mode_.set) mode_.set(segment->mode());
            refresh();
        });
    }
    refresh();
}

ProtectionModeSegment* ProtectionModeSwitch::segment(ProtectionMode mode) const {
    return mode == ProtectionMode::observation ? observation_ : protection_;
}

void ProtectionModeSwitch::setStatus(std::optional<std::string> status) {
    if (status == status_) return;
    status_ = std::move(status);
    refresh();
}

void ProtectionModeSwitch::refresh() {
    const ProtectionMode current = currentMode(mode_);
    for (auto* segment : {observation_, protection_}) {
        const bool selected = segment->mode() == current;
        if (segment->isSelected() != selected) segment->setSelected(selected);
        segment->setToolTip(QString::fromStdString(tooltip(segment->mode(), selected, status_)));
    }
}

std::string ProtectionModeSwitch::tooltip(ProtectionMode mode, bool selected, const std::optional<std::string>& status) {
    if (selected && status) return *status;
    return description(mode);
}

void ProtectionModeSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintToolbarCapsule(p, this);
}

// --- MiniSpinner ---

MiniSpinner::MiniSpinner(int side, QWidget* parent) : QWidget(parent), side_(side) {
    setFixedSize(side, side);
    accessibilityHidden(this);
}

void MiniSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!timer_) timer_ = startTimer(80);
}

void MiniSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void MiniSpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) return;
    step_ = (step_ + 1) % 12;
    update();
}

void MiniSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    const double outer = side_ / 2.0 - 0.5;
    const QColor ink = DSColors::textSecondary().resolve(this);
    for (int i = 0; i < 12; ++i) {
        QColor spoke = ink;
        spoke.setAlphaF(0.2 + 0.8 * ((i - step_ + 12) % 12) / 11.0);
        p.setPen(QPen(spoke, std::max(1.0, side_ / 9.0), Qt::SolidLine, Qt::RoundCap));
        const double a = i * 2 * std::numbers::pi / 12;
        p.drawLine(QPointF(c.x() + std::cos(a) * outer * 0.45, c.y() + std::sin(a) * outer * 0.45),
                   QPointF(c.x() + std::cos(a) * outer, c.y() + std::sin(a) * outer));
    }
}

// --- DaemonStatusPill ---

DaemonStatusPill::DaemonStatusPill(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state), spinner_(new MiniSpinner(11, this)),
      label_(new DSLabel({}, DSTypography::captionEmphasized(), DSColors::textSecondary(), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(5);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    accessibilityRow(this, QString::fromStdString(Localized::string("Service de surveillance")));
    connect(&state_, &AppState::changed, this, &DaemonStatusPill::refresh);
    connect(&state_, &AppState::loadingChanged, this, &DaemonStatusPill::refresh);
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
    refresh();
}

std::string DaemonStatusPill::label(bool isLoading, DaemonStatus status) {
    if (isLoading) return "Synchronisation…";
    switch (status) {
        case DaemonStatus::running: return "Service actif";
        case DaemonStatus::stopped: return "Service arrêté";
        case DaemonStatus::connecting: return "Connexion…";
        case DaemonStatus::error: return "Erreur";
        case DaemonStatus::mock: return "Mode démo";
    }
    return "Erreur";
}

std::string DaemonStatusPill::helpText(bool isLoading, DaemonStatus status) {
    if (isLoading) return "Le service est en train de charger les données.";
    switch (status) {
        case DaemonStatus::running: return "Le service de surveillance est connecté et actif.";
        case DaemonStatus::stopped: return "Le service en arrière-plan est arrêté — la surveillance est suspendue.";
        case DaemonStatus::connecting: return "Établissement de la connexion avec le service en arrière-plan…";
        case DaemonStatus::error: return "Erreur de communication avec le service en arrière-plan.";
        case DaemonStatus::mock: return "Données simulées — pour démonstration uniquement.";
    }
    return {};
}

QString DaemonStatusPill::labelText() const { return label_->text(); }
bool DaemonStatusPill::showsSpinner() const { return !spinner_->isHidden(); }

void DaemonStatusPill::refresh() {
    const bool loading = state_.isLoading();
    const DaemonStatus status = state_.daemonStatus();
    const bool running = state_.daemonRunning();
    const auto now = std::make_tuple(loading, status, running, state_.daemonNotEnabled());
    if (shown_ == now) return;
    shown_ = now;

    spinner_->setVisible(loading);
    delete dot_;
    dot_ = nullptr;
    if (!loading) {
        dot_ = new DSDot(state_.daemonNotEnabled() ? DSStatusKind::neutral : statusKind(status), running, std::nullopt,
                         this);
        accessibilityHidden(dot_);
        static_cast<QHBoxLayout*>(layout())->insertWidget(1, dot_, 0, Qt::AlignVCenter);
    }
    const bool notEnabled = !loading && state_.daemonNotEnabled();
    const QString text = QString::fromStdString(
        Localized::string(notEnabled ? "Service non activé" : label(loading, status)));
    label_->setText(text);
    setToolTip(QString::fromStdString(Localized::string(
        notEnabled ? "Le service en arrière-plan n'est pas activé : rien n'est observé." : helpText(loading, status))));
    setAccessibilityValue(this, text);
    updateGeometry();
}

void DaemonStatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintToolbarCapsule(p, this);
}

}  // namespace quorrin
